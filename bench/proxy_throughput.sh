#!/usr/bin/env bash
# Messages per second through the gateway's SMTP proxy, against the rate
# straight to the same sink: Postfix's smtp-source sends 10 KB mails with 1,
# 20 and 50 parallel sessions to smtp-sink, once directly and once through
# a release build of zarn relaying to that sink. Each session sends its
# mails over one connection, as a busy relay does (BENCH_REUSE=0: one
# connection per mail). Each measured run follows a warm-up at the same
# session count, and a run through the Postfix peer waits for Postfix to
# deliver its queue before the next one starts. Everything stays on
# 127.0.0.1. Not part of the test run.
#
# The "zarn CPU" column is the gateway process's own processor time per
# mail in ms (user and system). The last column counts the connections the
# kernel dropped meanwhile because a listen queue was full: each one stalls
# its client about a second, and a handful of them dominate the proxied rate.
# At the end each sink's count of received mails is set against what was
# sent and tracked: every mail the proxy accepted must reach its sink once.
#
# With BENCH_POSTFIX_RELAY=1 the same runs also go through a private Postfix
# relay as a peer: Debian's postfix with a throw-away configuration in the
# run's temporary folder, listening on one port of 127.0.0.1 only (no port
# 25, nothing of the system's mail set-up used or changed), relaying to a
# sink of its own, stopped at the end. Its queue is durable as Postfix ships
# (each mail synced before its 250).
#
# Installs Debian's postfix package for the two test programs only, without
# configuring a mail system, and checks that no postfix daemon of the
# system runs or holds port 25 afterwards.
#
#   bench/proxy_throughput.sh            # 2000 mails per run
#   BENCH_MESSAGES=5000 bench/proxy_throughput.sh
#   BENCH_FULL_PIPELINE=1 ...            # judge the loopback client like an outside one
#   BENCH_CHANNELS=8 ...                 # the channel limit (default 64; the program's own default is 8)
#   BENCH_SESSIONS="1 20" ...            # the parallel sessions of each run (default 1, 20 and 50)
#   BENCH_BINARIES=/some/dir ...         # zarn and zarn_setup from there, unbuilt (to compare two versions)
#   BENCH_REUSE=0 ...                    # a new connection for every mail
#   BENCH_POSTFIX_RELAY=1 ...            # a private Postfix relay as a peer
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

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

# Connections the kernel dropped because a listen queue was full; each one
# stalls its client about a second (SYN retransmission).
listen_overflows() {
  awk '/^TcpExt:/ { if (!names) { for (i = 1; i <= NF; i++) col[$i] = i; names = 1 } else print $col["ListenOverflows"] }' \
    /proc/net/netstat
}

# Processor time of a process so far, in clock ticks (user and system).
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Mails a counting sink has received: its last "mesg=" counter.
sink_count() {
  tr '\r' '\n' <"$1" | awk -F'mesg=' 'NF > 1 { n = $2 } END { print n + 0 }'
}

# A private Postfix relay: listens on 127.0.0.1:port only and relays
# everything from 127.0.0.0/8 to the sink at 127.0.0.1:sink_port. Its
# configuration, queue and log live in folder.
start_postfix_relay() {
  local folder=$1 port=$2 sink_port=$3
  mkdir -p "$folder/etc" "$folder/queue" "$folder/data"
  # The postfix user must reach its queue and data folders.
  chmod 711 "$WORK"
  $SUDO chown postfix "$folder/data"
  cat >"$folder/etc/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $folder/queue
data_directory = $folder/data
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = $folder/maillog
maillog_file_prefixes = $folder
myhostname = relay.bench.example
mydomain = bench.example
myorigin = bench.example
mydestination =
local_recipient_maps =
local_transport = error:no local delivery
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relay_domains =
relayhost = [127.0.0.1]:$sink_port
smtpd_relay_restrictions = permit_mynetworks, reject
default_process_limit = 100
smtputf8_enable = no
biff = no
CF
  # Only the services a relay needs; the one listener is the port given.
  cat >"$folder/etc/master.cf" <<CF
127.0.0.1:$port inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CF
  $SUDO postfix -c "$folder/etc" start >/dev/null 2>&1
  wait_for_port "$port"
}

# Stops the private relay and waits (at most ten seconds) until it is gone.
stop_postfix_relay() {
  $SUDO postfix -c "$1/etc" stop >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do
    if ! $SUDO postfix -c "$1/etc" status >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "warning: the private Postfix relay did not stop" >&2
}

# Waits up to a minute for a sink to have received count mails.
wait_for_sink() {
  for _ in $(seq 1 600); do
    if [ "$(sink_count "$1")" -ge "$2" ]; then
      return 0
    fi
    sleep 0.1
  done
}

# Each measured run follows a warm-up of a tenth of its mails at the same
# session count (sessions, port): the sessions' threads, the peers'
# connections and the caches are then at their working size, as on a relay
# that runs for long.
warm_count() {
  echo "$((MESSAGES / 10 > $1 ? MESSAGES / 10 : $1))"
}

warm_up() {
  smtp-source "${REUSE_FLAG[@]}" -s "$1" -m "$(warm_count "$1")" -l "$MAIL_BYTES" \
    -f sender@bench.example -t rcpt@bench.example "127.0.0.1:$2" >/dev/null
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

take_binaries

WORK=$(mktemp -d)
POSTFIX_DIR=""
cleanup() {
  stop_zarn
  if [ -n "$POSTFIX_DIR" ]; then
    stop_postfix_relay "$POSTFIX_DIR"
  fi
  bench_cleanup
}
trap cleanup EXIT

# One sink for the direct runs, one behind the proxy, one behind Postfix,
# so each count belongs to one road.
SINK_PORT=$(free_port)
start_sink "$SINK_PORT" "$WORK/direct.count"
ZARN_SINK_PORT=$(free_port)
start_sink "$ZARN_SINK_PORT" "$WORK/zarn.count"
if [ "${BENCH_POSTFIX_RELAY:-0}" = "1" ]; then
  POSTFIX_SINK_PORT=$(free_port)
  start_sink "$POSTFIX_SINK_PORT" "$WORK/postfix.count"
    POSTFIX_PORT=$(free_port)
  POSTFIX_DIR="$WORK/postfix"
  start_postfix_relay "$POSTFIX_DIR" "$POSTFIX_PORT" "$POSTFIX_SINK_PORT"
fi

PROXY_PORT=$(free_port)
ZARN_SETTINGS_LINES=("max_smtp_channel=$CHANNELS" "use_rbls=0")
if [ "${BENCH_FULL_PIPELINE:-0}" = "1" ]; then
  ZARN_SETTINGS_LINES+=("use_is_routable=0")
fi
start_zarn "$BUILD_DIR" "$WORK" "$PROXY_PORT" "$ZARN_SINK_PORT" "${ZARN_SETTINGS_LINES[@]}"

TICKS=$(getconf CLK_TCK)
echo "10 KB mails, $MESSAGES per run, $CONNECTIONS, $CHANNELS channels"
HEADER=(sessions "direct msg/s" "proxy msg/s" ratio "zarn CPU ms/mail" "listen overflows")
FORMAT="%-9s %13s %12s %6s %17s %17s"
if [ -n "$POSTFIX_DIR" ]; then
  HEADER+=("postfix msg/s" "proxy/postfix")
  FORMAT+=" %14s %14s"
fi
# shellcheck disable=SC2059
printf "$FORMAT\n" "${HEADER[@]}"
sent=0
for sessions in "${SESSIONS[@]}"; do
  warm_up "$sessions" "$SINK_PORT"
  direct=$(measure "$sessions" "$SINK_PORT")
  warm_up "$sessions" "$PROXY_PORT"
  before=$(listen_overflows)
  ticks=$(cpu_ticks "$ZARN_PID")
  proxied=$(measure "$sessions" "$PROXY_PORT")
  cpu=$(python3 -c "print(f'{($(cpu_ticks "$ZARN_PID") - $ticks) * 1000 / $TICKS / $MESSAGES:.3f}')")
  overflows=$(( $(listen_overflows) - before ))
  ratio=$(python3 -c "print(f'{$proxied / $direct:.2f}')")
  row=("$sessions" "$direct" "$proxied" "$ratio" "$cpu" "$overflows")
  if [ -n "$POSTFIX_DIR" ]; then
    warm_up "$sessions" "$POSTFIX_PORT"
    relayed=$(measure "$sessions" "$POSTFIX_PORT")
    row+=("$relayed" "$(python3 -c "print(f'{$proxied / $relayed:.2f}')")")
  fi
  # shellcheck disable=SC2059
  printf "$FORMAT\n" "${row[@]}"
  sent=$((sent + MESSAGES + $(warm_count "$sessions")))
  if [ -n "$POSTFIX_DIR" ]; then
    # Postfix delivers from its queue after it answered: the next runs
    # start once it is done, so they do not share the machine with it.
    wait_for_sink "$WORK/postfix.count" "$sent"
  fi
done

stop_zarn
delivered=$(sqlite3 "$WORK/db/zarn.db" "select count(*) from track where status_id = 0;")
others=$(sqlite3 "$WORK/db/zarn.db" "select count(*) from track where status_id <> 0;")
echo "through the proxy: $sent sent, $delivered tracked delivered, $others other, $(sink_count "$WORK/zarn.count") at its sink"
if [ -n "$POSTFIX_DIR" ]; then
  wait_for_sink "$WORK/postfix.count" "$sent"
  echo "through Postfix: $sent sent, $(sink_count "$WORK/postfix.count") at its sink"
  stop_postfix_relay "$POSTFIX_DIR"
  POSTFIX_DIR=""
fi
check_no_mail_system
