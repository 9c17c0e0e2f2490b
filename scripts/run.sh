#!/usr/bin/env bash
# Builds the gateway (optimised) and runs it in console mode with a local
# configuration kept in ./local: settings file, database and log folders.
# End of standard input (Ctrl-D) stops it; console mode ignores Ctrl-C so
# that every stop runs the orderly shutdown.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

BUILD_DIR=build/release
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zarn

LOCAL_DIR="$PWD/local"
mkdir -p "$LOCAL_DIR/db" "$LOCAL_DIR/log"
SETTINGS="$LOCAL_DIR/zarn.conf"
if [ ! -f "$SETTINGS" ]; then
  umask 077
  cat > "$SETTINGS" <<CONF
# Local settings of the gateway (name=value). See README.md.
logging=$LOCAL_DIR/log/
log_level=3
database_location=$LOCAL_DIR/db/
CONF
  echo "Wrote $SETTINGS"
fi

echo "Logs go to $LOCAL_DIR/log/. Press Ctrl-D to stop (Ctrl-C is ignored)."
ZARN_SETTINGS="$SETTINGS" exec "$BUILD_DIR/zarn" /console "$@"
