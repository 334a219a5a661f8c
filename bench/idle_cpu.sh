#!/usr/bin/env bash
# CPU use of an idle meridell (a page shown, no key) over 10 seconds, under Xvfb.
# Usage: bench/idle_cpu.sh [build dir]   (needs the Debian packages xvfb and xdotool)
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/../examples"
Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
DISPLAY=:97 "$build/meridell" &
program=$!
sleep 2
DISPLAY=:97 xdotool key Return; sleep 0.5; DISPLAY=:97 xdotool key Return; sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$program/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
hz=$(getconf CLK_TCK)
echo "idle CPU: $(( (after - before) * 100 / hz / 10 ))% of one core over 10 s ($(( after - before )) ticks of 1/$hz s)"
kill $program
