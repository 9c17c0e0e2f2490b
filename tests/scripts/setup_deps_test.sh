#!/usr/bin/env bash
# The set-up script against stand-ins for dpkg-query, sudo, apt-get and the
# clock (date and sleep): it waits for apt's locks, the package lists' lock
# too, up to its limit; two set-ups started at once take turns, and the
# second finds the packages the first installed; when the install fails it
# ends non-zero and says which packages it needed and how to try again.
set -uo pipefail

SCRIPT=$1
FAKES=$(mktemp -d)
STATE=$(mktemp -d)
trap 'rm -rf "$FAKES" "$STATE"' EXIT

# Nothing is installed until a fake install ends; then everything is.
cat > "$FAKES/dpkg-query" <<'FAKE'
#!/bin/sh
[ -e "$STATE/installed" ] || exit 1
echo "install ok installed"
FAKE
cat > "$FAKES/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# The clock stands still but for the script's own sleeps. The fakes read
# and write it with the shell's own commands: the script asks for the time
# hundreds of times, and each program started costs a process.
cat > "$FAKES/date" <<'FAKE'
#!/bin/sh
read -r now < "$STATE/clock"
echo "$now"
FAKE
cat > "$FAKES/sleep" <<'FAKE'
#!/bin/sh
read -r now < "$STATE/clock"
echo $(( now + $1 )) > "$STATE/clock"
FAKE
# apt-get notes its arguments. update fails with the lists' lock held for
# its first $UPDATE_LOCKED calls (-1: all). install fails with
# $INSTALL_STATUS, saying dpkg's lock is held or (INSTALL_ERROR=unknown) a
# package is unknown; with $INSTALL_WAIT it first says it began and waits
# until the test lets it go on.
cat > "$FAKES/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >> "$STATE/apt.log"
case " $* " in
  *" update "*)
    calls=0
    while read -r line; do
      case " $line " in *" update "*) calls=$((calls + 1)) ;; esac
    done < "$STATE/apt.log"
    if [ "$UPDATE_LOCKED" -lt 0 ] || [ "$calls" -le "$UPDATE_LOCKED" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 3876 (apt-get)" >&2
      exit 100
    fi
    exit 0 ;;
  *" install "*)
    if [ -n "$INSTALL_WAIT" ]; then
      : > "$STATE/install-began"
      while [ ! -e "$STATE/go-on" ]; do /bin/sleep 0.05; done
    fi
    if [ "$INSTALL_STATUS" -ne 0 ]; then
      if [ "$INSTALL_ERROR" = unknown ]; then
        echo "E: Unable to locate package chromium-driver" >&2
      else
        echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 5317 (apt-get)" >&2
      fi
      exit "$INSTALL_STATUS"
    fi
    : > "$STATE/installed"
    exit 0 ;;
esac
exit 0
FAKE
chmod +x "$FAKES"/*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Starts afresh: nothing installed, the clock at 1000, no apt-get calls.
reset() {
  rm -f "$STATE"/*
  echo 1000 > "$STATE/clock"
  : > "$STATE/apt.log"
}

# Runs the script in the background with the given settings of the fake
# apt-get; its output goes to $STATE/<name>.out and .err.
start() {
  local name=$1
  shift
  env STATE="$STATE" UPDATE_LOCKED=0 INSTALL_STATUS=0 INSTALL_ERROR="" INSTALL_WAIT="" "$@" \
    PATH="$FAKES:$PATH" TMPDIR="$STATE" bash "$SCRIPT" > "$STATE/$name.out" 2> "$STATE/$name.err" &
}

calls() {
  grep -c " $1 " "$STATE/apt.log"
}

# Waits (a hang guard, not a measure, as the C++ tests' five minutes) until
# the file exists or holds the text.
wait_for() {
  local file=$1 text=${2:-}
  for _ in $(seq 6000); do
    if [ -e "$file" ] && { [ -z "$text" ] || grep -q "$text" "$file"; }; then
      return 0
    fi
    /bin/sleep 0.05
  done
  return 1
}

# One run: name, the fake's settings, then the expected exit status, update
# and install calls, and seconds the script slept.
check_run() {
  local name=$1 settings=$2 want_status=$3 want_updates=$4 want_installs=$5 want_slept=$6
  reset
  # shellcheck disable=SC2086
  start run $settings
  wait $!
  local status=$?
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, expected $want_status: $(cat "$STATE/run.err")"
  [ "$(calls update)" -eq "$want_updates" ] || fail "$name: $(calls update) updates, expected $want_updates"
  [ "$(calls install)" -eq "$want_installs" ] || fail "$name: $(calls install) installs, expected $want_installs"
  local slept=$(( $(cat "$STATE/clock") - 1000 ))
  [ "$slept" -eq "$want_slept" ] || fail "$name: slept $slept s, expected $want_slept"
  if [ "$want_status" -eq 0 ]; then
    if grep -q "failed" "$STATE/run.err"; then
      fail "$name: a failure is reported after an install that worked: $(cat "$STATE/run.err")"
    fi
  else
    grep -q "It needs these Debian packages: .*libsqlite3-dev" "$STATE/run.err" ||
      fail "$name: the needed packages are not named: $(cat "$STATE/run.err")"
    grep -q "Run scripts/setup-deps.sh again" "$STATE/run.err" || fail "$name: no word on how to retry"
  fi
}

#         name                           fake apt-get                           status updates installs slept
check_run "an install that works"        ""                                     0   1  1  0
check_run "the lists' lock held a while" "UPDATE_LOCKED=2"                      0   3  1  10
check_run "the lists' lock never freed"  "UPDATE_LOCKED=-1"                     100 61 0  300
check_run "dpkg's lock never freed"      "INSTALL_STATUS=100"                   100 1  61 300
check_run "a package not found"          "INSTALL_STATUS=100 INSTALL_ERROR=unknown" 100 1 1 0

# The whole wait is handed to apt-get for dpkg's lock, and what is left of it later.
reset
start run INSTALL_STATUS=100
wait $!
[ "$(head -n 1 "$STATE/apt.log" | grep -c -- "-o DPkg::Lock::Timeout=300 update")" -eq 1 ] ||
  fail "apt-get update does not get the whole wait: $(head -n 1 "$STATE/apt.log")"
[ "$(tail -n 1 "$STATE/apt.log" | grep -c -- "-o DPkg::Lock::Timeout=0 install")" -eq 1 ] ||
  fail "the last install does not get what is left of the wait: $(tail -n 1 "$STATE/apt.log")"

# Two set-ups at once: the second waits for the first and then finds the
# packages installed, asking apt-get nothing.
reset
start first INSTALL_WAIT=1
first=$!
wait_for "$STATE/install-began" || fail "the first set-up never began its install"
start second
second=$!
wait_for "$STATE/second.err" "Waiting for another set-up" ||
  fail "the second set-up does not wait for the first: $(cat "$STATE/second.err")"
: > "$STATE/go-on"
wait "$first"
status=$?
[ "$status" -eq 0 ] || fail "the first set-up ended with $status: $(cat "$STATE/first.err")"
wait "$second"
status=$?
[ "$status" -eq 0 ] || fail "the second set-up ended with $status: $(cat "$STATE/second.err")"
[ "$(calls update)" -eq 1 ] && [ "$(calls install)" -eq 1 ] ||
  fail "apt-get was asked again by the second set-up: $(cat "$STATE/apt.log")"

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
