#!/usr/bin/env bash
# The commands of the README's "Operating the gateway", taken from the
# README itself and run as written, with the service's paths moved into a
# scratch folder and "systemctl stop/start zarn" standing for a stop and a
# start of the real program in console mode: an upgrade of an older file
# and its log lines, a backup while the gateway runs (readable by its owner
# alone), a restore (the copy's rows, mode 0600), and the log clean-up.
#
#   operating_commands_test.sh <README.md> <zarn binary> <old database fixtures folder>
#
# Exit status 77 (skipped) without the sqlite3 program.
set -uo pipefail

README=$1
ZARN=$2
FIXTURES=$3
# The hang guard of every wait: only a fault makes a wait last that long.
HANG_GUARD_TENTHS=3000

command -v sqlite3 > /dev/null || { echo "sqlite3 is not installed: skipped"; exit 77; }

WORK=$(mktemp -d)
ZARN_PID=
cleanup() {
  if [ -n "$ZARN_PID" ]; then
    kill -9 "$ZARN_PID" 2> /dev/null
    wait "$ZARN_PID" 2> /dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# The commands must not depend on the caller's umask.
umask 022
HOME_DIR=$WORK/home/zarn
LOG_DIR=$WORK/log/zarn
BACKUP_DIR=$WORK/backups
mkdir -p "$HOME_DIR" "$LOG_DIR" "$BACKUP_DIR"
DATABASE=$HOME_DIR/zarn.db
cat > "$WORK/zarn.conf" <<EOF
logging=$LOG_DIR/
database_location=$HOME_DIR/
test_proxy_port=0
test_web_port=0
use_setup_wizard=0
pbkdf2_iterations=1000
EOF
export ZARN_SETTINGS=$WORK/zarn.conf ZARN_TEST_SKIP_MTA_CHECK=1

# The README's section, and in it the code block (or line) that holds a text.
SECTION=$(awk '/^## Operating the gateway/ { on = 1; next } /^## / { on = 0 } on' "$README")
block_with() {
  printf '%s\n' "$SECTION" | awk -v want="$1" '
    /^```/ { if (inside) { if (found) { printf "%s", text; exit } inside = 0; text = ""; found = 0 } else inside = 1; next }
    inside { text = text $0 "\n"; if (index($0, want)) found = 1 }'
}
# The service's paths moved into the scratch folder; a command that would
# still reach outside it is not run.
moved() {
  local text=$1
  text=${text//\/home\/zarn/$HOME_DIR}
  text=${text//\/var\/backups/$BACKUP_DIR}
  text=${text//\/var\/log\/zarn/$LOG_DIR}
  if grep -Eq '(^|[ "])/(home|var|etc)/' <<< "$text"; then
    echo "a command reaches outside the scratch folder: $text" >&2
    return 1
  fi
  printf '%s' "$text"
}

# Every log line written so far.
log_text() { cat "$LOG_DIR"/*.log 2> /dev/null; }

# "systemctl stop zarn" and "systemctl start zarn" of the README's blocks.
STARTS=0
systemctl() {
  case "$1 $2" in
    "start zarn")
      STARTS=$((STARTS + 1))
      mkfifo "$WORK/input-$STARTS"
      "$ZARN" /console < "$WORK/input-$STARTS" > "$WORK/stdout-$STARTS" 2> "$WORK/stderr-$STARTS" &
      ZARN_PID=$!
      exec 7> "$WORK/input-$STARTS"
      local before
      before=$(log_text | grep -c "Initialising Auto-reporting")
      local tenths=0
      until [ "$(log_text | grep -c "Initialising Auto-reporting")" -gt "$before" ]; do
        if [ "$tenths" -ge "$HANG_GUARD_TENTHS" ] || ! kill -0 "$ZARN_PID" 2> /dev/null; then
          echo "the gateway did not start:"; cat "$WORK/stderr-$STARTS"
          return 1
        fi
        sleep 0.1
        tenths=$((tenths + 1))
      done
      ;;
    "stop zarn")
      exec 7>&-
      wait "$ZARN_PID"
      local status=$?
      ZARN_PID=
      [ "$status" -eq 0 ] || { echo "the gateway ended with $status"; return 1; }
      ;;
    *) echo "systemctl $*: not stood in for" >&2; return 1 ;;
  esac
}

mode_of() { stat -c %a "$1"; }
rows() { sqlite3 "$1" "$2" | tr '\n' ' '; }

# --- An upgrade of a file at version 37, and its lines in the log.
for fixture in version-30.sql version-34.sql version-37.sql; do
  sqlite3 "$DATABASE" < "$FIXTURES/$fixture" || fail "fixture $fixture"
done
chmod 600 "$DATABASE"
systemctl start zarn || { fail "the upgraded gateway did not start"; exit 1; }

UPGRADE=$(block_with "grep UpgradeDatabase")
[ -n "$UPGRADE" ] || fail "the README has no upgrade log command"
command=$(moved "$UPGRADE") || exit 1
said=$(eval "$command")
# A text is handed to grep -q whole, never through a pipe: grep leaves at
# its first match, and a writer still writing then fails the pipeline.
grep -Eq 'UpgradeDatabase - version 37 to [0-9]+$' <<< "$said" || fail "no start line: $said"
grep -Eq 'UpgradeDatabase - version 37 to [0-9]+ done$' <<< "$said" || fail "no end line: $said"
grep -Eq 'UpgradeDatabase - settings given a row: .*use_report_spam' <<< "$said" ||
  fail "no settings line: $said"
[ "$(rows "$DATABASE" "select count(*) from configure where name = 'use_report_spam'")" = "1 " ] ||
  fail "use_report_spam has no row"

# --- A backup while the gateway runs: whole, and the owner's alone.
sqlite3 "$DATABASE" "insert into domains (domain) values ('backup.example')"
BACKUP=$(block_with ".backup")
[ -n "$BACKUP" ] || fail "the README has no backup command"
command=$(moved "$BACKUP") || exit 1
eval "$command" || fail "the backup command failed"
copy=$(ls "$BACKUP_DIR"/zarn-*.db 2> /dev/null | head -n 1)
if [ -z "$copy" ]; then
  fail "no backup was made"
else
  [ "$(mode_of "$copy")" = 600 ] || fail "the backup has mode $(mode_of "$copy")"
  [ "$(rows "$copy" "pragma integrity_check")" = "ok " ] || fail "the backup is not whole"
  grep -q "backup.example" <<< "$(rows "$copy" "select domain from domains")" || fail "the backup lacks the last row"
fi
sqlite3 "$DATABASE" "insert into domains (domain) values ('after.example')"

# --- The restore: the gateway stopped, the copy in place, started again.
RESTORE=$(block_with "systemctl stop zarn")
[ -n "$RESTORE" ] || fail "the README has no restore commands"
if [ -n "$copy" ] && [ -n "$RESTORE" ]; then
  day=$(basename "$copy" .db)
  day=${day#zarn-}
  command=$(moved "$RESTORE") || exit 1
  # The README's example date is the day the copy was made.
  command=$(printf '%s' "$command" | sed -E "s/zarn-[0-9]{4}-[0-9]{2}-[0-9]{2}\.db/zarn-$day.db/")
  eval "$command" || fail "the restore commands failed"
  [ "$(mode_of "$DATABASE")" = 600 ] || fail "the restored file has mode $(mode_of "$DATABASE")"
  [ "$(rows "$DATABASE" "select domain from domains where domain like '%.example' order by domain")" = \
    "backup.example " ] || fail "the restored rows: $(rows "$DATABASE" "select domain from domains")"
  systemctl stop zarn || fail "the restored gateway did not stop in order"
fi

# --- The log clean-up of the cron line: day files older than 30 days go.
CRON=$(block_with "find /var/log/zarn")
[ -n "$CRON" ] || fail "the README has no log clean-up line"
# The five time fields and the user come before the command.
command=$(printf '%s' "$CRON" | awk '{ for (i = 7; i <= NF; i++) printf "%s%s", $i, (i < NF ? " " : "") }')
command=$(moved "$command") || exit 1
mkdir -p "$LOG_DIR/old"
for name in 2020-01-01.log 2020-01-03.log.gz notes.log old/2020-01-04.log; do
  touch -d "40 days ago" "$LOG_DIR/$name"
done
touch -d "29 days ago" "$LOG_DIR/2020-01-02.log"
today=$(ls "$LOG_DIR"/*.log | grep -E '/[0-9]{4}-[0-9]{2}-[0-9]{2}\.log$' | grep -v 2020- | head -n 1)
eval "$command" || fail "the clean-up line failed"
[ ! -e "$LOG_DIR/2020-01-01.log" ] || fail "an old day's log was kept"
for name in 2020-01-02.log 2020-01-03.log.gz notes.log old/2020-01-04.log; do
  [ -e "$LOG_DIR/$name" ] || fail "$name was removed"
done
[ -n "$today" ] && [ -e "$today" ] || fail "today's log was removed"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "every command of Operating the gateway ran as the README says"
