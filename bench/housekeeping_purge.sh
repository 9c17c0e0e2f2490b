#!/usr/bin/env bash
# Housekeeping under load: a database holding a million old quarantined
# mails and a million old tracking rows is purged by a release build of
# zarn while mails flow through its proxy at a steady rate (100 a second by
# default) to Postfix's smtp-sink. Each run ends once the old rows are gone
# (or at the time limit) and reports how long the purge took, the time from
# each mail's final dot to the gateway's reply (50th and 99th percentile,
# longest), whether every accepted mail got its tracking row, the lines
# saying "database is locked", the largest size the write-ahead log reached
# and how long the stop took. Everything stays on 127.0.0.1. Not part of the
# test run.
#
# Installs Debian's postfix package for smtp-sink only, without configuring
# a mail system, and checks that no postfix daemon runs afterwards.
#
#   bench/housekeeping_purge.sh                    # this checkout, limits 50 and 0, once each
#   BENCH_BEFORE=5e52b6c bench/housekeeping_purge.sh   # that commit too, built in build/before-<commit>
#   BENCH_REPEAT=3 ...                             # each run this many times
#   BENCH_LIMITS="0" ...                           # housekeeping_remove_limit of the runs
#   BENCH_ROWS=1000000 ...                         # old rows in each of the two tables
#   BENCH_BODY_BYTES=2048 ...                      # size of each old quarantined mail
#   BENCH_RATE=100 BENCH_SESSIONS=10 ...           # mails a second, over that many sessions
#   BENCH_MAX_SECONDS=2400 ...                     # a run ends here even when old rows are left
#   BENCH_BEFORE_MAX_SECONDS=300 ...               # the same for the runs of the older commit
#   BENCH_WAIT_MS=2000 ...                         # housekeeping_wait_time: the first run starts after it
#   BENCH_TEMPLATE=/var/tmp/purge.db ...           # keep the filled database there for the next call
#                                                  # (made with the same BENCH_ROWS and BENCH_BODY_BYTES)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

ROWS="${BENCH_ROWS:-1000000}"
BODY_BYTES="${BENCH_BODY_BYTES:-2048}"
RATE="${BENCH_RATE:-100}"
SESSIONS="${BENCH_SESSIONS:-10}"
MAX_SECONDS="${BENCH_MAX_SECONDS:-2400}"
BEFORE_MAX_SECONDS="${BENCH_BEFORE_MAX_SECONDS:-300}"
WAIT_MS="${BENCH_WAIT_MS:-2000}"
REPEAT="${BENCH_REPEAT:-1}"
read -r -a LIMITS <<< "${BENCH_LIMITS:-50 0}"
MAIL_BYTES=10240

# Builds zarn and zarn_setup of this checkout, or of a commit from its
# files alone (git archive), into a folder; prints the folder.
build() {
  local commit=$1 source=. dir=build/release
  if [ -n "$commit" ]; then
    source="build/before-$commit/src"
    dir="build/before-$commit/release"
    if [ ! -d "$source" ]; then
      mkdir -p "$source"
      git archive "$commit" | tar -x -C "$source"
    fi
  fi
  build_zarn "$source" "$dir" || return 1
  echo "$dir"
}

install_postfix
check_no_mail_system

WORK=$(mktemp -d)
trap bench_cleanup EXIT

cat > "$WORK/fill.sql" <<SQL
-- Old rows spread evenly over the 30 days before the last 30, in the
-- order they would have come; the senders, recipients and subjects vary
-- as real ones do, so every index of the tables takes its share.
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO quarantined (email_from, email_to, email_subject, email_body, email_sourceip, quarantined_by_id,
                         email_body_view, created_date)
SELECT 'sender' || (i * 7919 % 50000) || '@spam' || (i % 97) || '.example',
       '<user' || (i * 104729 % 2000) || '@site.example>', 'Offer ' || hex(randomblob(6)),
       randomblob($BODY_BYTES), '192.0.2.' || (i % 250), 3, 'A preview of the mail text',
       datetime('now', '-60 days', '+' || (i * 2592000 / $ROWS) || ' seconds')
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO track (status_id, email_from, email_to, email_subject, email_sourceip, track_description, created_date)
SELECT i % 3, 'sender' || (i * 7919 % 50000) || '@mail' || (i % 97) || '.example',
       '<user' || (i * 104729 % 2000) || '@site.example>', 'Subject ' || hex(randomblob(6)), '192.0.2.' || (i % 250),
       'delivered', datetime('now', '-60 days', '+' || (i * 2592000 / $ROWS) || ' seconds')
FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL

cat > "$WORK/drive.py" <<'PY'
# Sends mails at a steady rate over a few sessions (each reusing its
# connection) until the database holds no old quarantined or tracking row
# (checked every two seconds) or the time limit; notes each mail's time from
# its final dot to the reply and the largest size of the write-ahead log.
# Prints one line of key=value figures.
import os, socket, sqlite3, sys, threading, time

port, rate, sessions, max_seconds, database, mail_bytes = (
    int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], int(sys.argv[6]))
wal = database + "-wal"
# One index probe per table: a reader that counted the rows would hold its
# snapshot long enough to keep the write-ahead log from starting over.
OLD = ("select exists (select 1 from quarantined where created_date < datetime('now', '-7 days'))"
       " or exists (select 1 from track where created_date < datetime('now', '-7 days'))")

lock = threading.Lock()
next_slot = 0
results = []  # (reply code, seconds from the final dot to the reply)
stop = threading.Event()
start = time.monotonic()
line = b"A line of a benchmark mail, with words that repeat as mail text tends to do.....\r\n"
body = line * (mail_bytes // len(line))


def take_slot():
    global next_slot
    with lock:
        slot = next_slot
        next_slot += 1
    return slot


class Session:
    def __init__(self):
        self.connection = socket.create_connection(("127.0.0.1", port))
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.replies = self.connection.makefile("rb")
        self.reply()
        self.command("EHLO bench.example")

    def reply(self):
        while True:
            text = self.replies.readline()
            if not text:
                raise ConnectionError("closed")
            if text[3:4] != b"-":
                return text[:3].decode()

    def command(self, text):
        self.connection.sendall(text.encode() + b"\r\n")
        return self.reply()

    def send(self, slot):
        if self.command("MAIL FROM:<sender@bench.example>") != "250":
            self.command("RSET")
            return "mail", 0.0
        if self.command("RCPT TO:<rcpt@bench.example>") != "250":
            self.command("RSET")
            return "rcpt", 0.0
        if self.command("DATA") != "354":
            self.command("RSET")
            return "data", 0.0
        self.connection.sendall(b"From: sender@bench.example\r\nTo: rcpt@bench.example\r\n"
                                b"Subject: purge bench %d\r\n\r\n" % slot + body)
        sent = time.monotonic()
        code = self.command(".")
        return code, time.monotonic() - sent


def session_loop():
    session = None
    while not stop.is_set():
        slot = take_slot()
        delay = start + slot / rate - time.monotonic()
        if delay > 0 and stop.wait(delay):
            return
        try:
            if session is None:
                session = Session()
            code, seconds = session.send(slot)
        except (OSError, ConnectionError):
            session = None
            code, seconds = "lost", 0.0
        with lock:
            results.append((code, seconds))


def watch_wal():
    global wal_max
    while not stop.is_set():
        try:
            wal_max = max(wal_max, os.stat(wal).st_size)
        except FileNotFoundError:
            pass
        time.sleep(0.02)


def old_rows():
    connection = sqlite3.connect("file:" + database + "?mode=ro", uri=True, timeout=60)
    try:
        return connection.execute(OLD).fetchone()[0]
    finally:
        connection.close()


wal_max = 0
threads = [threading.Thread(target=session_loop) for _ in range(sessions)] + [threading.Thread(target=watch_wal)]
for thread in threads:
    thread.start()
purge_seconds = None
while time.monotonic() - start < max_seconds:
    time.sleep(2)
    if not old_rows():
        purge_seconds = time.monotonic() - start
        break
stop.set()
for thread in threads:
    thread.join()
elapsed = time.monotonic() - start

latencies = sorted(seconds for code, seconds in results if code in ("250", "554", "451"))
def percentile(share):
    return latencies[min(len(latencies) - 1, int(share * len(latencies)))] * 1000 if latencies else 0
accepted = sum(1 for code, _ in results if code == "250")
print(f"sent={len(results)} accepted={accepted} other={len(results) - accepted} rate={len(results) / elapsed:.0f}"
      f" p50={percentile(0.50):.0f} p99={percentile(0.99):.0f} max={percentile(1.0):.0f}"
      f" wal_mb={wal_max / 1048576:.1f} purge_s={'%.0f' % purge_seconds if purge_seconds else 'unfinished'}")
PY

# One run: binaries folder, remove limit, template database, label, time
# limit; prints a summary row.
run() {
  local binaries=$1 limit=$2 template=$3 label=$4 max_seconds=$5
  local sink_port proxy_port run_dir figures stop_start stop_seconds old_left tracked locked
  run_dir="$WORK/run"
  rm -rf "$run_dir"
  mkdir -p "$run_dir/db" "$run_dir/log"
  cp "$template" "$run_dir/db/zarn.db"
  # Written out now: otherwise the first checkpoint's sync would write the
  # whole copy while the mails wait.
  sync "$run_dir/db/zarn.db"

  sink_port=$(free_port)
  start_sink "$sink_port"

  proxy_port=$(free_port)
  start_zarn "$binaries" "$run_dir" "$proxy_port" "$sink_port" use_rbls=0 "housekeeping_wait_time=$WAIT_MS" \
    "housekeeping_remove_limit=$limit"

  figures=$(python3 "$WORK/drive.py" "$proxy_port" "$RATE" "$SESSIONS" "$max_seconds" "$run_dir/db/zarn.db" \
    "$MAIL_BYTES")

  stop_start=$(date +%s.%N)
  stop_zarn
  stop_seconds=$(python3 -c "print(f'{$(date +%s.%N) - $stop_start:.1f}')")
  stop_sinks

  old_left=$(sqlite3 "$run_dir/db/zarn.db" "select (select count(*) from quarantined where created_date < \
    datetime('now', '-7 days')) + (select count(*) from track where created_date < datetime('now', '-7 days'));")
  tracked=$(sqlite3 "$run_dir/db/zarn.db" \
    "select count(*) from track where status_id = 0 and email_subject like '%purge bench %';")
  locked=$(cat "$run_dir"/log/* 2>/dev/null | grep -c "database is locked" || true)
  local row
  row=$(printf "%-8s %5s  %s old_left=%s tracked=%s locked=%s stop_s=%s" "$label" "$limit" "$figures" "$old_left" \
    "$tracked" "$locked" "$stop_seconds")
  echo "$row"
  SUMMARY+=("$row")
}

VERSIONS=("after:")
if [ -n "${BENCH_BEFORE:-}" ]; then
  VERSIONS=("before:$BENCH_BEFORE" "${VERSIONS[@]}")
fi

SUMMARY=()
echo "$ROWS old quarantined mails ($BODY_BYTES bytes each) and $ROWS old tracking rows;" \
  "$RATE mails/s of ${MAIL_BYTES} bytes over $SESSIONS sessions; housekeeping every ${WAIT_MS} ms;" \
  "a run ends when no old row is left, or after ${MAX_SECONDS} s (${BEFORE_MAX_SECONDS} s for the older commit)"
echo "p50/p99/max: ms from the final dot to the reply; wal_mb: largest write-ahead log;" \
  "tracked: tracking rows of the run's mails (each accepted mail needs one)"
# One filled database for every run (both versions share the schema),
# copied afresh for each.
TEMPLATE="${BENCH_TEMPLATE:-$WORK/template.db}"
for version in "${VERSIONS[@]}"; do
  label=${version%%:*}
  commit=${version#*:}
  binaries=$(build "$commit")
  if [ ! -f "$TEMPLATE" ]; then
    echo "filling the database..."
    mkdir -p "$WORK/setup"
    "$binaries/zarn_setup" "$WORK/setup" >/dev/null
    sqlite3 "$WORK/setup/zarn.db" < "$WORK/fill.sql" >/dev/null
    mv "$WORK/setup/zarn.db" "$TEMPLATE"
    sync "$TEMPLATE"
  fi
  for limit in "${LIMITS[@]}"; do
    for _ in $(seq 1 "$REPEAT"); do
      if [ "$label" = before ]; then
        run "$binaries" "$limit" "$TEMPLATE" "$label" "$BEFORE_MAX_SECONDS"
      else
        run "$binaries" "$limit" "$TEMPLATE" "$label" "$MAX_SECONDS"
      fi
    done
  done
done

echo
echo "summary (version, housekeeping_remove_limit, figures):"
printf "%s\n" "${SUMMARY[@]}"
check_no_mail_system
