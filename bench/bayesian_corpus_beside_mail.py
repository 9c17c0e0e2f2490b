#!/usr/bin/env python3
"""Drives one run of bench/bayesian_corpus_beside_mail.sh (see there): mail
at a steady rate through the proxy, timed from the final dot to its reply,
while the administrator views the Bayesian corpus page and retrains the
filter (switches it off and on), at a small corpus and then at a large one
written by sqlite3. Everything stays on 127.0.0.1."""

import argparse
import os
import random
import re
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_work_beside_mail import Browser, MailFlow, slowest  # noqa: E402

WORDS = ["w%05d" % i for i in range(20000)]


def seed_corpus(database, count):
    """count mails, alternately spam and good, each about 1 KB of words."""
    rng = random.Random(count)
    with sqlite3.connect(database, timeout=600) as db:
        db.execute("delete from bayesian")
        batch = []
        for i in range(1, count + 1):
            subject = "corpus mail %d" % i
            text = " ".join(rng.choice(WORDS) for _ in range(150))
            body = "Subject: %s\r\nTo: <rcpt@local.example>\r\n\r\n%s\r\n" % (subject, text)
            batch.append((i, "sender%d@bench.example" % i, subject, body, i % 2, "<rcpt@local.example>"))
            if len(batch) == 5000:
                db.executemany("insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, "
                               "email_to) values (?, ?, ?, ?, ?, ?)", batch)
                batch = []
        if batch:
            db.executemany("insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, "
                           "email_to) values (?, ?, ?, ?, ?, ?)", batch)


def memory(pid):
    """(resident MB, peak resident MB since the last reset)."""
    with open("/proc/%d/status" % pid) as status:
        fields = dict(line.split(":", 1) for line in status if ":" in line)
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024


def reset_peak(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as refs:
            refs.write("5")
    except OSError:
        pass


def switch(browser, on):
    # The page sends the state it shows; the filter gets the other one.
    status, text = browser.exchange("GET", "/Bayesian.srv?BayesianActive=%d&token=%s" % (0 if on else 1,
                                                                                         browser.token))
    return status


def phase(flow, pid, work):
    reset_peak(pid)
    start = time.monotonic()
    result = work()
    end = time.monotonic()
    rss, peak = memory(pid)
    return result, end - start, slowest(flow.between(start, end)), len(flow.between(start, end)), rss, peak


def run_size(browser, flow, database, pid, rows, views, retrains):
    seed_corpus(database, rows)
    switch(browser, False)
    switch(browser, True)
    time.sleep(1)
    start = time.monotonic()
    time.sleep(8)
    quiet = slowest(flow.between(start, time.monotonic()))

    def view_pages():
        sizes, times = [], []
        for _ in range(views):
            began = time.monotonic()
            status, text = browser.exchange("GET", "/Bayesian.srv")
            times.append(time.monotonic() - began)
            sizes.append(len(text.encode()))
            if "%d mails:" % rows not in text:
                print("  unexpected page (status %d)" % status)
        return max(sizes), max(times)

    def retrain():
        times = []
        for _ in range(retrains):
            switch(browser, False)
            began = time.monotonic()
            switch(browser, True)
            times.append(time.monotonic() - began)
        return max(times)

    (size, view_time), _, view_worst, view_mails, view_rss, view_peak = phase(flow, pid, view_pages)
    train_time, _, train_worst, train_mails, train_rss, train_peak = phase(flow, pid, retrain)
    print("corpus of %d mails: slowest reply with no page work %.3f s" % (rows, quiet))
    print("  %d page views: answer %d bytes, slowest view %.3f s; slowest reply %.3f s of %d mails; "
          "resident %.0f MB, peak %.0f MB" % (views, size, view_time, view_worst, view_mails, view_rss, view_peak))
    print("  %d retrains: slowest %.3f s; slowest reply %.3f s of %d mails; resident %.0f MB, peak %.0f MB" %
          (retrains, train_time, train_worst, train_mails, train_rss, train_peak))
    return quiet, view_worst, train_worst, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy", type=int, required=True)
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--rate", type=float, default=50)
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=100000)
    parser.add_argument("--views", type=int, default=10)
    parser.add_argument("--retrains", type=int, default=3)
    args = parser.parse_args()
    browser = Browser(args.web)
    browser.log_in()
    browser.exchange("GET", "/Bayesian.srv")
    flow = MailFlow(args.proxy, args.rate)
    flow.start()
    time.sleep(3)
    small = run_size(browser, flow, args.database, args.pid, args.small, args.views, args.retrains)
    large = run_size(browser, flow, args.database, args.pid, args.large, args.views, args.retrains)
    flow.stop()
    # Beside its small control: the large corpus's page work keeps the
    # slowest reply within twice the small one's, and the page's size.
    bound = 2 * max(small[1], small[2])
    ok = large[1] <= bound and large[2] <= bound and large[3] <= 1.1 * small[3]
    print("%s (slowest reply at the large corpus %.3f s against a bound of %.3f s)" %
          ("within the bounds" if ok else "OUTSIDE the bounds", max(large[1], large[2]), bound))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
