#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while (default 30 s per
# target), starting from its seed corpus in fuzz/corpus/<target>/. What the fuzzer finds on
# the way stays in build/fuzz/corpus/<target>/ (the seeds are only read). Each target's own
# output goes to build/fuzz/logs/<target>.log and the script prints one line per target:
# the inputs run, the coverage and corpus at the end, and how many inputs were new. A crash
# or a leak prints the input the fuzzer left in build/fuzz/artifacts/ and the log's tail, the
# other targets still run, and the script ends with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-30}
export CCACHE_BASEDIR="$PWD"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_PROGRAMS=OFF -DVORN_BUILD_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
mkdir -p build/fuzz/artifacts build/fuzz/logs

# The value after "KEY: " on the last line of FILE that has it, or "?" when none has.
last_value() {
  local value
  value=$(grep -o "$1: *[0-9][0-9a-zA-Z/]*" "$2" | tail -n 1 | sed 's/.*: *//') || true
  echo "${value:-?}"
}

status=0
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
  log=build/fuzz/logs/$name.log
  rc=0
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "build/fuzz/corpus/$name" "$seeds" >"$log" 2>&1 || rc=$?
  runs=$(last_value 'stat::number_of_executed_units' "$log")
  added=$(last_value 'stat::new_units_added' "$log")
  cov=$(last_value 'cov' "$log")
  corpus=$(last_value 'corp' "$log")
  if [ "$rc" -eq 0 ]; then
    echo "fuzz $name: ok, $runs runs, coverage $cov, corpus ${corpus%%/*} inputs (${corpus#*/}), $added new inputs; log $log"
  else
    status=1
    artifact=$(grep -o 'Test unit written to [^ ]*' "$log" | tail -n 1 | sed 's/^Test unit written to //') || true
    echo "fuzz $name: FAILED (exit $rc) after $runs runs, input ${artifact:-none written}; log $log"
    echo "---- last lines of $log ----"
    tail -n 60 "$log"
    echo "----"
  fi
done
exit $status
