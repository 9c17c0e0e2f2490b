#!/usr/bin/env bash
# Messages per second through the gateway's SMTP proxy, against the rate
# straight to the same sink: Postfix's smtp-source sends 10 KB mails with 1,
# 20 and 50 parallel sessions to smtp-sink, once directly and once through
# a release build of zarn relaying to that sink. Each session sends its
# mails over one connection, as a busy relay does (BENCH_REUSE=0: one
# connection per mail). Everything stays on 127.0.0.1. Not part of the
# test run.
#
# The last column counts the connections the kernel dropped meanwhile
# because a listen queue was full: each one stalls its client about a
# second, and a handful of them dominate the proxied rate.
#
# Installs Debian's postfix package for the two test programs only, without
# configuring a mail system, and checks that no postfix daemon runs or holds
# port 25 afterwards.
#
#   bench/proxy_throughput.sh            # 2000 mails per run
#   BENCH_MESSAGES=5000 bench/proxy_throughput.sh
#   BENCH_FULL_PIPELINE=1 ...            # judge the loopback client like an outside one
#   BENCH_CHANNELS=8 ...                 # the channel limit (default 64; the program's own default is 8)
#   BENCH_SESSIONS="1 20" ...            # the parallel sessions of each run (default 1, 20 and 50)
#   BENCH_BINARIES=/some/dir ...         # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_REUSE=0 ...                    # a new connection for every mail
set -euo pipefail
cd "$(dirname "$0")/.."

MESSAGES="${BENCH_MESSAGES:-2000}"
MAIL_BYTES=10240
CHANNELS="${BENCH_CHANNELS:-64}"
read -r -a SESSIONS <<< "${BENCH_SESSIONS:-1 20 50}"
REUSE_FLAG=(-d)
CONNECTIONS="connection reuse"
if [ "${BENCH_REUSE:-1}" = "0" ]; then
  REUSE_FLAG=()
  CONNECTIONS="one connection per mail"
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

install_postfix() {
  if command -v smtp-source >/dev/null && command -v smtp-sink >/dev/null; then
    return
  fi
  echo "Installing postfix (for smtp-source and smtp-sink only)..."
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends postfix </dev/null >/dev/null
  # No mail system: postfix must not start, now or at the next boot.
  if command -v systemctl >/dev/null; then
    $SUDO systemctl disable postfix >/dev/null 2>&1 || true
  fi
  if $SUDO postfix status >/dev/null 2>&1; then
    $SUDO postfix stop >/dev/null 2>&1 || true
  fi
}

check_no_mail_system() {
  if $SUDO postfix status >/dev/null 2>&1; then
    echo "error: a postfix daemon is running" >&2
    exit 1
  fi
  if ss -ltn 2>/dev/null | awk '{print $4}' | grep -Eq '(^|:)25$'; then
    echo "warning: something listens on port 25 (not started by this script)" >&2
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "error: nothing listens on port $1" >&2
  return 1
}

# Connections the kernel dropped because a listen queue was full; each one
# stalls its client about a second (SYN retransmission).
listen_overflows() {
  awk '/^TcpExt:/ { if (!names) { for (i = 1; i <= NF; i++) col[$i] = i; names = 1 } else print $col["ListenOverflows"] }' \
    /proc/net/netstat
}

# Messages per second of one smtp-source run: sessions, port.
measure() {
  local sessions=$1 port=$2 start end
  start=$(date +%s.%N)
  smtp-source "${REUSE_FLAG[@]}" -s "$sessions" -m "$MESSAGES" -l "$MAIL_BYTES" -f sender@bench.example -t rcpt@bench.example \
    "127.0.0.1:$port" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print(f'{$MESSAGES / ($end - $start):.0f}')"
}

install_postfix
check_no_mail_system

BUILD_DIR="${BENCH_BINARIES:-build/release}"
if [ -z "${BENCH_BINARIES:-}" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j 4 --target zarn zarn_setup >/dev/null
fi

WORK=$(mktemp -d)
SINK_PID=""
ZARN_PID=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$ZARN_PID" ]; then
    wait "$ZARN_PID" 2>/dev/null || true
  fi
  if [ -n "$SINK_PID" ]; then
    kill "$SINK_PID" 2>/dev/null || true
    wait "$SINK_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

SINK_PORT=$(free_port)
SINK_USER=()
if [ "$(id -u)" -eq 0 ]; then
  SINK_USER=(-u nobody)
fi
smtp-sink "${SINK_USER[@]}" -m 256 "127.0.0.1:$SINK_PORT" 256 &
SINK_PID=$!
wait_for_port "$SINK_PORT"

PROXY_PORT=$(free_port)
mkdir -p "$WORK/db" "$WORK/log"
cat > "$WORK/zarn.conf" <<CONF
logging=$WORK/log/
log_level=3
database_location=$WORK/db/
max_smtp_channel=$CHANNELS
use_rbls=0
CONF
if [ "${BENCH_FULL_PIPELINE:-0}" = "1" ]; then
  echo "use_is_routable=0" >> "$WORK/zarn.conf"
fi
"$BUILD_DIR/zarn_setup" "$WORK/db" proxy_hostname=127.0.0.1 "proxy_port=$PROXY_PORT" \
  mta_hostname=127.0.0.1 "mta_port=$SINK_PORT" gray_listing=0 use_spf=0 >/dev/null
mkfifo "$WORK/input"
ZARN_SETTINGS="$WORK/zarn.conf" "$BUILD_DIR/zarn" /console <"$WORK/input" >"$WORK/zarn.out" 2>&1 &
ZARN_PID=$!
exec 4>"$WORK/input"  # the console run lasts while this stays open
wait_for_port "$PROXY_PORT"

echo "10 KB mails, $MESSAGES per run, $CONNECTIONS, $CHANNELS channels"
printf "%-9s %14s %14s %7s %18s\n" sessions "direct msg/s" "proxy msg/s" ratio "listen overflows"
for sessions in "${SESSIONS[@]}"; do
  direct=$(measure "$sessions" "$SINK_PORT")
  before=$(listen_overflows)
  proxied=$(measure "$sessions" "$PROXY_PORT")
  overflows=$(( $(listen_overflows) - before ))
  ratio=$(python3 -c "print(f'{$proxied / $direct:.2f}')")
  printf "%-9s %14s %14s %7s %18s\n" "$sessions" "$direct" "$proxied" "$ratio" "$overflows"
done

exec 4>&-
wait "$ZARN_PID"
ZARN_PID=""
delivered=$(sqlite3 "$WORK/db/zarn.db" "select count(*) from track where status_id = 0;")
others=$(sqlite3 "$WORK/db/zarn.db" "select count(*) from track where status_id <> 0;")
echo "tracked through the proxy: $delivered delivered, $others other"
check_no_mail_system
