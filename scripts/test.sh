#!/usr/bin/env bash
# Builds everything, the benchmark programs included, with AddressSanitizer
# and UndefinedBehaviorSanitizer and runs every test; then builds the
# program and the tests that run threads (the real program, the proxy, the
# lists under concurrent use, the thread primitives) with ThreadSanitizer
# and runs them, where any report fails the run. Both halves always run; the run fails at the end, naming the red
# tests of each. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

BUILD_DIR=build/test
TSAN_DIR=build/tsan
JOBS=$(nproc)
# Many tests wait on their peers' time-outs rather than compute: running
# three for each core keeps the cores busy (at two, a fifth of the cores'
# time went idle on a two-core machine).
TEST_JOBS=$((JOBS * 3))

# Configures a build folder with Ninja; a folder made by another generator
# is made anew. The libraries are compiled with -Og: under the sanitizers
# that compiles in half the time of -O1 and still runs the tests at speed.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" "$@" >/dev/null
}

# Runs a folder's tests; a red one is remembered, not fatal, so the other
# half still runs and says what it would.
RED=()
run_tests() {
  local dir=$1 half=$2
  shift 2
  if ! ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" "$@" </dev/null; then
    local log="$dir/Testing/Temporary/LastTestsFailed.log"
    local names="(see the output above)"
    if [ -s "$log" ]; then
      names=$(cut -d: -f2- "$log" | tr '\n' ' ')
    fi
    RED+=("$half: $names")
  fi
}

# The benchmark programs are compiled here too (never run), so a change
# that breaks one fails this run: they reuse the libraries this build makes
# anyway, which adds about half a minute on two cores.
configure "$BUILD_DIR" -DZARN_SANITIZE=ON -DZARN_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests "$BUILD_DIR" "AddressSanitizer/UBSan"

# Only the program and the tests that run threads (tests/CMakeLists.txt
# names them) are built a second time, to keep the run short.
configure "$TSAN_DIR" -DZARN_TSAN=ON -DZARN_BUILD_BENCH=OFF
cmake --build "$TSAN_DIR" -j "$JOBS" --target threaded_tests

# A report stops the process with a failure status, in the tests and in the
# zarn they start alike.
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
run_tests "$TSAN_DIR" "ThreadSanitizer" -L '^threaded$'

if [ ${#RED[@]} -gt 0 ]; then
  echo "Red tests:" >&2
  printf '  %s\n' "${RED[@]}" >&2
  exit 1
fi
echo "All tests passed."
