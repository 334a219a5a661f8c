#!/usr/bin/env bash
# Writes the bundled position tables of examples/ again with meridell-simulate: each as its
# site would have measured it, through the air of its own day (temperature and pressure in
# fields 11 and 12; the satellite has none), with measuring noise of a fixed seed. Each seed is
# one whose noise moves the parallax by about 1 sigma or less beside noise-free tables of other
# places, so that an example shows what a site typically gets rather than a 3-sigma draw. Run
# after a change of the ephemeris or of the generator; the tests and the README's pictures
# follow the tables.
#   scripts/examples.sh [BUILD_DIR]     (default build; meridell-simulate is built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/build.sh "$build" -- meridell-simulate >/dev/null
simulate() { "$build/meridell-simulate" --force "$@"; }

# 2012: the pair the prompts propose, and a second ground site.
simulate --name MaunaKea --place "Mauna Kea Observatories" --region "Hawaii USA" \
  --longitude -155.4681 --latitude 19.8207 --height 4205 --temperature 5 --pressure 615 \
  --noise 0.002 --seed 1 examples/tableofVenuspositions.txt
simulate --satellite --noise 0.0005 --seed 4 examples/tableofVenuspositionsSDO.txt
simulate --name SidingSpring --place "Siding Spring Observatory" --region "NSW Australia" \
  --longitude 149.0617 --latitude -31.2733 --height 1165 --temperature 9 --pressure 884 \
  --noise 0.002 --seed 7 examples/2012_SidingSpring.txt

# 2004: a pair of ground sites.
simulate --transit 2004 --name CapeTown --place "SAAO Observatory" --region "Cape Town South Africa" \
  --longitude 18.4776 --latitude -33.9347 --height 10 --temperature 14 --pressure 1019 \
  --noise 0.002 --seed 10 examples/2004/2004_CapeTown.txt
simulate --transit 2004 --name Greenwich --place "Royal Observatory Greenwich" --region "London UK" \
  --longitude -0.0015 --latitude 51.4779 --height 46 --temperature 17 --pressure 1011 \
  --noise 0.002 --seed 2 examples/2004/2004_Greenwich.txt
