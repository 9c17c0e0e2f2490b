#!/usr/bin/env bash
# Builds everything, the benchmark programs included, with AddressSanitizer
# and UndefinedBehaviorSanitizer and runs every test; meanwhile builds the
# program and the tests that run threads (the real program, the proxy, the
# lists under concurrent use, the thread primitives) with ThreadSanitizer
# and runs them too, where any report fails the run. Both halves always
# run; the run fails at the end, naming the red tests of each. Installs
# missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

BUILD_DIR=build/test
TSAN_DIR=build/tsan
JOBS=$(nproc)
# Most tests wait on their peers and on the program they start rather
# than compute: three at a time for each core keep the cores busy.
TEST_JOBS=$((JOBS * 3))
# Each half leaves the names of its red tests here.
RED_DIR=$(mktemp -d)
trap 'rm -rf "$RED_DIR"' EXIT

# Configures a build folder with Ninja; a folder made by another generator
# is made anew. The libraries are compiled with -Og: under the sanitizers
# it compiles faster than -O1 and still runs the tests at speed.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" "$@" >/dev/null
}

# Runs a folder's tests, every line of their output marked with the half's
# tag (both halves write at once). A red test is remembered, not fatal, so
# the other half still runs and says what it would.
run_tests() {
  local dir=$1 tag=$2 half=$3
  shift 3
  if ! ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" "$@" </dev/null 2>&1 | sed -u "s/^/[$tag] /"; then
    local log="$dir/Testing/Temporary/LastTestsFailed.log"
    local names="(see the output above)"
    if [ -s "$log" ]; then
      names=$(cut -d: -f2- "$log" | tr '\n' ' ')
    fi
    echo "$half: $names" >"$RED_DIR/$tag"
  fi
}

# The benchmark programs are compiled here too (never run), so a change
# that breaks one fails this run; they reuse the libraries this build makes
# anyway.
configure "$BUILD_DIR" -DZARN_SANITIZE=ON -DZARN_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# Each sanitizer reads its own options only. A ThreadSanitizer report stops
# the process with a failure status, in the tests and in the zarn they
# start alike.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1

# The first half's tests mostly wait, so the second half's build runs
# beside them rather than after them, and its tests start as soon as it is
# built.
run_tests "$BUILD_DIR" asan "AddressSanitizer/UBSan" &
FIRST_HALF=$!

# Only the program and the tests that run threads (tests/CMakeLists.txt
# names them) are built a second time, to keep the run short.
if configure "$TSAN_DIR" -DZARN_TSAN=ON -DZARN_BUILD_BENCH=OFF &&
  cmake --build "$TSAN_DIR" -j "$JOBS" --target threaded_tests; then
  run_tests "$TSAN_DIR" tsan "ThreadSanitizer" -L '^threaded$'
else
  echo "ThreadSanitizer: the build failed (see the output above)" >"$RED_DIR/tsan"
fi
wait "$FIRST_HALF"

if compgen -G "$RED_DIR/*" >/dev/null; then
  echo "Red tests:" >&2
  sed 's/^/  /' "$RED_DIR"/* >&2
  exit 1
fi
echo "All tests passed."
