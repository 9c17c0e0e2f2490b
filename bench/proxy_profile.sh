#!/usr/bin/env bash
# Where the gateway's processor time goes per mail: the same set-up as
# proxy_throughput.sh (a release build relaying 10 KB mails from Postfix's
# smtp-source to smtp-sink on 127.0.0.1, connection reuse, shipped settings
# and durability), with the zarn process measured from outside while the
# mails flow:
#
# - perf stat: processor time (task-clock), context switches and
#   migrations per mail, for each of BENCH_REPEAT runs;
# - strace -c -f: system calls per mail by name (syncs and futex waits
#   included); strace slows the process, so only the counts mean anything;
# - perf record -g (BENCH_PERF_RECORD=1): the top symbols, written to
#   perf.txt in BENCH_OUT when that is set.
#
# Needs perf and strace and the right to attach to the process (root, or
# kernel.perf_event_paranoid and ptrace_scope low enough). Not part of the
# test run.
#
#   bench/proxy_profile.sh                          # 20 sessions, 2000 mails, 3 runs
#   BENCH_SESSIONS="1 20" BENCH_REPEAT=5 bench/proxy_profile.sh
#   BENCH_BINARIES=/some/dir ...                    # zarn and zarn_setup from there, unbuilt
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

MESSAGES="${BENCH_MESSAGES:-2000}"
MAIL_BYTES=10240
REPEAT="${BENCH_REPEAT:-3}"
read -r -a SESSIONS <<< "${BENCH_SESSIONS:-20}"

for tool in perf strace smtp-source smtp-sink; do
  if ! command -v "$tool" >/dev/null; then
    echo "error: $tool is needed (smtp-source and smtp-sink: see proxy_throughput.sh)" >&2
    exit 1
  fi
done

send() {
  smtp-source -d -s "$1" -m "$MESSAGES" -l "$MAIL_BYTES" -f sender@bench.example -t rcpt@bench.example \
    "127.0.0.1:$PROXY_PORT" >/dev/null
}

take_binaries

WORK=$(mktemp -d)
trap bench_cleanup EXIT
SINK_PORT=$(free_port)
start_sink "$SINK_PORT"

PROXY_PORT=$(free_port)
start_zarn "$BUILD_DIR" "$WORK" "$PROXY_PORT" "$SINK_PORT" max_smtp_channel=64 use_rbls=0

# Threads, caches and the database file grow to their working size first.
send 20

echo "10 KB mails, $MESSAGES per run, connection reuse; the machine may be busy with other work"
for sessions in "${SESSIONS[@]}"; do
  echo "== $sessions sessions"
  printf "%-4s %14s %18s %12s\n" run "CPU ms/mail" "ctx switches/mail" "wall s"
  for run in $(seq 1 "$REPEAT"); do
    perf stat -x, -e task-clock,context-switches -p "$ZARN_PID" -o "$WORK/stat" &
    perf_pid=$!
    sleep 0.3
    start=$(date +%s.%N)
    send "$sessions"
    end=$(date +%s.%N)
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    python3 - "$WORK/stat" "$MESSAGES" "$run" "$start" "$end" <<'PY'
import sys
values = {}
for line in open(sys.argv[1]):
    fields = line.strip().split(",")
    if len(fields) > 3 and fields[0] and not line.startswith("#"):
        try:
            values[fields[2]] = float(fields[0])
        except ValueError:
            pass
mails = int(sys.argv[2])
print(f"{sys.argv[3]:<4} {values.get('task-clock', 0) / mails:14.3f} "
      f"{values.get('context-switches', 0) / mails:18.1f} {float(sys.argv[5]) - float(sys.argv[4]):12.2f}")
PY
  done

  strace -c -f -p "$ZARN_PID" -o "$WORK/strace" &
  strace_pid=$!
  sleep 0.5
  send "$sessions"
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  echo "system calls per mail (strace -c -f, one run):"
  awk -v mails="$MESSAGES" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { name = $NF; calls = $4; total += calls
                                  printf "  %-16s %8.2f\n", name, calls / mails }
    END { printf "  %-16s %8.2f\n", "all", total / mails }' "$WORK/strace"

  if [ "${BENCH_PERF_RECORD:-0}" = "1" ]; then
    perf record -q -g -p "$ZARN_PID" -o "$WORK/perf.data" 2>/dev/null &
    record_pid=$!
    sleep 0.3
    send "$sessions"
    kill -INT "$record_pid"
    wait "$record_pid" || true
    report="$WORK/perf.txt"
    perf report -i "$WORK/perf.data" --no-children --sort dso,symbol --percent-limit 0.7 --stdio 2>/dev/null \
      | grep -E '^ +[0-9]' >"$report" || true
    echo "top symbols (perf record, self time):"
    head -40 "$report"
    if [ -n "${BENCH_OUT:-}" ]; then
      perf report -i "$WORK/perf.data" --no-children --stdio 2>/dev/null >"$BENCH_OUT/perf-$sessions.txt" || true
    fi
  fi
done
