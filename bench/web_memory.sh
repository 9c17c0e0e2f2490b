#!/usr/bin/env bash
# The web server's resident memory under hostile and heavy posts, for a
# release build of this checkout beside one of an older commit (the
# previous main by default), built in a scratch folder outside the
# checkout, in the same run:
#  1. 25 posts at once from one outside address (the share one address may
#     hold), each a form body just under the bound that applies to its
#     client (read from the program's 413), without a login and from a
#     logged-in mail user: the peak resident size above the start against
#     the bodies, and the resident size 5 s after the last answer. Beside
#     them another address logs in and asks for a page again and again;
#     after them once more.
#  2. One administrator import of a 200 MiB export file of the black list
#     (BENCH_IMPORT_MIB): the peak against the file, and every value stored.
# Each case runs on a freshly started program. Everything stays on
# 127.0.0.1. Not part of the test run. Prints the machine's load first and
# last: the machine may be shared.
#
#   bench/web_memory.sh
#   BENCH_BEFORE=5747c82 ...            # the older commit ("" for none)
#   BENCH_SCRATCH=/var/tmp ...          # where the older commit is built
#   BENCH_IMPORT_MIB=50 ...             # a smaller import
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

BEFORE="${BENCH_BEFORE-5747c82}"
SCRATCH="${BENCH_SCRATCH:-/tmp}"
IMPORT_MIB="${BENCH_IMPORT_MIB:-200}"

build_zarn . build/release
BUILDS=("this:build/release")
if [ -n "$BEFORE" ]; then
  before_dir="$SCRATCH/zarn-before-$BEFORE"
  if [ ! -d "$before_dir/src" ]; then
    mkdir -p "$before_dir/src"
    git archive "$BEFORE" | tar -x -C "$before_dir/src"
  fi
  build_zarn "$before_dir/src" "$before_dir/release"
  BUILDS+=("$BEFORE:$before_dir/release")
fi

WORK=$(mktemp -d)
trap bench_cleanup EXIT
MTA_PORT=$(free_port)

# A fresh program with the mail user "mary" in the folder $2, from the
# binaries in $1; 127.0.0.1 counts as one outside client.
start_program() {
  start_zarn_service "$1" "$2" "$MTA_PORT" test_client_ip=203.0.113.7
  sqlite3 "$DATABASE" "insert into user (user_group_id, user_name, user_password, user_email, user_alias) \
    values (2, 'mary', 'mary-secret', 'mary@local.test', 'mary@local.test')"
}

print_load before
for build in "${BUILDS[@]}"; do
  name=${build%%:*}
  binaries=${build#*:}
  for case in logged-out user import; do
    folder="$WORK/$name-$case"
    start_program "$binaries" "$folder"
    case $case in
      logged-out) python3 bench/web_memory.py posts --label "$name" --web "$WEB_PORT" --pid "$ZARN_PID" ;;
      user) python3 bench/web_memory.py posts --label "$name" --web "$WEB_PORT" --pid "$ZARN_PID" --user mary \
        --password mary-secret ;;
      import) python3 bench/web_memory.py import --label "$name" --web "$WEB_PORT" --pid "$ZARN_PID" \
        --database "$DATABASE" --size "$IMPORT_MIB" ;;
    esac
    stop_zarn
    rm -rf "$folder"
  done
done
print_load after
