#!/usr/bin/env python3
"""Drives one run of bench/filter_rules_beside_mail.sh (see there): writes
the custom black subject rules as another program would, waits until the
program uses them (a mail whose subject holds the last rule is refused), then
times the reply to the final dot of mail flowing through the proxy, whose
subjects hold none of them. Uses the mail flow of page_work_beside_mail.py.
Everything stays on 127.0.0.1."""

import argparse
import os
import socket
import sqlite3
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_work_beside_mail import MailFlow  # noqa: E402

WAIT_FOR_RULES = 600


def write_rules(database, count):
    with sqlite3.connect(database, timeout=60) as db:
        db.execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                   "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
                   "select 4, 1, 'rule ' || i, 'cheap offer ' || i || ' today' from n", (count,))


def reply_to(port, subject):
    """The reply code to the final dot of one mail with that subject."""
    with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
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
        command("MAIL FROM:<probe@bench.example>")
        command("RCPT TO:<rcpt@local.example>")
        if command("DATA") != 354:
            return 0
        sock.sendall(("From: probe@bench.example\r\nTo: rcpt@local.example\r\nSubject: %s\r\n\r\nprobe\r\n.\r\n"
                      % subject).encode())
        code = reply()
        command("QUIT")
        return code


def wait_for_rules(port, count):
    """Until a mail the last rule matches is refused; the seconds it took."""
    start = time.monotonic()
    while time.monotonic() - start < WAIT_FOR_RULES:
        if reply_to(port, "a cheap offer %d today" % count) == 554:
            return time.monotonic() - start
        time.sleep(0.5)
    raise SystemExit("error: the program did not use the rules within %d s" % WAIT_FOR_RULES)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy", type=int, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--rules", type=int, required=True)
    parser.add_argument("--rate", type=float, default=50)
    parser.add_argument("--window", type=float, default=20)
    args = parser.parse_args()

    waited = 0.0
    if args.rules:
        write_rules(args.database, args.rules)
        waited = wait_for_rules(args.proxy, args.rules)
    flow = MailFlow(args.proxy, args.rate)
    flow.start()
    time.sleep(3)
    start = time.monotonic()
    time.sleep(args.window)
    samples = flow.between(start, time.monotonic())
    flow.stop()
    replies = sorted(s[1] for s in samples)
    codes = sorted(set(s[2] for s in samples))
    median = statistics.median(replies) if replies else 0.0
    p90 = replies[int(len(replies) * 0.9)] if replies else 0.0
    print("%7d rules (in use %.1f s after sqlite3's commit): %d mails, median %.4f s, 90%% %.4f s, slowest %.4f s, "
          "RSS %.0f MB, reply codes %s" % (args.rules, waited, len(replies), median, p90, replies[-1] if replies else 0,
                                          rss_kib(args.pid) / 1024, codes))
    print("MEDIAN %d %.6f" % (args.rules, median))
    return 0 if replies and codes == [250] else 1


if __name__ == "__main__":
    raise SystemExit(main())
