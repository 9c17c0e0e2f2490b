#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# The one list of the project's system dependencies lives here.
set -euo pipefail

PACKAGES=(
  cmake
  g++
  make
  ninja-build
  pkg-config
  libsqlite3-dev
  libssl-dev
  libpcre2-dev
  libicu-dev
  libcairo2-dev
  libfontconfig-dev
  fonts-dejavu-core
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  sqlite3
  python3
  chromium
  chromium-driver
)

# The packages of the list that are not installed, into "missing".
find_missing() {
  missing=()
  local pkg
  for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
}

find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
# Another install (an unattended upgrade, a second set-up) may hold apt's
# locks for a while: wait for them, up to this long in all, rather than fail.
LOCK_WAIT_SECONDS=300
RETRY_SECONDS=5
# The lock that one set-up on this machine holds while it installs, so that
# set-ups started at once (CI jobs, several clones) take turns. It lives in
# the temporary folder, so a run given a folder of its own (TMPDIR, as the
# set-up's own test gives it) takes turns only with the runs that share it.
SETUP_LOCK=${TMPDIR:-/tmp}/zarn-setup-deps.lock
deadline=$(( $(date +%s) + LOCK_WAIT_SECONDS ))

seconds_left() {
  local left=$(( deadline - $(date +%s) ))
  echo $(( left > 0 ? left : 0 ))
}

# Ends the set-up: what failed, the packages it needed and how to go on.
install_failed() {
  local status=$1 why=${2:-"the package install failed (apt-get exit status $1)"}
  {
    echo "setup-deps.sh: $why."
    echo "It needs these Debian packages: ${missing[*]}"
    echo "Run scripts/setup-deps.sh again once no other package install is running, or install them yourself:"
    echo "  sudo apt-get install ${missing[*]}"
  } >&2
  exit "$status"
}

# Opened for reading only: a lock file another user made stays usable.
[ -e "$SETUP_LOCK" ] || : 2>/dev/null > "$SETUP_LOCK" || true
if exec {lock_fd}< "$SETUP_LOCK"; then
  if ! flock -n "$lock_fd"; then
    echo "Waiting for another set-up to finish its install..." >&2
    flock -w "$(seconds_left)" "$lock_fd" ||
      install_failed 1 "another set-up still holds $SETUP_LOCK after $LOCK_WAIT_SECONDS seconds"
  fi
fi

# The first set-up may have installed them meanwhile.
find_missing
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"

# DPkg::Lock::Timeout waits for the dpkg lock only: apt-get update fails at
# once while another program holds the package lists' lock, and an install
# while one holds the download folder's. Those are tried again until the
# wait is used up; any other failure ends the set-up.
apt_get() {
  local errors status
  errors=$(mktemp)
  while :; do
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
      apt-get -o "DPkg::Lock::Timeout=$(seconds_left)" "$@" </dev/null 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$errors" || [ "$(seconds_left)" -eq 0 ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$status"
    fi
    echo "Waiting for another package install to release apt's lock..." >&2
    sleep "$RETRY_SECONDS"
  done
}

status=0
apt_get update -q || status=$?
if [ "$status" -ne 0 ]; then
  install_failed "$status"
fi
apt_get install -y -q --no-install-recommends "${missing[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  install_failed "$status"
fi
