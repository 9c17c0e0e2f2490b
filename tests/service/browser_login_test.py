#!/usr/bin/env python3
"""Logs in as administrator through the login form in headless Chromium.

Starts the real program on loopback ports with a new settings file and
database, drives Chromium through chromedriver's WebDriver HTTP interface,
checks the page that follows the login, then the monitor page with a chart
drawn from stored counts, and writes a screenshot of each; on the pages
with check boxes and radio buttons each stands beside its label. Then the
logged-in browser opens a page of another site, served on another loopback
port, that tries the program's action links and forms (images, forms posted
into frames); nothing may change, and the administrator stays logged in.
Then the administrator adds a mail user on the user accounts page, who
logs in on the administrator's start page and lands on his own; and, after
the program started again with logins that expire at once, a settings form
posted once the login expired asks for the login, applies nothing, and the
login leads back to the form's page.
Arguments: the program, the screenshot folder. Exits 77 when Chromium or
chromedriver is not installed.
"""

import base64
import fcntl
import http.server
import json
import os
import random
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77
HANG_GUARD_S = 300  # as the C++ tests' hang guard
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]


# Ports leased across the test processes of every clone: an flock on a lock
# file per port, held until this process ends (tests/support/PortLease).
LEASE_FOLDER = "/tmp/zarn-port-leases"
LEASES = []


def lease(port):
    """The port's lock file, locked, or None when another process holds it."""
    try:
        os.mkdir(LEASE_FOLDER, 0o1777)
        os.chmod(LEASE_FOLDER, 0o1777)
    except FileExistsError:
        pass
    try:
        handle = os.open(os.path.join(LEASE_FOLDER, "%d.lock" % port), os.O_RDONLY | os.O_CREAT, 0o666)
    except OSError:
        return None
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(handle)
        return None
    return handle


def free_port():
    """A loopback port nothing listens on, below the ephemeral range so that
    no outgoing connection of a test running beside this one takes it, and
    leased so that no other test process picks it meanwhile."""
    for _ in range(1000):
        port = random.randint(20000, 32767)
        handle = lease(port)
        if handle is None:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
            except OSError:
                os.close(handle)
                continue
        LEASES.append(handle)
        return port
    raise RuntimeError("no unused loopback port found")


def wait_until(check, what):
    end = time.monotonic() + HANG_GUARD_S
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError("gave up waiting for " + what)


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        # Loopback only: no proxy from the environment.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=HANG_GUARD_S) as answer:
            return json.loads(answer.read().decode())["value"]

    def start(self, profile):
        options = {"binary": shutil.which("chromium"), "args": CHROMIUM_FLAGS + ["--user-data-dir=" + profile]}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {"goog:chromeOptions": options}}})
        self.session = value["sessionId"]

    def on_session(self, method, path, body=None):
        return self.call(method, "/session/" + self.session + path, body)

    def element(self, selector):
        found = self.on_session("POST", "/element", {"using": "css selector", "value": selector})
        assert ELEMENT_KEY in found, "%s not found: %s" % (selector, found)
        return found[ELEMENT_KEY]

    def type_into(self, selector, text):
        self.on_session("POST", "/element/" + self.element(selector) + "/value", {"text": text})

    def click(self, selector):
        self.on_session("POST", "/element/" + self.element(selector) + "/click", {})

    def clear(self, selector):
        self.on_session("POST", "/element/" + self.element(selector) + "/clear", {})

    def open(self, url):
        self.on_session("POST", "/url", {"url": url})

    def log_in(self, user, password):
        """Types into the login form the page shows and sends it."""
        self.type_into("input[name=userid]", user)
        self.type_into("input[name=password]", password)
        self.click("form.login button[type=submit]")

    def quit(self):
        if self.session:
            self.call("DELETE", "/session/" + self.session)


ATTACK_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>working</title></head><body>
<p>Another site's page.</p>
<iframe name="add-user" id="add-user"></iframe>
<form id="add" target="add-user" method="post" action="{base}/UsersAdmin.srv">
<input name="UserName" value="intruder"><input name="UserPassword" value="pw"><input name="ConfirmPassword" value="pw">
<input name="UserEmail" value="intruder@local.test"><input name="UserActive" value="on"><input name="Index" value="0">
</form>
<iframe name="log-in" id="log-in"></iframe>
<form id="login" target="log-in" method="post" action="{base}/Main.srv">
<input name="userid" value="admin"><input name="password" value="guess">
</form>
<script>
var links = ["{base}/WhiteListing.srv?Delete={white}", "{base}/Quarantined.srv?Rescue=NQ==",
             "{base}/Bayesian.srv?Clear=All", "{base}/Main.srv?Logout=yes"];
var pending = links.length + 2;
function done() {{ if (--pending === 0) {{ document.title = "done"; }} }}
links.forEach(function (link) {{
  var image = new Image();
  image.onload = done;
  image.onerror = done;
  image.src = link;
}});
["add", "login"].forEach(function (id) {{
  var frame = document.getElementById(id === "add" ? "add-user" : "log-in");
  frame.addEventListener("load", done, {{once: true}});
  document.getElementById(id).submit();
}});
</script>
</body></html>
"""


def serve_attack_page(port, page):
    """Serves the page at / on 127.0.0.1:port from a thread; the server."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def refused_requests(work):
    """Lines of the day's log that tell of a request refused for its token."""
    count = 0
    for name in os.listdir(work):
        if name.endswith(".log"):
            with open(os.path.join(work, name), errors="replace") as log:
                count += sum(1 for line in log if "without its token" in line)
    return count


def check_cross_site_requests(browser, work, web_port):
    """A page on another port tries the actions; nothing changes."""
    database = os.path.join(work, "db", "zarn.db")
    with sqlite3.connect(database, timeout=HANG_GUARD_S) as db:
        db.execute("insert into white_listing (group_id, value) values (7, 'keep@remote.test')")
        db.execute("insert into quarantined (quarantined_id, email_from, email_to, email_subject, email_body, "
                   "quarantined_by_id) values (5, 'a@remote.test', '<mary@local.test>', 'held', "
                   "'Subject: held\r\n\r\ntext\r\n', 3)")
        db.execute("insert into bayesian (email_from, email_subject, email_body, spam) "
                   "values ('a@remote.test', 'kept', 'Subject: kept\r\n\r\ntext\r\n', 1)")
        white = db.execute("select white_id from white_listing where value = 'keep@remote.test'").fetchone()[0]
    cookies = browser.on_session("GET", "/cookie")
    session = [c for c in cookies if c["name"] == "sessionid"]
    assert len(session) == 1 and session[0]["sameSite"] == "Strict" and session[0]["httpOnly"], cookies

    attack_port = free_port()
    page = ATTACK_PAGE.format(base="http://127.0.0.1:%d" % web_port, white=white)
    server = serve_attack_page(attack_port, page)
    try:
        browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d/" % attack_port})
        wait_until(lambda: browser.on_session("GET", "/title") == "done", "the other site's requests")
        # Four links and the form of a page that needs a login were refused
        # for their token; the login form's post was refused for its own.
        wait_until(lambda: refused_requests(work) >= 6, "the refusals in the log")
    finally:
        server.shutdown()
        server.server_close()

    with sqlite3.connect(database, timeout=HANG_GUARD_S) as db:
        assert db.execute("select count(*) from white_listing where value = 'keep@remote.test'").fetchone()[0] == 1
        assert db.execute("select rescued from quarantined where quarantined_id = 5").fetchone()[0] == 0
        assert db.execute("select count(*) from bayesian").fetchone()[0] == 1
        assert db.execute("select count(*) from user where user_name = 'intruder'").fetchone()[0] == 0
    assert browser.on_session("GET", "/cookie/sessionid")["value"] == session[0]["value"], "the session was replaced"
    browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d/Main.srv" % web_port})
    source = browser.on_session("GET", "/source")
    assert "Logout=yes" in source and 'name="password"' not in source, "the administrator was logged out"


# For each check box and radio button of the page: its id, and whether its
# label stands on the same line to its right.
BOXES_BESIDE_LABELS = """
return Array.from(document.querySelectorAll("input[type=checkbox], input[type=radio]")).map(function (box) {
  var label = document.querySelector("label[for='" + box.id + "']");
  if (!label) { return [box.id, false]; }
  var b = box.getBoundingClientRect(), l = label.getClientRects()[0];
  return [box.id, l.left >= b.right - 1 && l.top < b.bottom && l.bottom > b.top];
});
"""


def check_boxes_beside_labels(browser, web_port):
    """Every check box and radio button stands beside its label."""
    for page in ["General.srv", "Action.srv", "RblListing.srv", "FilterWhiteListing.srv", "UsersAdmin.srv"]:
        browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d/%s" % (web_port, page)})
        boxes = browser.on_session("POST", "/execute/sync", {"script": BOXES_BESIDE_LABELS, "args": []})
        assert boxes, "%s has no check box or radio button" % page
        apart = [box for box, beside in boxes if not beside]
        assert not apart, "%s: not beside their labels: %s" % (page, apart)


def check_mail_user_on_the_administrators_form(browser, web_port):
    """The administrator adds a mail user, who logs in on the start page's
    form (a bookmark of the administrator's page) and lands on his own."""
    base = "http://127.0.0.1:%d" % web_port
    browser.open(base + "/UsersAdmin.srv")
    browser.type_into("#UserName", "mary")
    browser.type_into("#UserPassword", "mary-secret")
    browser.type_into("#ConfirmPassword", "mary-secret")
    browser.type_into("#UserEmail", "mary@local.test")
    browser.click("#UserActive")
    browser.click("form.settings button[type=submit]")
    wait_until(lambda: "Successfully added new user" in browser.on_session("GET", "/source"), "the new user")
    browser.on_session("DELETE", "/cookie")
    browser.open(base + "/Main.srv")
    browser.log_in("mary", "mary-secret")
    wait_until(lambda: "Quarantined.srv?Logout=yes" in browser.on_session("GET", "/source"), "mary's start page")
    source = browser.on_session("GET", "/source")
    assert "/Quarantined.srv" in browser.on_session("GET", "/url"), browser.on_session("GET", "/url")
    assert "for the administrator only" not in source and 'name="password"' not in source, source
    browser.open(base + "/Main.srv")
    assert 'name="password"' in browser.on_session("GET", "/source"), "an administrator page for a mail user"


def check_form_posted_after_expiry(browser, work, web_port, screenshots):
    """Logins expire at once: the user accounts form posted after the login
    asks for it again, says why, applies nothing, and the login returns to
    the form's page."""
    base = "http://127.0.0.1:%d" % web_port
    # The program started again, so the browser's session is gone as well.
    browser.open(base + "/UsersAdmin.srv")
    source = browser.on_session("GET", "/source")
    assert "Your session has expired: please log in again." in source, source
    browser.log_in("admin", "quinzelt")
    wait_until(lambda: "Settings-&gt;Users" in browser.on_session("GET", "/source"), "the user accounts page")
    browser.type_into("#UserName", "late")
    browser.type_into("#UserPassword", "late-secret")
    browser.type_into("#ConfirmPassword", "late-secret")
    browser.type_into("#UserEmail", "late@local.test")
    browser.click("form.settings button[type=submit]")
    wait_until(lambda: 'name="password"' in browser.on_session("GET", "/source"), "the login page")
    source = browser.on_session("GET", "/source")
    assert "Your session has expired: please log in again." in source, source
    assert "UserID Password incorrect" not in source, source
    assert 'action="/UsersAdmin.srv"' in source, source
    save_screenshot(browser, os.path.join(screenshots, "session-expired.png"))
    browser.log_in("admin", "quinzelt")
    wait_until(lambda: "Settings-&gt;Users" in browser.on_session("GET", "/source"), "the user accounts page again")
    assert "/UsersAdmin.srv" in browser.on_session("GET", "/url")
    with sqlite3.connect(os.path.join(work, "db", "zarn.db"), timeout=HANG_GUARD_S) as db:
        assert db.execute("select count(*) from user where user_name = 'late'").fetchone()[0] == 0


def start_program(program, settings):
    return subprocess.Popen([program, "/console"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=dict(os.environ, ZARN_SETTINGS=settings))


def stop_program(zarn):
    zarn.stdin.close()
    try:
        zarn.wait(timeout=HANG_GUARD_S)
    except subprocess.TimeoutExpired:
        zarn.kill()
    sys.stderr.write(zarn.stderr.read().decode(errors="replace"))


def save_screenshot(browser, picture):
    with open(picture, "wb") as out:
        out.write(base64.b64decode(browser.on_session("GET", "/screenshot")))
    with open(picture, "rb") as written:
        assert written.read(8) == b"\x89PNG\r\n\x1a\n", picture
    print("screenshot written to " + picture)


def main():
    program, screenshots = sys.argv[1], sys.argv[2]
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("chromium or chromedriver not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="zarn-browser-")
    web_port = free_port()
    settings = os.path.join(work, "zarn.conf")
    os.mkdir(os.path.join(work, "db"))
    webroot = os.path.join(work, "webroot")
    shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webroot"), webroot)
    with open(settings, "w") as out:
        out.write("logging=%s/\nlog_level=3\ndatabase_location=%s/db/\nmaxProcessThreads=0\nuse_setup_wizard=0\n"
                  "test_proxy_port=0\ntest_web_port=%d\nuse_auto_report=0\nroot_document=%s/\npbkdf2_iterations=1000\n"
                  % (work, work, web_port, webroot))
    zarn = start_program(program, settings)
    driver_port = free_port()
    driver = subprocess.Popen(["chromedriver", "--port=%d" % driver_port, "--allowed-ips=127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    browser = WebDriver(driver_port)
    try:
        wait_until(lambda: listening(web_port), "the web server")
        wait_until(lambda: listening(driver_port), "chromedriver")
        browser.start(os.path.join(work, "profile"))
        # Wide and tall enough that the menu sits beside the page, as on a desktop.
        browser.on_session("POST", "/window/rect", {"width": 1280, "height": 1200})
        browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d/" % web_port})
        browser.type_into("input[name=userid]", "admin")
        browser.type_into("input[name=password]", "quinzelt")
        browser.click("form.login button[type=submit]")
        wait_until(lambda: "Logout=yes" in browser.on_session("GET", "/source"), "the page after the login")

        source = browser.on_session("GET", "/source")
        assert browser.on_session("GET", "/title") == "Brevanta Enterprise Server", source
        assert '<nav class="menu"' in source and "/Main.srv?menu_title=Status" in source, source
        assert "?Logout=yes" in source, source
        assert 'name="password"' not in source, source

        os.makedirs(screenshots, exist_ok=True)
        save_screenshot(browser, os.path.join(screenshots, "after-login.png"))

        # Yesterday's counts give the monitor's year chart something to draw.
        with sqlite3.connect(os.path.join(work, "db", "zarn.db"), timeout=HANG_GUARD_S) as db:
            for stat_id, value in enumerate([12, 8, 2, 0, 0, 0, 4, 0, 0, 0]):
                db.execute("insert into stats_day (stat_id, stat_value, stat_date) "
                           "values(?, ?, date('now', '-1 day', 'localtime'))", (stat_id, value))
        browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d/Monitor.srv?menu_title=Status&menu_selected=Monitor" % web_port})
        wait_until(lambda: "/Monitor.srv?chart=" in browser.on_session("GET", "/source"), "the monitor page")
        save_screenshot(browser, os.path.join(screenshots, "monitor.png"))
        # The page serves its charts itself, to the administrator's session.
        year_chart = re.findall(r'src="(/Monitor\.srv\?chart=[0-9a-f]{32})"', browser.on_session("GET", "/source"))
        assert year_chart, browser.on_session("GET", "/source")
        browser.on_session("POST", "/url", {"url": "http://127.0.0.1:%d%s" % (web_port, year_chart[-1])})
        save_screenshot(browser, os.path.join(screenshots, "monitor-year-chart.png"))
        check_boxes_beside_labels(browser, web_port)
        save_screenshot(browser, os.path.join(screenshots, "users.png"))
        check_cross_site_requests(browser, work, web_port)
        check_mail_user_on_the_administrators_form(browser, web_port)

        stop_program(zarn)
        with sqlite3.connect(os.path.join(work, "db", "zarn.db"), timeout=HANG_GUARD_S) as db:
            # A negative period has always passed: each login expires at once.
            db.execute("insert into configure (group_id, name, value) values (8, 'expire_login_minutes', '-1') "
                       "on conflict(name) do update set value = excluded.value")
        zarn = start_program(program, settings)
        wait_until(lambda: listening(web_port), "the web server again")
        check_form_posted_after_expiry(browser, work, web_port, screenshots)
        return 0
    finally:
        try:
            browser.quit()
        finally:
            driver.terminate()
            driver.wait(timeout=HANG_GUARD_S)
            stop_program(zarn)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
