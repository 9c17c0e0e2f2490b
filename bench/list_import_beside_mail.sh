#!/usr/bin/env bash
# A long black-list import beside flowing mail: a release build of zarn
# relays mail from ten sessions at 50 mails/s (BENCH_RATE) to Postfix's
# smtp-sink, each mail timed from its final dot to the reply, with the
# client judged as an outside one (use_is_routable=0), so every mail is
# looked up in the black list.
#  1. A 100,000-value import (BENCH_VALUES) through the list page, alone
#     and beside the mail, into an empty list and into one of 100,000
#     values (BENCH_LISTED, written by sqlite3 first): stored, the time a
#     value, the time ratio, the median and slowest reply during it; then
#     the median reply after it against the one before it (BENCH_WINDOW
#     seconds of mail each).
#  2. The program's resident memory after ten 1,000-value imports
#     (BENCH_IMPORTS, BENCH_SMALL_VALUES) beside the mail against the same
#     imports with no mail, each on a freshly started program.
# Everything stays on 127.0.0.1. Not part of the test run. Prints the
# machine's load first and last: the machine may be shared, so only the
# ratios within one run count.
#
# Bounds checked (exit status 1 when one is missed): the import stored
# whole, at most 3 times as long as alone, the slowest reply during it
# under 1 s; the median after it within 1.5 times the median before it;
# the memory beside mail within 1.5 times the memory without.
#
#   bench/list_import_beside_mail.sh
#   BENCH_BINARIES=/some/dir ...   # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_VALUES=10000 BENCH_WINDOW=5 BENCH_LISTED=0 ...   # a shorter run
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

beside_mail_setup
RATE="${BENCH_RATE:-50}"

# A fresh program with its own database in the folder $1.
start_program() {
  start_zarn_service "$BUILD_DIR" "$1" "$SINK_PORT" max_smtp_channel=64 use_is_routable=0
}

print_load before
status=0

for listed in ${BENCH_LISTED:-0 100000}; do
  start_program "$WORK/import$listed"
  python3 bench/list_import_beside_mail.py import --proxy "$PROXY_PORT" --web "$WEB_PORT" --database "$DATABASE" \
    --rate "$RATE" --values "${BENCH_VALUES:-100000}" --listed "$listed" --window "${BENCH_WINDOW:-20}" || status=1
  stop_zarn
done

memory() {
  start_program "$WORK/memory$1"
  python3 bench/list_import_beside_mail.py memory --proxy "$PROXY_PORT" --web "$WEB_PORT" --database "$DATABASE" \
    --pid "$ZARN_PID" --rate "$RATE" --values "${BENCH_SMALL_VALUES:-1000}" --imports "${BENCH_IMPORTS:-10}" \
    --mail "$1" | tee "$WORK/memory$1.out" | grep -v '^RSS_KIB' || status=1
  stop_zarn
}
memory 0
memory 1
without=$(awk '/^RSS_KIB/ {print $2}' "$WORK/memory0.out")
beside=$(awk '/^RSS_KIB/ {print $2}' "$WORK/memory1.out")
python3 - "$without" "$beside" <<'PY' || status=1
import sys
without, beside = int(sys.argv[1]), int(sys.argv[2])
ratio = beside / without if without else 0
print("RSS beside mail %.2f times the RSS without mail (%s)" %
      (ratio, "within 1.5 times" if ratio <= 1.5 else "OUTSIDE 1.5 times"))
raise SystemExit(0 if ratio <= 1.5 else 1)
PY
print_load after
exit "$status"
