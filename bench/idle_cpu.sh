#!/usr/bin/env bash
# CPU use of an idle meridell over 10 seconds, under Xvfb: first while its prompt waits for a
# table's name, then while a page waits for a key.
# Usage: bench/idle_cpu.sh [build dir]   (needs the Debian packages xvfb and xdotool)
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/../examples"
display=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$display"' EXIT
for _ in $(seq 50); do [[ -s $display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$display")
"$build/meridell" &
program=$!
ticks() { awk '{print $14 + $15}' "/proc/$program/stat"; }
hz=$(getconf CLK_TCK)
measure() {
  local before after used
  before=$(ticks)
  sleep 10
  after=$(ticks)
  used=$((after - before))
  echo "$1: $(awk -v t="$used" -v hz="$hz" 'BEGIN { printf "%.2f", t * 100 / hz / 10 }')% of one core over 10 s ($used ticks of 1/$hz s)"
}
sleep 2
measure "prompt waiting"
xdotool key Return; sleep 0.5; xdotool key Return; sleep 2  # the proposed tables: a page
measure "page waiting"
kill $program
