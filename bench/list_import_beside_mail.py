#!/usr/bin/env python3
"""Drives bench/list_import_beside_mail.sh (see there): black-list imports
through the list page, alone and beside mail flowing through the proxy, the
reply to the final dot with a long list against an empty one, and the
program's memory after many small imports with and without mail. Uses the
mail flow and the browser of page_work_beside_mail.py. Everything stays on
127.0.0.1."""

import argparse
import os
import re
import sqlite3
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_work_beside_mail import Browser, MailFlow  # noqa: E402

LIST_PAGE = "/BlackListing.srv"


def import_values(browser, prefix, count):
    """One import of count new values; (seconds, values stored, status)."""
    content = "".join("%s%d.example\r\n" % (prefix, i) for i in range(count))
    start = time.monotonic()
    status, text = browser.upload(LIST_PAGE, content)
    took = time.monotonic() - start
    found = re.search(r"imported file: (\d+) added", text)
    if not found and os.environ.get("BENCH_DEBUG"):
        print(status, text[:3000])
    return took, int(found.group(1)) if found else -1, status


def listed(database):
    with sqlite3.connect(database, timeout=60) as db:
        return db.execute("select count(*) from black_listing").fetchone()[0]


def empty_list(database):
    """As another program would; the program's copy follows within a second."""
    with sqlite3.connect(database, timeout=60) as db:
        db.execute("delete from black_listing")
    time.sleep(2)


def replies(samples):
    return [s[1] for s in samples]


def median(values):
    return statistics.median(values) if values else 0.0


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def window(flow, seconds):
    start = time.monotonic()
    time.sleep(seconds)
    return flow.between(start, time.monotonic())


def import_run(args):
    browser = Browser(args.web)
    browser.log_in()
    ok = True

    took_alone, stored, status = import_values(browser, "alone", args.values)
    print("import of %d values alone: %d stored in %.1f s (page status %d)" % (args.values, stored, took_alone, status))
    ok &= stored == args.values
    empty_list(args.database)

    flow = MailFlow(args.proxy, args.rate)
    flow.start()
    time.sleep(3)
    empty = replies(window(flow, args.window))

    start = time.monotonic()
    took_beside, stored, status = import_values(browser, "beside", args.values)
    during = replies(flow.between(start, time.monotonic()))
    rows = listed(args.database)
    time.sleep(2)
    full = replies(window(flow, args.window))
    flow.stop()
    codes = sorted(set(s[2] for s in flow.samples))

    ratio = took_beside / took_alone if took_alone else 0
    print("import of %d values beside %.0f mails/s: %d stored (%d rows) in %.1f s, %.2f times alone" %
          (args.values, args.rate, stored, rows, took_beside, ratio))
    print("  reply to the final dot during it: %d mails, median %.4f s, slowest %.4f s" %
          (len(during), median(during), max(during, default=0)))
    print("  with the list empty: %d mails, median %.4f s, slowest %.4f s" %
          (len(empty), median(empty), max(empty, default=0)))
    print("  with %d values listed: %d mails, median %.4f s, slowest %.4f s (median %.2f times the empty list's)" %
          (rows, len(full), median(full), max(full, default=0), median(full) / median(empty) if empty else 0))
    print("  reply codes %s" % codes)
    ok &= stored == args.values and rows == args.values and ratio <= 3 and max(during, default=0) < 1.0
    median_ok = bool(empty) and median(full) <= 1.5 * median(empty)
    print("  %s; median with the long list %s" % ("import within the bounds" if ok else "import OUTSIDE the bounds",
                                                 "within 1.5 times" if median_ok else "OUTSIDE 1.5 times"))
    return 0 if ok and median_ok else 1


def memory_run(args):
    browser = Browser(args.web)
    browser.log_in()
    flow = None
    if args.mail:
        flow = MailFlow(args.proxy, args.rate)
        flow.start()
        time.sleep(3)
    start_rss = rss_kib(args.pid)
    stored = 0
    for number in range(args.imports):
        stored += import_values(browser, "memory%d-" % number, args.values)[1]
    time.sleep(2)
    end_rss = rss_kib(args.pid)
    mails = 0
    if flow:
        flow.stop()
        mails = len(flow.samples)
    print("%d imports of %d values %s: %d stored; RSS %.1f MB before, %.1f MB after%s" %
          (args.imports, args.values, "beside mail" if args.mail else "without mail", stored, start_rss / 1024,
           end_rss / 1024, " (%d mails)" % mails if args.mail else ""))
    print("RSS_KIB %d" % end_rss)
    return 0 if stored == args.imports * args.values else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["import", "memory"])
    parser.add_argument("--proxy", type=int, required=True)
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--pid", type=int, default=0)
    parser.add_argument("--rate", type=float, default=50)
    parser.add_argument("--values", type=int, default=100000)
    parser.add_argument("--window", type=float, default=20)
    parser.add_argument("--imports", type=int, default=10)
    parser.add_argument("--mail", type=int, default=0)
    args = parser.parse_args()
    return import_run(args) if args.mode == "import" else memory_run(args)


if __name__ == "__main__":
    raise SystemExit(main())
