#!/usr/bin/env bash
# The program in a real window on an X server (Xvfb) at four screen sizes: the page shows
# whole, scaled and centred (at twice its size, finer than its own pixels); the picture saved
# at every size has the same bytes as at 1024 x 768; each new run numbers its picture after
# those already in the folder.
#   tests/xvfb_test.sh MERIDELL SCREEN_CHECK EXAMPLES WORKDIR
set -euo pipefail
meridell=$1 check=$2 examples=$3 work=$4
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "Xvfb or xdotool is missing: skipped"
  exit 77
fi
unset QT_QPA_PLATFORM
rm -rf "$work"
mkdir -p "$work"
cd "$work"

xvfb=""
program=""
cleanup() {
  [[ -n $program ]] && kill "$program" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
await() {
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@"
}

number=0
for size in 1024x768 1920x1080 1024x600 2048x1536; do
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>display.txt 2>/dev/null &
  xvfb=$!
  await test -s display.txt
  export DISPLAY=:$(head -n 1 display.txt)
  rm display.txt

  "$meridell" "$examples/tableofVenuspositions.txt" "$examples/tableofVenuspositionsSDO.txt" 2>/dev/null &
  program=$!
  await "$check"  # the first page, whole, as the view puts it on this screen
  number=$((number + 1))
  picture=$(printf "meridell%02d.gif" "$number")
  xdotool key s
  await test -s "$picture"
  sleep 0.5  # the file is closed before the next page is drawn
  xdotool key ctrl+c
  wait "$program" || { echo "meridell ended badly at $size"; exit 1; }
  program=""
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
  echo "$size: page shown whole, $picture saved"
done

for picture in meridell02.gif meridell03.gif meridell04.gif; do
  cmp meridell01.gif "$picture" || { echo "$picture differs from the picture saved at 1024x768"; exit 1; }
done
echo "the pictures of all four sizes are the same bytes"
