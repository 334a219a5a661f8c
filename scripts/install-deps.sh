#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing meridell need,
# and only those that are missing. Safe to run again.
set -euo pipefail

# qt6-base-dev: Qt 6 Widgets, Gui, Test (with the offscreen and GIF plugins);
# fonts-urw-base35: Nimbus Mono PS, the face behind "Courier"; nlohmann-json3-dev: the
# report's JSON; libbenchmark-dev: bench/; libgif-dev: an independent GIF decoder for the
# tests and the reference encoder in bench/; liberfa-dev: the ephemeris (ERFA); libeigen3-dev:
# the joint fit's linear algebra; libnova-dev: the planets from the full VSOP87 series;
# pkg-config: finds ERFA and the picture libraries; libcfitsio-dev: FITS pictures (tile-compressed
# too); libexiv2-dev: the EXIF times of photographs; libraw-dev: camera raw files;
# qt6-image-formats-plugins: TIFF pictures through Qt; clang and libclang-rt-14-dev: libFuzzer
# with its sanitizers for the fuzzing in scripts/test.sh; xvfb and xdotool: the test of the real
# window on an X server; time: peak memory measured from outside.
packages=(g++ cmake make pkg-config qt6-base-dev fonts-urw-base35 libgtest-dev nlohmann-json3-dev
          libbenchmark-dev libgif-dev liberfa-dev libeigen3-dev libnova-dev clang libclang-rt-14-dev
          xvfb xdotool time libcfitsio-dev libexiv2-dev libraw-dev qt6-image-formats-plugins)

# --fixtures: also what the scripts under tests/fixtures/ need to make the expected values again
# (CI does not run them): swetest and swe-standard-data, the Swiss Ephemeris and its DE431-based
# files; python3-erfa and python3-numpy, the Earth's orientation and the sites' vectors.
if [[ "${1:-}" == "--fixtures" ]]; then
  packages+=(swetest swe-standard-data python3-erfa python3-numpy)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
