#!/usr/bin/env python3
"""Drives one run of bench/page_work_beside_mail.sh (see there): mail at a
steady rate through the proxy, timed from the final dot to its reply, while
a page does long work (a list import or a Bayesian corpus batch), which is
also timed alone. Everything stays on 127.0.0.1."""

import argparse
import http.client
import os
import re
import signal
import socket
import sqlite3
import threading
import time

SESSIONS = 10
BOUNDARY = "----benchboundary"


class MailFlow:
    """SESSIONS sessions, each sending one mail after another on its own
    connection, together at the given rate; records (time of the dot,
    seconds to the reply, reply code)."""

    def __init__(self, port, rate):
        self.port = port
        self.interval = SESSIONS / rate
        self.samples = []
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self.session, args=(i,), daemon=True) for i in range(SESSIONS)]

    def start(self):
        for i, thread in enumerate(self.threads):
            thread.start()
            time.sleep(self.interval / SESSIONS)

    def stop(self):
        self.running = False
        for thread in self.threads:
            thread.join(timeout=60)

    def session(self, index):
        while self.running:
            try:
                self.send_mails(index)
            except OSError:
                time.sleep(0.2)

    def send_mails(self, index):
        with socket.create_connection(("127.0.0.1", self.port), timeout=120) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            reader = sock.makefile("rb")

            def reply():
                while True:
                    line = reader.readline()
                    if not line:
                        raise OSError("closed")
                    if line[3:4] != b"-":
                        return int(line[:3])

            def command(text):
                sock.sendall(text.encode() + b"\r\n")
                return reply()

            reply()
            command("EHLO bench.example")
            number = 0
            next_at = time.monotonic()
            while self.running:
                number += 1
                command("MAIL FROM:<sender%d@bench.example>" % index)
                command("RCPT TO:<rcpt@local.example>")
                if command("DATA") != 354:
                    command("RSET")
                    continue
                body = ("From: sender%d@bench.example\r\nTo: rcpt@local.example\r\nSubject: bench %d %d\r\n\r\n"
                        % (index, index, number)) + ("a line of the mail's text\r\n" * 40)
                sock.sendall(body.encode())
                dot = time.monotonic()
                sock.sendall(b".\r\n")
                code = reply()
                done = time.monotonic()
                with self.lock:
                    self.samples.append((dot, done - dot, code))
                next_at += self.interval
                time.sleep(max(0.0, next_at - time.monotonic()))

    def between(self, start, end):
        """The mails whose wait for the reply overlapped [start, end)."""
        with self.lock:
            return [s for s in self.samples if s[0] < end and s[0] + s[1] >= start]


class Browser:
    def __init__(self, port):
        self.port = port
        self.session = ""
        self.token = ""

    def exchange(self, method, path, body=b"", content_type="application/x-www-form-urlencoded"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        headers = {"Content-Type": content_type}
        if self.session:
            headers["Cookie"] = "sessionid=" + self.session
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        text = answer.read().decode("utf-8", "replace")
        cookie = answer.getheader("Set-Cookie") or ""
        found = re.search(r"sessionid=([0-9a-fA-F]+)", cookie)
        if found:
            self.session = found.group(1)
        found = re.search(r'name="token" value="([0-9A-Za-z-]+)"', text) or re.search(r"token=([0-9A-Za-z-]+)", text)
        if found:
            self.token = found.group(1)
        connection.close()
        return answer.status, text

    def log_in(self):
        self.exchange("GET", "/Quarantined.srv")
        body = "userid=admin&password=quinzelt"
        if self.token:
            body += "&token=" + self.token
        status, text = self.exchange("POST", "/Quarantined.srv", body.encode())
        if status != 200 or 'name="userid"' in text:
            found = re.search(r'class="feedback[^>]*>([^<]*)', text)
            raise SystemExit("error: the administrator's login failed (%d: %s)" %
                             (status, found.group(1) if found else text[:300]))

    def upload(self, path, content):
        body = ("--%s\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"list.txt\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n%s\r\n--%s--\r\n" % (BOUNDARY, content, BOUNDARY))
        return self.exchange("POST", path + "?token=" + self.token, body.encode(),
                             "multipart/form-data; boundary=" + BOUNDARY)

    def post(self, path, form):
        return self.exchange("POST", path, (form + "&token=" + self.token).encode())


def import_values(browser, prefix, count):
    content = "".join("%s%d.example\r\n" % (prefix, i) for i in range(count))
    start = time.monotonic()
    status, text = browser.upload("/WhiteListing.srv", content)
    took = time.monotonic() - start
    found = re.search(r"imported file: (\d+) added", text)
    if not found and os.environ.get("BENCH_DEBUG"):
        print(status, text[:3000])
    return took, int(found.group(1)) if found else -1, status


def seed_corpus(database, count):
    with sqlite3.connect(database, timeout=60) as db:
        db.execute("delete from bayesian")
        db.executemany("insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam) "
                       "values (?, 'a@bench.example', ?, 'body', 0)",
                       [(i, "corpus-%d" % i) for i in range(1, count + 1)])


def mark_corpus(browser, database, count, spam):
    form = "&".join("k=%d&c=1&s=%d" % (i, spam) for i in range(1, count + 1))
    start = time.monotonic()
    status, text = browser.post("/Bayesian.srv", form)
    took = time.monotonic() - start
    with sqlite3.connect(database, timeout=60) as db:
        marked = db.execute("select count(*) from bayesian where spam = ?", (spam,)).fetchone()[0]
    return took, marked, status


def slowest(samples):
    return max((s[1] for s in samples), default=0.0)


def report_beside(name, flow, before_start, before_end, work_start, work_end, took_alone, took_beside, stored, wanted):
    before = flow.between(before_start, before_end)
    during = flow.between(work_start, work_end)
    worst_before = slowest(before)
    worst_during = slowest(during)
    codes = sorted(set(s[2] for s in before + during))
    print("%s: %d stored of %d; %.1f s alone, %.1f s beside mail (%.2f times)" %
          (name, stored, wanted, took_alone, took_beside, took_beside / took_alone if took_alone else 0))
    print("  dot-to-reply before: %d mails, slowest %.3f s; during: %d mails, slowest %.3f s (%.1f times); "
          "reply codes %s" % (len(before), worst_before, len(during), worst_during,
                              worst_during / worst_before if worst_before else 0, codes))
    ok = (stored == wanted and worst_during < 1.0 and worst_during <= 5 * worst_before and
          took_beside <= 3 * took_alone)
    print("  %s" % ("within the bounds" if ok else "OUTSIDE the bounds"))
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy", type=int, required=True)
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--rate", type=float, default=50)
    parser.add_argument("--values", type=int, default=10000)
    parser.add_argument("--marks", type=int, default=5000)
    parser.add_argument("--stop-pid", type=int, default=0, help="send SIGTERM to it during a last import")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--stop-values", type=int, default=100000)
    parser.add_argument("--stop-after", type=float, default=0.5)
    args = parser.parse_args()

    browser = Browser(args.web)
    browser.log_in()
    all_ok = True

    # Alone first, with no mail flowing.
    import_alone, stored, _ = import_values(browser, "alone", args.values)
    print("import alone: %d stored of %d in %.1f s" % (stored, args.values, import_alone))
    seed_corpus(args.database, args.marks)
    marks_alone, marked, _ = mark_corpus(browser, args.database, args.marks, 1)
    print("corpus batch alone: %d marked of %d in %.1f s" % (marked, args.marks, marks_alone))

    flow = MailFlow(args.proxy, args.rate)
    flow.start()
    time.sleep(3)
    before_start = time.monotonic()
    time.sleep(15)
    before_end = time.monotonic()
    # Several in a row, so that enough mails meet them: the figures are per
    # piece of work (the slowest), the window is all of them.
    took, stored = 0.0, 0
    for round_number in range(args.rounds):
        took_one, stored_one, _ = import_values(browser, "beside%d-" % round_number, args.values)
        took, stored = max(took, took_one), min(stored, stored_one) if round_number else stored_one
    work_end = time.monotonic()
    all_ok &= report_beside("import beside mail (slowest of %d)" % args.rounds, flow, before_start, before_end,
                            before_end, work_end, import_alone, took, stored, args.values)

    before_start = time.monotonic()
    time.sleep(10)
    before_end = time.monotonic()
    took, marked = 0.0, 0
    for round_number in range(args.rounds):
        took_one, marked_one, _ = mark_corpus(browser, args.database, args.marks, round_number % 2)
        took, marked = max(took, took_one), min(marked, marked_one) if round_number else marked_one
    work_end = time.monotonic()
    all_ok &= report_beside("corpus batch beside mail (slowest of %d)" % args.rounds, flow, before_start,
                            before_end, before_end, work_end, marks_alone, took, marked, args.marks)

    if args.stop_pid:
        result = {}

        def stopped_import():
            try:
                result["import"] = import_values(browser, "stopped", args.stop_values)
            except (OSError, http.client.HTTPException) as error:
                result["import"] = ("no answer: %s" % error,)

        worker = threading.Thread(target=stopped_import, daemon=True)
        worker.start()
        time.sleep(args.stop_after)
        stop_at = time.monotonic()
        os.kill(args.stop_pid, signal.SIGTERM)
        flow.running = False
        while os.path.exists("/proc/%d" % args.stop_pid) and time.monotonic() - stop_at < 120:
            try:
                with open("/proc/%d/stat" % args.stop_pid) as stat:
                    if stat.read().split()[2] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.05)
        ended = time.monotonic() - stop_at
        worker.join(timeout=30)
        print("stop %.1f s into an import: the program ended %.1f s after SIGTERM; the page answered: %s" %
              (args.stop_after, ended, result.get("import", "nothing")))
        all_ok &= ended < 10
    flow.stop()
    return 0 if all_ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
