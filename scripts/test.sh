#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build (g++), a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang) in which any report fails the run, and the
# libFuzzer harnesses (clang) for a fixed time each, in which any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== normal build =="
scripts/build.sh build
(cd build && ctest -j2 --output-on-failure)

# clang, as for the fuzzing: its instrumented builds take half the time of g++'s.
echo "== sanitizer build (ASan + UBSan, clang) =="
CC=clang CXX=clang++ scripts/build.sh build-asan -DMERIDELL_SANITIZE=ON -DMERIDELL_BENCH=OFF
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
(cd build-asan && ctest -j2 --output-on-failure)

echo "== fuzzing (libFuzzer, ASan + UBSan, 60 s per harness) =="
scripts/fuzz.sh 60
