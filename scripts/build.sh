#!/usr/bin/env bash
# Configures and builds one build tree, all of it or the named targets:
#   scripts/build.sh DIR [cmake options...] [-- target...]
# The build tool's progress stays visible.
set -euo pipefail
dir=$1
shift
options=()
while [[ $# -gt 0 && $1 != "--" ]]; do
  options+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift  # the "--"
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S "$(dirname "$0")/.." -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
