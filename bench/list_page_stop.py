#!/usr/bin/env python3
"""Drives the stop of bench/list_pages.sh (see there) against a running
zarn started as a service: while the administrator's import into the long
black list stores its values and the list's page is asked for, the program
gets SIGTERM; prints how long it took to end, and what the page and the
import answered. Everything stays on 127.0.0.1."""

import argparse
import os
import re
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_work_beside_mail import Browser  # noqa: E402


def import_done(database):
    with sqlite3.connect(database, timeout=60) as db:
        row = db.execute("select value from configure where name like 'import^_under^_way:%' escape '^'").fetchone()
    return int(row[0].split("\t")[1]) if row else -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--values", type=int, default=20000)
    options = parser.parse_args()

    pages = Browser(options.web)
    pages.log_in()
    imports = Browser(options.web)
    imports.session, imports.token = pages.session, pages.token
    answers = {}

    def run(name, work):
        try:
            answers[name] = work()
        except OSError as error:
            answers[name] = (0, str(error))

    content = "".join("stop%d@import.example\r\n" % i for i in range(options.values))
    importing = threading.Thread(target=run, args=("import", lambda: imports.upload("/BlackListing.srv", content)))
    importing.start()
    while import_done(options.database) <= 0:
        time.sleep(0.01)
    paging = threading.Thread(target=run, args=("page", lambda: pages.exchange("GET", "/BlackListing.srv")))
    paging.start()
    time.sleep(0.05)
    stopped = time.monotonic()
    os.kill(options.pid, signal.SIGTERM)
    while os.path.exists("/proc/%d" % options.pid) and not open("/proc/%d/stat" % options.pid).read().split()[2] == "Z":
        time.sleep(0.01)
    took = time.monotonic() - stopped
    importing.join()
    paging.join()
    for name in ("page", "import"):
        status, text = answers.get(name, (0, ""))
        said = re.search(r"(The list holds [^<]*|Successfully imported file: [^<]*)", text)
        print("  %s: status %d, %d bytes%s" % (name, status, len(text), (": " + said.group(1)[:160]) if said else ""))
    print("  the program ended %.2f s after SIGTERM" % took)


if __name__ == "__main__":
    main()
