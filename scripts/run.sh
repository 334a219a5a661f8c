#!/usr/bin/env bash
# Installs what is missing, builds what it runs, and starts meridell on the bundled example
# tables. Without a display, writes the example pages as pictures instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "building meridell (the first build takes a few minutes) ..."
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  scripts/build.sh build -- meridell-report
  cd examples
  echo "No display available (DISPLAY and WAYLAND_DISPLAY are unset): writing the example pages to $PWD/pages instead."
  exec ../build/meridell-report --pages pages --no-refraction tableofVenuspositions.txt tableofVenuspositionsSDO.txt
fi
scripts/build.sh build -- meridell
cd examples
# The prompts propose the example tables: Enter twice. They are computed without the air.
exec ../build/meridell --no-refraction
