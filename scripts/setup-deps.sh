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
$SUDO apt-get update -q </dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
