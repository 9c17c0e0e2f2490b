#!/usr/bin/env bash
# The set-up script against stand-ins for dpkg-query, sudo and apt-get: it
# waits for the dpkg lock, and when the install fails it ends non-zero and
# says which packages it needed and how to try again.
set -uo pipefail

SCRIPT=$1
FAKES=$(mktemp -d)
trap 'rm -rf "$FAKES"' EXIT

# Nothing is installed; sudo runs the command; apt-get notes its arguments
# and fails an install with $APT_INSTALL_STATUS, as a held lock does.
cat > "$FAKES/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat > "$FAKES/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
cat > "$FAKES/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >> "$APT_LOG"
case " $* " in
  *" install "*)
    if [ "$APT_INSTALL_STATUS" -ne 0 ]; then
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 5317 (apt-get)" >&2
    fi
    exit "$APT_INSTALL_STATUS" ;;
esac
exit 0
FAKE
chmod +x "$FAKES"/*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

run() {
  export APT_LOG="$FAKES/apt.log" APT_INSTALL_STATUS=$1
  : > "$APT_LOG"
  PATH="$FAKES:$PATH" bash "$SCRIPT" > "$FAKES/out" 2> "$FAKES/err"
}

# A held lock that outlasts the wait: non-zero, the packages and the retry named.
run 100
status=$?
[ "$status" -eq 100 ] || fail "exit status $status after a failed install, expected 100"
grep -q "It needs these Debian packages: .*libsqlite3-dev" "$FAKES/err" || fail "the needed packages are not named: $(cat "$FAKES/err")"
grep -q "Run scripts/setup-deps.sh again" "$FAKES/err" || fail "no word on how to retry: $(cat "$FAKES/err")"
[ "$(grep -c -- "-o DPkg::Lock::Timeout=300" "$APT_LOG")" -eq 2 ] || fail "apt-get does not wait for the lock: $(cat "$APT_LOG")"

# An install that works: zero and no failure text.
run 0
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after an install that worked"
if grep -q "failed" "$FAKES/err"; then
  fail "a failure is reported after an install that worked: $(cat "$FAKES/err")"
fi

[ "$failures" -eq 0 ] && echo "PASS"
exit $((failures > 0))
