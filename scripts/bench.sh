#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all; each comparison prints `ratio <name> <value>`.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --bench
# The programs too: the echo-daemon benchmark runs the real program.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_PROGRAMS=ON -DVORN_BUILD_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
status=0
for b in build/bench/bench/vorn_bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b") =="
  "$b" "$@" || status=1
done
exit $status
