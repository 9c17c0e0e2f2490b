#!/usr/bin/env bash
# Custom filter rules at a site's scale: a release build of zarn relays mail
# from ten sessions at 50 mails/s (BENCH_RATE) to Postfix's smtp-sink, each
# mail timed from its final dot to the reply, with 0, 100,000 and 200,000
# black subject rules (BENCH_RULES), each a text looked for anywhere in the
# subject, written by sqlite3 into a freshly started program. The client is
# judged as an outside one (use_is_routable=0), so every mail meets the
# rules, and no subject holds one of them. Printed for each count: how soon
# the program used the rules, the median, 90th percentile and slowest reply
# over BENCH_WINDOW seconds, and the program's resident memory; then each
# median against the median with no rules. Everything stays on 127.0.0.1.
# Not part of the test run. Prints the machine's load first and last: the
# machine may be shared, so only the ratios within one run count.
#
# Bound checked (exit status 1 when it is missed): with the most rules, the
# median within 1.3 times the median with none.
#
#   bench/filter_rules_beside_mail.sh
#   BENCH_BINARIES=/some/dir ...           # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_RULES="0 20000" BENCH_WINDOW=5 ...   # a shorter run
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

beside_mail_setup

print_load before
status=0
for rules in ${BENCH_RULES:-0 100000 200000}; do
  start_zarn_service "$BUILD_DIR" "$WORK/rules$rules" "$SINK_PORT" max_smtp_channel=64 use_is_routable=0
  python3 bench/filter_rules_beside_mail.py --proxy "$PROXY_PORT" --database "$DATABASE" --pid "$ZARN_PID" \
    --rules "$rules" --rate "${BENCH_RATE:-50}" --window "${BENCH_WINDOW:-20}" | tee -a "$WORK/medians" |
    grep -v '^MEDIAN' || status=1
  stop_zarn
done
python3 - "$WORK/medians" <<'PY' || status=1
import sys
medians = {}
for line in open(sys.argv[1]):
    if line.startswith("MEDIAN "):
        _, rules, median = line.split()
        medians[int(rules)] = float(median)
if 0 not in medians or len(medians) < 2:
    raise SystemExit(0)
for rules in sorted(medians):
    if rules:
        print("median with %d rules: %.2f times the median with none" % (rules, medians[rules] / medians[0]))
most = max(medians)
ratio = medians[most] / medians[0]
print("with %d rules %s" % (most, "within 1.3 times" if ratio <= 1.3 else "OUTSIDE 1.3 times"))
raise SystemExit(0 if ratio <= 1.3 else 1)
PY
print_load after
exit "$status"
