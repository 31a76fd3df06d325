#!/usr/bin/env bash
# Installs what is missing, checks the format of every C++ file, builds the library, programs
# and tests twice (AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer) and
# runs the whole suite, seed corpora of the fuzz targets included, in both builds; then every
# fuzz target runs for 20 s from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
# Paths relative to the checkout, so a compiler cache serves other checkouts of the tree too.
export CCACHE_BASEDIR="$PWD"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

run_suite() {
  local dir=$1 sanitizer=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE="$sanitizer" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A test that fails is run once more before it counts: the real peers share the machine's
  # loopback ports with every other test running at the same time, and a port taken in the
  # moment between being found free and being bound is no fault of the code under test.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
}

# Every C++ file in the checkout keeps the style of .clang-format.
echo "== Format =="
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
run_suite build/asan address
echo "== ThreadSanitizer =="
run_suite build/tsan thread
echo "== Fuzz smoke =="
./scripts/fuzz.sh 20
echo "All tests passed."
