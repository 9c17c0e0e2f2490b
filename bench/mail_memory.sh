#!/usr/bin/env bash
# Memory per mail: the peak resident size of a release build of zarn while
# it takes in, judges and delivers one large mail (100 MB by default),
# above its resident size when idle, as a multiple of the mail's size. The
# client and the MTA are small Python peers on 127.0.0.1; the client is
# judged like an outside one (the whole filter pipeline runs). Not part of
# the test run.
#
#   bench/mail_memory.sh
#   BENCH_MAIL_MB=50 bench/mail_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/common.sh
. bench/common.sh

MAIL_MB="${BENCH_MAIL_MB:-100}"
BUILD_DIR=build/release
build_zarn . "$BUILD_DIR"

WORK=$(mktemp -d)
PEERS_PID=""
ZARN_PID=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$ZARN_PID" ]; then
    wait "$ZARN_PID" 2>/dev/null || true
  fi
  if [ -n "$PEERS_PID" ]; then
    kill "$PEERS_PID" 2>/dev/null || true
    wait "$PEERS_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# kB of one field of /proc/<pid>/status.
status_kb() {
  awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"
}

cat > "$WORK/mta.py" <<'PY'
# A stand-in MTA: greets, accepts every command and every mail.
import socketserver, sys

class Session(socketserver.StreamRequestHandler):
    def handle(self):
        # The gateway keeps its connection after the mail and may drop it
        # at its stop without QUIT.
        try:
            self.converse()
        except ConnectionResetError:
            pass

    def converse(self):
        self.wfile.write(b"220 sink.test ESMTP\r\n")
        in_data = False
        for line in self.rfile:
            if in_data:
                if line in (b".\r\n", b".\n"):
                    in_data = False
                    self.wfile.write(b"250 2.0.0 Ok: queued\r\n")
                continue
            verb = line[:4].upper()
            if verb == b"DATA":
                in_data = True
                self.wfile.write(b"354 go ahead\r\n")
            elif verb == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"250 ok\r\n")

class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

Server(("127.0.0.1", int(sys.argv[1])), Session).serve_forever()
PY

cat > "$WORK/client.py" <<'PY'
# Sends one mail of the given size in MB; prints the final reply.
import socket, sys

port, megabytes = int(sys.argv[1]), int(sys.argv[2])
connection = socket.create_connection(("127.0.0.1", port))
replies = connection.makefile("rb")

def reply():
    while True:
        line = replies.readline()
        if line[3:4] != b"-":
            return line.decode().strip()

def command(text):
    connection.sendall(text.encode() + b"\r\n")
    return reply()

reply()
command("EHLO client.example")
command("MAIL FROM:<sender@client.example>")
command("RCPT TO:<rcpt@bench.example>")
command("DATA")
connection.sendall(b"From: sender@client.example\r\nSubject: large mail\r\n\r\n")
line = b"A line of a large mail, with words that repeat as mail text tends to do...\r\n"
chunk = line * (1048576 // len(line))
for _ in range(megabytes):
    connection.sendall(chunk)
print(command("."))
command("QUIT")
PY

MTA_PORT=$(free_port)
python3 "$WORK/mta.py" "$MTA_PORT" &
PEERS_PID=$!
wait_for_port "$MTA_PORT"

PROXY_PORT=$(free_port)
start_zarn "$BUILD_DIR" "$WORK" "$PROXY_PORT" "$MTA_PORT" use_is_routable=0

# A small mail first, so the threads and caches a mail needs exist.
python3 "$WORK/client.py" "$PROXY_PORT" 1 >/dev/null
idle=$(status_kb "$ZARN_PID" VmRSS)
reply=$(python3 "$WORK/client.py" "$PROXY_PORT" "$MAIL_MB")
peak=$(status_kb "$ZARN_PID" VmHWM)

echo "one ${MAIL_MB} MB mail: reply \"$reply\""
python3 -c "
idle, peak, mail = $idle, $peak, $MAIL_MB * 1048576 / 1024
print(f'idle {idle / 1024:.0f} MB, peak {peak / 1024:.0f} MB, peak above idle {(peak - idle) / 1024:.0f} MB'
      f' = {(peak - idle) / mail:.2f} x the mail')"
