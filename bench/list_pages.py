#!/usr/bin/env python3
"""Drives one run of bench/list_pages.sh (see there) against a running zarn:
headless Chromium, through chromedriver, logs in and opens the black list's
page again and again; each time the browser's own timing of the page (from
the start of the navigation to the end of its load event, and to its first
contentful paint) and the size of the answer are taken. Prints the median
and the slowest. Everything stays on 127.0.0.1."""

import argparse
import json
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
HANG_GUARD_S = 600


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=HANG_GUARD_S) as answer:
            return json.loads(answer.read().decode())["value"]

    def start(self, profile):
        options = {"binary": shutil.which("chromium"), "args": CHROMIUM_FLAGS + ["--user-data-dir=" + profile]}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
        self.session = value["sessionId"]
        # Page loads may take long: the bench measures them, it does not bound them.
        self.on_session("POST", "/timeouts", {"pageLoad": HANG_GUARD_S * 1000, "script": HANG_GUARD_S * 1000})

    def on_session(self, method, path, body=None):
        return self.call(method, "/session/" + self.session + path, body)

    def element(self, selector):
        found = self.on_session("POST", "/element", {"using": "css selector", "value": selector})
        return found[ELEMENT_KEY]

    def script(self, text):
        return self.on_session("POST", "/execute/sync", {"script": text, "args": []})

    def quit(self):
        if self.session:
            self.call("DELETE", "/session/" + self.session)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


TIMING = """
var navigation = performance.getEntriesByType('navigation')[0];
var paint = performance.getEntriesByName('first-contentful-paint')[0];
return {load: navigation.loadEventEnd, response: navigation.responseEnd, bytes: navigation.encodedBodySize,
        paint: paint ? paint.startTime : -1};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", type=int, required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--label", default="")
    options = parser.parse_args()

    driver_port = free_port()
    driver = subprocess.Popen(["chromedriver", "--port=%d" % driver_port, "--allowed-ips=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    browser = WebDriver(driver_port)
    profile = tempfile.mkdtemp(prefix="zarn-bench-profile-")
    try:
        for _ in range(200):
            if listening(driver_port):
                break
            time.sleep(0.05)
        browser.start(profile)
        browser.on_session("POST", "/window/rect", {"width": 1280, "height": 1200})
        base = "http://127.0.0.1:%d" % options.web
        browser.on_session("POST", "/url", {"url": base + "/"})
        for selector, text in (("input[name=userid]", "admin"), ("input[name=password]", "quinzelt")):
            browser.on_session("POST", "/element/" + browser.element(selector) + "/value", {"text": text})
        browser.on_session("POST", "/element/" + browser.element("form.login button[type=submit]") + "/click", {})

        loads, paints, walls = [], [], []
        size = 0
        for _ in range(options.rounds):
            started = time.monotonic()
            browser.on_session("POST", "/url", {"url": base + "/BlackListing.srv"})
            walls.append((time.monotonic() - started) * 1000)
            timing = browser.script(TIMING)
            loads.append(timing["load"])
            paints.append(timing["paint"])
            size = timing["bytes"]
        print("%s: answer %d bytes; load event ended after %.0f ms (median; slowest %.0f), first contentful paint "
              "%.0f ms (median), the browser's navigation call %.0f ms (median)"
              % (options.label, size, statistics.median(loads), max(loads), statistics.median(paints),
                 statistics.median(walls)))
    finally:
        browser.quit()
        driver.terminate()
        driver.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
