#!/usr/bin/env bash
# Installs what is missing, builds the programs, and starts meridell on the bundled
# example tables. Without a display, writes the example pages as pictures instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "building meridell, meridell-report, meridell-simulate and meridell-measure (the first build takes a few minutes) ..."
scripts/build.sh build -- meridell meridell-report meridell-simulate meridell-measure
cd examples
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display available (DISPLAY and WAYLAND_DISPLAY are unset): writing the example pages to $PWD/pages instead."
  exec ../build/meridell-report --pages pages --force tableofVenuspositions.txt tableofVenuspositionsSDO.txt
fi
exec ../build/meridell  # the prompts propose the example tables: Enter twice
