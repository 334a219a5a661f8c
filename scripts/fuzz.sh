#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan + UBSan) and runs them side by side
# for a fixed time with a fixed seed; any finding (crash, sanitizer report, leak, timeout,
# memory beyond 2 GB) fails the run and leaves its input in build-fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per harness, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
harnesses=(tables texts gif pictures)
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DMERIDELL_FUZZ=ON -- "${harnesses[@]/#/fuzz_}"

out=build-fuzz/runs
rm -rf "$out"
mkdir -p "$out" build-fuzz/artifacts
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp"
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "build-fuzz/corpus/$h"  # grows from run to run; the seeds in tests/ stay as they are
  build-fuzz/tests/fuzz/fuzz_$h -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$h-" \
    "build-fuzz/corpus/$h" "tests/fuzz/corpus/$h" >"$out/$h.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$out/$h.log" | grep -oE '[0-9]+$' || true)
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$out/$h.log" | tail -n 1 || true)
    echo "fuzz_$h: ${runs:-?} inputs in ${seconds} s, ${coverage:-no coverage line}, no finding"
  else
    failed=1
    echo "fuzz_$h: FINDING (input kept in build-fuzz/artifacts/):"
    grep -vE '^#[0-9]+' "$out/$h.log" | tail -n 40
  fi
done
exit $failed
