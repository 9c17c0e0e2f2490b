#!/usr/bin/env python3
"""Drives one run of bench/web_memory.sh (see there) against a running zarn:
posts at once from one address, or one administrator import, while the
program's resident memory is watched. Prints one line of key=value figures.
Everything stays on 127.0.0.1."""

import argparse
import re
import socket
import sqlite3
import sys
import threading
import time

BOUNDARY = "----benchboundary"
# Seen as one outside client (the settings play 127.0.0.1 as one); the
# login and the page asked beside the posts come from another address.
ATTACKER = "127.0.0.1"
BYSTANDER = "127.0.0.2"
LIST_PAGE = "/BlackListing.srv"
MIB = 1024 * 1024


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise SystemExit("error: no %s for process %d" % (field, pid))


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as refs:
        refs.write("5")


def read_answer(sock):
    """The status and body of one answer; the connection is left open."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer's head")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while length is None or len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, body.decode("utf-8", "replace"), head.decode("latin-1")


def connect(port, source):
    sock = socket.create_connection(("127.0.0.1", port), timeout=600, source_address=(source, 0))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


class Browser:
    """A client with the session cookie and token of the last answer."""

    def __init__(self, port, source):
        self.port = port
        self.source = source
        self.session = ""
        self.token = ""

    def exchange(self, method, path, body=b"", content_type="application/x-www-form-urlencoded"):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" % (method, path)
        if self.session:
            head += "Cookie: sessionid=%s\r\n" % self.session
        if body:
            head += "Content-Type: %s\r\nContent-Length: %d\r\n" % (content_type, len(body))
        with connect(self.port, self.source) as sock:
            sock.sendall(head.encode() + b"\r\n" + body)
            status, text, answer_head = read_answer(sock)
        found = re.search(r"sessionid=([0-9a-fA-F]+)", answer_head)
        if found:
            self.session = found.group(1)
        found = re.search(r'name="token" value="([0-9A-Za-z-]+)"', text) or re.search(r"token=([0-9A-Za-z-]+)", text)
        if found:
            self.token = found.group(1)
        return status, text

    def log_in(self, user, password, path="/Quarantined.srv"):
        self.exchange("GET", path)
        body = "userid=%s&password=%s&token=%s" % (user, password, self.token)
        status, text = self.exchange("POST", path, body.encode())
        return status == 200 and 'name="userid"' not in text

    def upload(self, path, content):
        body = (("--%s\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"list.xml\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY).encode() + content +
                ("\r\n--%s--\r\n" % BOUNDARY).encode())
        return self.exchange("POST", path + "?token=" + self.token, body, "multipart/form-data; boundary=" + BOUNDARY)


def body_bound(port, source, session):
    """The largest body the program takes from this client: read from its
    413 to a client that asks first."""
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 2000000000\r\nExpect: 100-continue\r\n" % LIST_PAGE)
    if session:
        head += "Cookie: sessionid=%s\r\n" % session
    with connect(port, source) as sock:
        sock.sendall(head.encode() + b"\r\n")
        status, text, _ = read_answer(sock)
    found = re.search(r"larger than (\d+) bytes", text)
    if status != 413 or not found:
        raise SystemExit("error: no bound in the answer (%d: %s)" % (status, text[:300]))
    return int(found.group(1))


class Bystander(threading.Thread):
    """Logs in and asks for a page again and again from another address;
    counts the rounds and the rounds that failed."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.running = True
        self.rounds = 0
        self.failed = 0

    def round(self):
        browser = Browser(self.port, BYSTANDER)
        try:
            ok = browser.log_in("admin", "quinzelt") and browser.exchange("GET", "/Main.srv")[0] == 200
        except OSError:
            ok = False
        return ok

    def run(self):
        while self.running:
            self.rounds += 1
            if not self.round():
                self.failed += 1


def posts(args):
    browser = Browser(args.web, ATTACKER)
    who = "logged-out"
    if args.user:
        if not browser.log_in(args.user, args.password):
            raise SystemExit("error: the mail user's login failed")
        who = "mail user"
    bound = body_bound(args.web, ATTACKER, browser.session)
    prefix = "NewAddress="
    suffix = "&token=" + browser.token if browser.token else ""
    body = (prefix + "a" * (bound - len(prefix) - len(suffix)) + suffix).encode()
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n" % (LIST_PAGE, len(body)))
    if browser.session:
        head += "Cookie: sessionid=%s\r\n" % browser.session
    request = head.encode() + b"\r\n" + body

    for round_ in range(1, args.rounds + 1):
        posts_round(args, request, len(body), bound, who, round_)
    return 0


def posts_round(args, request, size, bound, who, round_):
    """One round of the posts at once: the peak above the start against the
    bodies, the memory args.settle seconds after the last answer, and the
    logins and pages of another address meanwhile and after."""
    start_kb = status_kb(args.pid, "VmRSS")
    reset_peak(args.pid)
    statuses = []
    lock = threading.Lock()
    barrier = threading.Barrier(args.clients)

    def post():
        status = 0
        try:
            with connect(args.web, ATTACKER) as sock:
                barrier.wait()
                sock.sendall(request)
                status = read_answer(sock)[0]
        except (OSError, ConnectionError, threading.BrokenBarrierError):
            pass
        with lock:
            statuses.append(status)

    bystander = Bystander(args.web)
    bystander.start()
    threads = [threading.Thread(target=post) for _ in range(args.clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    bystander.running = False
    bystander.join()
    peak_kb = status_kb(args.pid, "VmHWM")
    time.sleep(args.settle)
    after_kb = status_kb(args.pid, "VmRSS")
    after_ok = Bystander(args.web).round()
    bodies = size * args.clients
    answered = sum(1 for status in statuses if status == 200)
    print("%s, %s, round %d: %d posts of %d bytes (bound %d): answered=%d/%d start=%.1fMiB peak=+%.1fMiB (%.2fx the "
          "bodies, %.1f MiB) after %gs=+%.1fMiB; beside: %d logins and pages, %d failed; after: %s" %
          (args.label, who, round_, args.clients, size, bound, answered, args.clients, start_kb / 1024,
           (peak_kb - start_kb) / 1024, (peak_kb - start_kb) * 1024 / bodies, bodies / MIB, args.settle,
           (after_kb - start_kb) / 1024, bystander.rounds, bystander.failed, "answered" if after_ok else "FAILED"),
          flush=True)


def export_item(index):
    return (b"  <zarn::Filter>\r\n    <zarn::ID>%d</zarn::ID>\r\n    <zarn::Value>sender%08d@import.example"
            b"</zarn::Value>\r\n  </zarn::Filter>\r\n" % (index + 1, index))


def export_file(count):
    """An export file of the black list with count values, as the program
    writes one."""
    return b"<zarn::BlackListing>\r\n" + b"".join(export_item(i) for i in range(count)) + b"</zarn::BlackListing>\r\n"


def stored(database):
    with sqlite3.connect(database, timeout=600) as db:
        return db.execute("select count(*) from black_listing where value like '%@import.example'").fetchone()[0]


def upload(args):
    # Items of the ids most of the file has.
    count = args.size * MIB // len(export_item(10 ** 6))
    content = export_file(count)
    browser = Browser(args.web, BYSTANDER)
    if not browser.log_in("admin", "quinzelt"):
        raise SystemExit("error: the administrator's login failed")
    start_kb = status_kb(args.pid, "VmRSS")
    reset_peak(args.pid)
    began = time.monotonic()
    status, text = browser.upload(LIST_PAGE, content)
    took = time.monotonic() - began
    peak_kb = status_kb(args.pid, "VmHWM")
    time.sleep(args.settle)
    after_kb = status_kb(args.pid, "VmRSS")
    found = re.search(r"imported file: (\d+) added", text)
    print("%s, import: %.1f MiB, %d values: status=%d added=%s stored=%d in %.1fs start=%.1fMiB peak=+%.1fMiB "
          "(%.2fx the file) after %gs=+%.1fMiB" %
          (args.label, len(content) / MIB, count, status, found.group(1) if found else "?", stored(args.database), took,
           start_kb / 1024, (peak_kb - start_kb) / 1024, (peak_kb - start_kb) * 1024 / len(content), args.settle,
           (after_kb - start_kb) / 1024))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["posts", "import"])
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--database", default="")
    parser.add_argument("--label", default="", help="names the build in the output")
    parser.add_argument("--clients", type=int, default=25)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--size", type=int, default=200, help="MiB of the import")
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=2, help="rounds of the posts, the first on a fresh program")
    args = parser.parse_args()
    return posts(args) if args.case == "posts" else upload(args)


if __name__ == "__main__":
    sys.exit(main())
