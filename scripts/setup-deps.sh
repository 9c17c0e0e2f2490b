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

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Another install (an unattended upgrade, a second set-up) may hold the
# dpkg lock for a while: wait for it rather than fail.
LOCK_WAIT_SECONDS=300
APT=(apt-get -o "DPkg::Lock::Timeout=$LOCK_WAIT_SECONDS")

install_failed() {
  local status=$1
  {
    echo "setup-deps.sh: the package install failed (apt-get exit status $status)."
    echo "It needs these Debian packages: ${missing[*]}"
    echo "Run scripts/setup-deps.sh again once no other package install is running, or install them yourself:"
    echo "  sudo apt-get install ${missing[*]}"
  } >&2
  exit "$status"
}

status=0
$SUDO "${APT[@]}" update -q </dev/null || status=$?
if [ "$status" -ne 0 ]; then
  install_failed "$status"
fi
$SUDO "${APT[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null || status=$?
if [ "$status" -ne 0 ]; then
  install_failed "$status"
fi
