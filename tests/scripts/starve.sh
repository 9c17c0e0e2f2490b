#!/usr/bin/env bash
# Runs one test case as a loaded machine runs it, in a form that repeats:
# the test program runs in a process of its own that is stopped (SIGSTOP)
# for STOP seconds after every RUN milliseconds it ran (SIGCONT). Only the
# test's own process is stopped; the programs it starts (the zarn it tests,
# its helpers) run on. Ends with the test program's exit status.
#
#   starve.sh <test program> <gtest filter> [RUN ms, 50] [STOP s, 11]
#
# A whole group at once (they mostly sleep), each case in its own process:
#   p=build/test/tests/web/web_threaded_tests
#   $p --gtest_list_tests --gtest_filter='*Gateway*' |
#     awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
#     xargs -P 40 -I{} tests/scripts/starve.sh $p {}
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 <test program> <gtest filter> [run ms] [stop s]" >&2
    exit 2
fi
PROGRAM=$1
FILTER=$2
RUN_MS=${3:-50}
STOP_S=${4:-11}
RUN_S=$(printf '%d.%03d' $((RUN_MS / 1000)) $((RUN_MS % 1000)))

# The test runs in a process group of its own (job control), whose parent
# is this script: a stopped group whose parents all left gets SIGHUP.
set -m
"$PROGRAM" --gtest_filter="$FILTER" &
TEST=$!

# The test never stays stopped when this script ends early.
cleanup() {
    kill -CONT "$TEST" 2>/dev/null
}
trap cleanup EXIT
trap 'cleanup; kill -TERM "$TEST" 2>/dev/null; exit 130' INT TERM

# The process's state from /proc: gone or a zombie means it ended.
running() {
    local state
    state=$(sed 's/^.*) //' "/proc/$TEST/stat" 2>/dev/null) || return 1
    state=${state%% *}
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

while running; do
    sleep "$RUN_S"
    running || break
    kill -STOP "$TEST" 2>/dev/null || break
    sleep "$STOP_S"
    kill -CONT "$TEST" 2>/dev/null || break
done
wait "$TEST"
