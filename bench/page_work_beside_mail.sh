#!/usr/bin/env bash
# Page work beside flowing mail: a release build of zarn relays mail from
# ten sessions at 50 mails/s (BENCH_RATE) to Postfix's smtp-sink, each
# mail timed from its final dot to the reply, while the administrator's
# pages do long work: imports of 10,000 values into the white list
# (BENCH_VALUES) and Bayesian corpus batches of 5,000 marks (BENCH_MARKS),
# five of each in a row. Each is timed alone first, with no mail flowing.
# Printed for each: what was stored, its time alone and beside the mail
# (the slowest of the five), and the slowest dot-to-reply of the 15 s (10 s
# for the batches) of mail before them against the slowest of the mails
# that waited for their reply while they ran. At the end the program gets
# SIGTERM 0.5 s into an import of 100,000 values: the time to its end, what
# the page answered and the log's lines about the stop are printed.
# Everything stays on 127.0.0.1. Not part of the test run.
#
# Bounds checked (exit status 1 when one is missed): the slowest reply
# during the work under 1 s and within 5 times the slowest before it, the
# work stored whole and at most 3 times as long as alone; the stop within
# 10 s.
#
#   bench/page_work_beside_mail.sh
#   BENCH_BINARIES=/some/dir ...     # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_ROUNDS=1 BENCH_STOP_VALUES=10000 BENCH_STOP_AFTER=15 ...   # one of each; the stop 15 s into a 10,000-value import
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

beside_mail_setup
start_zarn_service "$BUILD_DIR" "$WORK" "$SINK_PORT" max_smtp_channel=64

status=0
python3 bench/page_work_beside_mail.py --proxy "$PROXY_PORT" --web "$WEB_PORT" --database "$DATABASE" \
  --rate "${BENCH_RATE:-50}" --values "${BENCH_VALUES:-10000}" --marks "${BENCH_MARKS:-5000}" \
  --rounds "${BENCH_ROUNDS:-5}" --stop-values "${BENCH_STOP_VALUES:-100000}" --stop-after "${BENCH_STOP_AFTER:-0.5}" \
  --stop-pid "$ZARN_PID" || status=$?
wait "$ZARN_PID" 2>/dev/null || true
ZARN_PID=""
echo "the log on the stop:"
grep -h -r -E "import stopped|Waiting for|still running|Shutdown WebManager" "$WORK/log" | sed 's/^/  /' || true
exit "$status"
