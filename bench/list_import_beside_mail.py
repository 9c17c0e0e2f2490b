#!/usr/bin/env python3
"""Drives bench/list_import_beside_mail.sh (see there): black-list imports
through the list page into a list of a given length, alone and beside mail
flowing through the proxy, the reply to the final dot with the longer list
against the list before the import, and the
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


def fill_list(database, count):
    """The list holds count values of its own and nothing else, written as
    another program would; the program's copy follows within a second."""
    with sqlite3.connect(database, timeout=60) as db:
        db.execute("delete from black_listing")
        if count > 0:
            db.execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < ?) "
                       "insert into black_listing (group_id, value) select 9, 'listed' || i || '@bulk.example' "
                       "from n", (count,))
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
    into = "into a list of %d values" % args.listed if args.listed else "into an empty list"

    fill_list(args.database, args.listed)
    took_alone, stored, status = import_values(browser, "alone", args.values)
    print("import of %d values %s, alone: %d stored in %.1f s, %.0f us a value (page status %d)" %
          (args.values, into, stored, took_alone, took_alone * 1e6 / args.values, status))
    ok &= stored == args.values
    fill_list(args.database, args.listed)

    flow = MailFlow(args.proxy, args.rate)
    flow.start()
    time.sleep(3)
    before = replies(window(flow, args.window))

    start = time.monotonic()
    took_beside, stored, status = import_values(browser, "beside", args.values)
    during = replies(flow.between(start, time.monotonic()))
    rows = listed(args.database)
    time.sleep(2)
    full = replies(window(flow, args.window))
    flow.stop()
    codes = sorted(set(s[2] for s in flow.samples))

    ratio = took_beside / took_alone if took_alone else 0
    print("import of %d values %s, beside %.0f mails/s: %d stored (%d rows) in %.1f s, %.0f us a value, "
          "%.2f times alone" % (args.values, into, args.rate, stored, rows, took_beside,
                                took_beside * 1e6 / args.values, ratio))
    print("  reply to the final dot during it: %d mails, median %.4f s, slowest %.4f s" %
          (len(during), median(during), max(during, default=0)))
    print("  before it, with %d values listed: %d mails, median %.4f s, slowest %.4f s" %
          (args.listed, len(before), median(before), max(before, default=0)))
    print("  after it, with %d values listed: %d mails, median %.4f s, slowest %.4f s (median %.2f times before)" %
          (rows, len(full), median(full), max(full, default=0), median(full) / median(before) if before else 0))
    print("  reply codes %s" % codes)
    ok &= stored == args.values and rows == args.listed + args.values and ratio <= 3 and max(during, default=0) < 1.0
    median_ok = bool(before) and median(full) <= 1.5 * median(before)
    print("  %s; median with the longer list %s" % ("import within the bounds" if ok else "import OUTSIDE the bounds",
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
    parser.add_argument("--listed", type=int, default=0)
    parser.add_argument("--window", type=float, default=20)
    parser.add_argument("--imports", type=int, default=10)
    parser.add_argument("--mail", type=int, default=0)
    args = parser.parse_args()
    return import_run(args) if args.mode == "import" else memory_run(args)


if __name__ == "__main__":
    raise SystemExit(main())
