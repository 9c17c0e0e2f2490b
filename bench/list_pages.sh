#!/usr/bin/env bash
# The list pages at a site's sizes: headless Chromium (through chromedriver)
# logs in to a release build of zarn and opens the black list's page again
# and again, with 100 values in the list and with 100,000 (BENCH_SIZES);
# each page is timed by the browser itself, from the start of the
# navigation to the end of its load event (the page drawn, its style sheet
# applied) and to its first contentful paint. The values are written with
# one sqlite3 transaction before the program starts. Then the program, as a
# service, holds a list of 300,000 values (BENCH_STOP_SIZE): an import of
# 20,000 values into it is under way and its page asked for when SIGTERM
# comes; the time to the program's end, the answers and the log's lines
# about the stop are printed. Everything stays on 127.0.0.1. Not part of
# the test run.
#
# Bound checked (exit status 1 when missed): the largest list's page drawn
# within 2 times the time of the smallest's.
#
#   bench/list_pages.sh
#   BENCH_BINARIES=/some/dir ...   # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_SIZES="100 1000 100000" BENCH_ROUNDS=9 ...
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

if ! command -v chromium >/dev/null || ! command -v chromedriver >/dev/null; then
  echo "error: chromium and chromedriver are needed (Debian packages chromium, chromium-driver)" >&2
  exit 1
fi

take_binaries

WORK=$(mktemp -d)
ZARN_PID=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$ZARN_PID" ]; then
    kill "$ZARN_PID" 2>/dev/null || true
    wait "$ZARN_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A database in $1 for pages on port $2 whose black list holds $3 values.
make_database() {
  mkdir -p "$1/db"
  "$BUILD_DIR/zarn_setup" "$1/db" web_hostname=127.0.0.1 "web_port=$2" >/dev/null
  python3 - "$1/db/zarn.db" "$3" <<'EOF'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("insert into black_listing (group_id, value) with recursive n(i) as (select 1 union all "
               "select i + 1 from n where i < ?) select 9, char(97 + i % 26) || printf('sender%07d', i) || "
               "'@list.example' from n", (int(sys.argv[2]),))
EOF
}

declare -A LOAD
for size in ${BENCH_SIZES:-100 100000}; do
  folder="$WORK/size-$size"
  web_port=$(free_port)
  make_database "$folder" "$web_port" "$size"
  start_zarn "$BUILD_DIR" "$folder" "$(free_port)" "$(free_port)" use_setup_wizard=0
  wait_for_port "$web_port"
  line=$(python3 bench/list_pages.py --web "$web_port" --rounds "${BENCH_ROUNDS:-7}" --label "$size values")
  echo "$line"
  LOAD[$size]=$(echo "$line" | sed -E 's/.*load event ended after ([0-9]+) ms.*/\1/')
  exec 4>&-
  wait "$ZARN_PID" 2>/dev/null || true
  ZARN_PID=""
done

status=0
sizes=(${BENCH_SIZES:-100 100000})
smallest=${LOAD[${sizes[0]}]}
largest=${LOAD[${sizes[-1]}]}
echo "the page of ${sizes[-1]} values drawn in ${largest} ms against ${smallest} ms for ${sizes[0]} values"
if [ "$largest" -gt $((2 * smallest)) ]; then
  echo "bound missed: more than twice as long" >&2
  status=1
fi

folder="$WORK/stop"
web_port=$(free_port)
make_database "$folder" "$web_port" "${BENCH_STOP_SIZE:-300000}"
mkdir -p "$folder/log"
printf 'logging=%s/log/\nlog_level=3\ndatabase_location=%s/db/\nuse_setup_wizard=0\ntest_proxy_port=0\n' \
  "$folder" "$folder" >"$folder/zarn.conf"
# As a service (in the foreground), so that SIGTERM stops it.
ZARN_SETTINGS="$folder/zarn.conf" "$BUILD_DIR/zarn" >"$folder/zarn.out" 2>&1 &
ZARN_PID=$!
wait_for_port "$web_port"
echo "a stop while an import into ${BENCH_STOP_SIZE:-300000} values is under way and the list's page is asked for:"
python3 bench/list_page_stop.py --web "$web_port" --database "$folder/db/zarn.db" --pid "$ZARN_PID"
wait "$ZARN_PID" 2>/dev/null || true
ZARN_PID=""
grep -h -r -E "import stopped|Waiting for|still running|Shutdown WebManager -" "$folder/log" | sed 's/^/  /' || true
exit "$status"
