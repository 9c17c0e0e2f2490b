#!/usr/bin/env bash
# Builds the gateway (optimised) and runs it in console mode with a local
# configuration kept in ./local: settings file, database and log folders.
# End of standard input (Ctrl-D) stops it; console mode ignores Ctrl-C so
# that every stop runs the orderly shutdown.
#
# On the first run the database is prepared so that the proxy listens on
# 127.0.0.1:${ZARN_PROXY_PORT:-2525} and relays to the MTA at
# ${ZARN_MTA_HOST:-127.0.0.1}:${ZARN_MTA_PORT:-25}, and the pages listen on
# 127.0.0.1:${ZARN_WEB_PORT:-4044} only (their first password is a published
# one). Later runs keep what the database holds (the configure table's
# proxy_hostname, proxy_port, mta_hostname, mta_port, web_hostname and
# web_port): a variable given then is not used, and the script says so with
# the command that changes the database instead.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

BUILD_DIR=build/release
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zarn zarn_setup

LOCAL_DIR="$PWD/local"
# The database holds password hashes and mail, the log the set-up code:
# for the owner alone.
umask 077
mkdir -p "$LOCAL_DIR/db" "$LOCAL_DIR/log"
chmod 700 "$LOCAL_DIR" "$LOCAL_DIR/db" "$LOCAL_DIR/log"
SETTINGS="$LOCAL_DIR/zarn.conf"
if [ ! -f "$SETTINGS" ]; then
  cat > "$SETTINGS" <<CONF
# Local settings of the gateway (name=value). See README.md.
logging=$LOCAL_DIR/log/
log_level=3
database_location=$LOCAL_DIR/db/
CONF
  echo "Wrote $SETTINGS"
fi

DATABASE="$LOCAL_DIR/db/zarn.db"
# Each variable of the first run and the configure row it sets.
VARIABLES=(ZARN_PROXY_PORT:proxy_port ZARN_MTA_HOST:mta_hostname ZARN_MTA_PORT:mta_port ZARN_WEB_PORT:web_port)
if [ ! -f "$DATABASE" ]; then
  PROXY_PORT="${ZARN_PROXY_PORT:-2525}"
  MTA_HOST="${ZARN_MTA_HOST:-127.0.0.1}"
  MTA_PORT="${ZARN_MTA_PORT:-25}"
  WEB_PORT="${ZARN_WEB_PORT:-4044}"
  # Seeded from the settings file (its default_password); a refused value
  # leaves no database behind.
  ZARN_SETTINGS="$SETTINGS" "$BUILD_DIR/zarn_setup" "$LOCAL_DIR/db" proxy_hostname=127.0.0.1 "proxy_port=$PROXY_PORT" \
    "mta_hostname=$MTA_HOST" "mta_port=$MTA_PORT" web_hostname=127.0.0.1 "web_port=$WEB_PORT"
  echo "Created $DATABASE: proxy on 127.0.0.1:$PROXY_PORT, MTA at $MTA_HOST:$MTA_PORT, pages on 127.0.0.1:$WEB_PORT"
else
  # The database was made by an earlier run and keeps its values.
  unused=0
  for pair in "${VARIABLES[@]}"; do
    variable=${pair%%:*}
    row=${pair#*:}
    if [ -n "${!variable:-}" ]; then
      quoted=${!variable//\'/\'\'}
      echo "run.sh: $variable=${!variable} is not used: $DATABASE exists and keeps its $row. To change it, stop the gateway and run:" >&2
      echo "  sqlite3 $DATABASE \"update configure set value='$quoted' where name='$row'\"" >&2
      unused=1
    fi
  done
  if [ "$unused" -eq 1 ]; then
    echo "run.sh: (or remove $DATABASE to start afresh, set-up wizard included)" >&2
  fi
fi

echo "Logs go to $LOCAL_DIR/log/. Press Ctrl-D to stop (Ctrl-C is ignored)."
ZARN_SETTINGS="$SETTINGS" exec "$BUILD_DIR/zarn" /console "$@"
