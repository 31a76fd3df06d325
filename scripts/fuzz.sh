#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 30 s per
# target), starting from its seed corpus in fuzz/corpus/<target>/. What the fuzzer finds on
# the way stays in build/fuzz/corpus/<target>/ (the seeds are only read); a crash or a leak
# ends the script with a failure and leaves the input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-30}
export CCACHE_BASEDIR="$PWD"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_PROGRAMS=OFF -DVORN_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
mkdir -p build/fuzz/artifacts
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  name=${name#fuzz_}
  seeds=fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "fuzz target $name has no seed corpus in $seeds" >&2
    exit 1
  fi
  mkdir -p "build/fuzz/corpus/$name"
  echo "== $name =="
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "build/fuzz/corpus/$name" "$seeds"
done
