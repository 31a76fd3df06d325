#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 30 s).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_PROGRAMS=OFF -DVORN_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  echo "== $(basename "$f") =="
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
done
