#!/usr/bin/env bash
# The Bayesian corpus beside flowing mail: a release build of zarn relays
# mail from ten sessions at 50 mails/s (BENCH_RATE) to Postfix's
# smtp-sink, each mail timed from its final dot to the reply, with the
# Bayesian filter on, while the administrator views the corpus page ten
# times and retrains the filter three times (switched off and on). First
# at a corpus of 1,000 mails (BENCH_SMALL), the control, then at 100,000
# (BENCH_LARGE), both written by sqlite3. Printed for each: the slowest
# reply with no page work, during the views and during the retrains, the
# page's size, the slowest view and retrain, and the resident and peak
# memory of each phase. Everything stays on 127.0.0.1. Not part of the
# test run.
#
# Bounds checked (exit status 1 when one is missed): at the large corpus
# the slowest reply during views and retrains within twice the small
# corpus's, and the page's answer within a tenth of its size there.
#
#   bench/bayesian_corpus_beside_mail.sh
#   BENCH_BINARIES=/some/dir ...   # zarn and zarn_setup from there, unbuilt (to compare two versions)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

beside_mail_setup
start_zarn_service "$BUILD_DIR" "$WORK" "$SINK_PORT" max_smtp_channel=64
# The filter on; the settings watch takes the change from the file.
python3 -c 'import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("update configure set value = 1 where name = ?", ("use_bayesian",))' "$DATABASE"

status=0
python3 bench/bayesian_corpus_beside_mail.py --proxy "$PROXY_PORT" --web "$WEB_PORT" --database "$DATABASE" \
  --pid "$ZARN_PID" --rate "${BENCH_RATE:-50}" --small "${BENCH_SMALL:-1000}" --large "${BENCH_LARGE:-100000}" ||
  status=$?
exit "$status"
