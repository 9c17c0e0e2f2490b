# shellcheck shell=bash disable=SC2034
# Shared by the benchmark scripts (sourced, not run): ports on 127.0.0.1,
# Postfix's test programs, and a release build of zarn started on the
# console. Everything stays on 127.0.0.1.

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# smtp-sink drops its rights to this user when started as root.
SINK_USER=()
if [ "$(id -u)" -eq 0 ]; then
  SINK_USER=(-u nobody)
fi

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

# Debian's postfix package, for smtp-source and smtp-sink (and a private
# relay where a script starts one), without configuring a mail system.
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
  # The system's own instance (the default configuration) only.
  if $SUDO postfix status >/dev/null 2>&1; then
    echo "error: a postfix daemon is running" >&2
    exit 1
  fi
  if ss -ltn 2>/dev/null | awk '{print $4}' | grep -Eq '(^|:)25$'; then
    echo "warning: something listens on port 25 (not started by this script)" >&2
  fi
}

# Postfix's smtp-sink on 127.0.0.1 port $1, with its counts ("mesg=" lines)
# written to the file $2 (none kept without it). Sets SINK_PID; every sink
# started here is ended by stop_sinks (and bench_cleanup).
SINK_PIDS=()
start_sink() {
  smtp-sink -c "${SINK_USER[@]}" -m 256 "127.0.0.1:$1" 256 >"${2:-/dev/null}" &
  SINK_PID=$!
  SINK_PIDS+=("$SINK_PID")
  wait_for_port "$1"
}

stop_sinks() {
  local pid
  for pid in "${SINK_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  SINK_PIDS=()
  SINK_PID=""
}

# Ends the zarn of ZARN_PID and waits for it: a console run (start_zarn) by
# the end of its input, a run as a service (start_zarn_service) by SIGTERM.
ZARN_PID=""
ZARN_CONSOLE=0
stop_zarn() {
  if [ -z "$ZARN_PID" ]; then
    return 0
  fi
  if [ "$ZARN_CONSOLE" = 1 ]; then
    exec 4>&-
    ZARN_CONSOLE=0
  else
    kill "$ZARN_PID" 2>/dev/null || true
  fi
  wait "$ZARN_PID" 2>/dev/null || true
  ZARN_PID=""
}

# The scripts' exit trap: zarn and the sinks ended, the folder $WORK removed.
# Each step runs whatever the one before it answered.
bench_cleanup() {
  stop_zarn || true
  stop_sinks || true
  if [ -n "${WORK:-}" ]; then
    rm -rf "$WORK"
  fi
}

# Builds zarn and zarn_setup of the sources in $1 into the folder $2 (a
# release build without tests or benchmarks); shows the log if it fails.
build_zarn() {
  local log
  log=$(mktemp)
  if ! { cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF &&
    cmake --build "$2" -j 3 --target zarn zarn_setup; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Sets BUILD_DIR to the binaries to run: BENCH_BINARIES's, unbuilt (to
# compare two versions), or build/release built from this checkout.
take_binaries() {
  BUILD_DIR="${BENCH_BINARIES:-build/release}"
  if [ -z "${BENCH_BINARIES:-}" ]; then
    build_zarn . "$BUILD_DIR"
  fi
}

# The start of the scripts that time mail beside other work: Postfix's test
# programs, the binaries (take_binaries), a scratch folder WORK removed with
# everything started at exit, and a sink on SINK_PORT counting into
# $WORK/sink.count.
beside_mail_setup() {
  install_postfix
  take_binaries
  WORK=$(mktemp -d)
  trap bench_cleanup EXIT
  SINK_PORT=$(free_port)
  start_sink "$SINK_PORT" "$WORK/sink.count"
}

# The machine's load, printed first and last: only ratios within one run
# count on a shared machine.
print_load() {
  echo "load $1: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}

# Starts zarn from the binaries in $1 with its database, log and settings
# file in the folder $2 (a database already there is kept), taking mail on
# port $3 and relaying to port $4 on 127.0.0.1, with grey listing and SPF
# off; further arguments are added to its settings file as lines. Sets
# ZARN_PID and returns once it takes mail; the console run lasts while
# descriptor 4 stays open.
start_zarn() {
  local binaries=$1 folder=$2 proxy_port=$3 mta_port=$4
  shift 4
  mkdir -p "$folder/db" "$folder/log"
  {
    printf 'logging=%s/log/\nlog_level=3\ndatabase_location=%s/db/\n' "$folder" "$folder"
    if [ "$#" -gt 0 ]; then
      printf '%s\n' "$@"
    fi
  } >"$folder/zarn.conf"
  "$binaries/zarn_setup" "$folder/db" proxy_hostname=127.0.0.1 "proxy_port=$proxy_port" \
    mta_hostname=127.0.0.1 "mta_port=$mta_port" gray_listing=0 use_spf=0 >/dev/null
  mkfifo "$folder/input"
  ZARN_SETTINGS="$folder/zarn.conf" "$binaries/zarn" /console <"$folder/input" >"$folder/zarn.out" 2>&1 &
  ZARN_PID=$!
  exec 4>"$folder/input"
  ZARN_CONSOLE=1
  wait_for_port "$proxy_port"
}

# Starts zarn from the binaries in $1 as a service (in the foreground, so
# that SIGTERM stops it) with its database, log and settings file in the
# folder $2 (a database already there is kept), taking mail on a free port
# and relaying to port $3 on 127.0.0.1, with its pages on another free port,
# the set-up wizard, grey listing and SPF off; further arguments are added
# to its settings file as lines. Sets ZARN_PID, PROXY_PORT, WEB_PORT and
# DATABASE, and returns once it takes mail and pages.
start_zarn_service() {
  local binaries=$1 folder=$2 mta_port=$3
  shift 3
  mkdir -p "$folder/db" "$folder/log"
  PROXY_PORT=$(free_port)
  WEB_PORT=$(free_port)
  DATABASE="$folder/db/zarn.db"
  {
    printf 'logging=%s/log/\nlog_level=3\ndatabase_location=%s/db/\nuse_setup_wizard=0\n' "$folder" "$folder"
    if [ "$#" -gt 0 ]; then
      printf '%s\n' "$@"
    fi
  } >"$folder/zarn.conf"
  "$binaries/zarn_setup" "$folder/db" web_hostname=127.0.0.1 "web_port=$WEB_PORT" proxy_hostname=127.0.0.1 \
    "proxy_port=$PROXY_PORT" mta_hostname=127.0.0.1 "mta_port=$mta_port" gray_listing=0 use_spf=0 >/dev/null
  ZARN_SETTINGS="$folder/zarn.conf" "$binaries/zarn" >"$folder/zarn.out" 2>&1 &
  ZARN_PID=$!
  ZARN_CONSOLE=0
  wait_for_port "$PROXY_PORT"
  wait_for_port "$WEB_PORT"
}
