"""Sending requests end to end: the real window under Xvfb, driven through WebKitWebDriver, against
nginx and a hand-written slow server on 127.0.0.1 that the test starts and stops by pid.

The request editor is another part of the window; here each request comes from a file of the
workspace, is opened through the command palette and sent with Ctrl+Enter, the way a person who
keeps to the keyboard would. Screenshots of each face are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

from test_window import Driver, wait_for
from test_window import setUpModule as window_setup
from window_page import WindowPage, write

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from peers import Nginx, Pki, WireServer, writes  # noqa: E402

SLOW_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n0123456789"


def setUpModule():
    window_setup()


class SendTest(WindowPage, unittest.TestCase):
    wait_timeout = 15

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.pki = Pki()
        cls.addClassCleanup(cls.pki.cleanup)
        cls.site = tempfile.mkdtemp(prefix="halvero-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site, ignore_errors=True)
        write(os.path.join(cls.site, "users.json"), json.dumps({"users": [{"id": 1, "name": "Ada"}]}))
        write(os.path.join(cls.site, "one-kib.json"), json.dumps({"pad": "x" * 1010}))
        extra = """
            location = /orders { default_type application/json; return 201 '{"ok":true,"id":7}'; }
            location = /login { default_type application/json; return 200 '{"token":"t-123"}'; }
        """
        cls.nginx = Nginx(cls.site, cls.pki, extra=extra)
        cls.addClassCleanup(cls.nginx.stop)
        # Sends its head and half the body, then waits: a download that only Cancel ends.
        cls.slow = WireServer(writes(SLOW_HEAD, b"0123456789", delay=30))
        cls.addClassCleanup(cls.slow.close)
        base = "http://127.0.0.1:%d" % cls.nginx.http_port
        cls.home = tempfile.mkdtemp(prefix="halvero-send-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "shop-api")
        write(os.path.join(cls.root, "users", "list-users.http"), "### list-users\nGET %s/users.json\n" % base)
        write(os.path.join(cls.root, "orders", "create-order.http"),
              "### create-order\n# @assert res.status eq 201\n# @assert res.body.ok eq false\n"
              "POST %s/orders\nContent-Type: application/json\n\n{\"item\": 1}\n" % base)
        write(os.path.join(cls.root, "auth", "login.http"), "### login\nPOST %s/login\n" % base)
        write(os.path.join(cls.root, "auth", "whoami.http"),
              "### whoami\nGET %s/users.json\nAuthorization: Bearer {{login.response.body.$.token}}\n" % base)
        # The pre-request script names the file to fetch; the URL has only the variable.
        write(os.path.join(cls.root, "scripted.http"),
              "### scripted\n< {%%\n  request.variables.set(\"file\", \"users.json\");\n%%}\nGET %s/{{file}}\n" % base)
        cls.kib_url = "%s/one-kib.json" % base
        write(os.path.join(cls.root, "one-kib.http"), "### one-kib\nGET %s\n" % cls.kib_url)
        write(os.path.join(cls.root, "slow-download.http"), "### slow-download\nGET %s\n" % cls.slow.url)
        write(os.path.join(cls.root, "secure.http"),
              "### secure\nGET https://127.0.0.1:%d/users.json\n" % cls.nginx.https_port)
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        cls.root = os.path.realpath(cls.root)

    # Page helpers of this view

    def history(self):
        return json.loads(self.page("localStorage.getItem(%s)" % json.dumps("halvero.history:" + self.root)) or "[]")

    # The flows

    def test_flows(self):
        # A new tab's response pane says what will show up there.
        self.open_request("list-users")
        self.wait_text(".res-pane", "Send a request to see the response")
        self.screenshot("send-idle")

        # A GET: status, time and size of the answer; one history entry with a stored run.
        self.send()
        self.wait_text(".res-pane .res-status", "200 OK")
        self.screenshot("send-get-done")
        first = self.history()
        self.assertEqual([(e["path"], e["status"], e["stored"]) for e in first], [("users/list-users.http", 200, True)])
        self.assertEqual(self.text_of("[data-announcer=polite]").split(",")[0], "200 OK")

        # A POST whose assertions run as tests: one passes, one fails, and the send is still done.
        self.open_request("create-order")
        self.send()
        self.wait_text(".res-pane .res-status", "201 Created")
        self.click('.rv-tabs [role="tab"][id$="-tests"]')
        self.wait_text(".script-report", "1/2 passed")
        self.assertIn("res.body.ok eq false", self.text_of(".script-report .test-fail"))
        self.assertIn("res.status eq 201", self.text_of(".script-report .test-pass"))
        self.wait_text(".toasts", "1 test failed")
        self.screenshot("send-post-tests")

        # A request that reads another's response: the referenced request is sent first.
        before = len(self.history())
        self.open_request("whoami")
        self.send()
        self.wait_text(".res-pane .res-status", "200 OK")
        added = self.history()[: len(self.history()) - before]
        self.assertEqual([e["path"] for e in added], ["auth/whoami.http", "auth/login.http"])

        # A pre-request script sets the variable the URL needs.
        self.open_request("scripted")
        self.send()
        self.wait_text(".res-pane .res-status", "200 OK")
        self.assertEqual(self.history()[0]["status"], 200)

        # A slow download: the progress face with its ticking clock, then Cancel with Escape.
        self.open_request("slow-download")
        self.send()
        self.wait_text(".res-pane", "Sending…")
        self.wait_text(".phase-current", "Download")
        first_tick = self.text_of(".res-status .res-stat")
        wait_for(lambda: self.text_of(".res-status .res-stat") != first_tick, 10, "the clock to tick on from %r" % first_tick)
        self.assertIn("Times out after 30 s", self.text_of(".progress-foot"))
        self.assertNotIn("TLS handshake", self.text_of(".phase-list"))
        self.screenshot("send-progress")
        count = len(self.history())
        self.key("escape")
        self.wait_text(".res-pane .pill", "Cancelled")
        self.wait_text(".res-pane h2", "Request cancelled")
        self.assertEqual(len(self.history()), count)
        self.screenshot("send-cancelled")

        # An HTTPS server whose certificate nobody vouches for: the explanation and what to check.
        self.open_request("secure")
        self.send()
        self.wait_text(".res-pane h2", "is not trusted", timeout=20)
        self.assertIn("Things to check", self.text_of(".res-pane .advice"))
        self.assertIn("TCP connect", self.text_of(".res-pane .check-list"))
        self.screenshot("send-https-failure")
        self.assertEqual(self.history()[0]["error"], self.text_of(".res-pane .res-status code"))

        # Retry sends again from the failure face.
        count = len(self.history())
        self.click(".failure-actions .btn-primary")
        wait_for(lambda: len(self.history()) == count + 1, 20, "a second history entry after Retry")

    def test_sending_the_same_request_again_shows_each_new_answer(self):
        """Sent again, the same request's answer replaces the previous one on screen with no change to
        the pane (the same status, size and time, perhaps): each send is seen through the frame that
        holds its answer after its own run ended, and through its history entry."""
        self.open_request("one-kib")
        for send in range(1, 4):
            before = len(self.history())
            self.page("""(() => {
                const clock = window.__sendClock = {};
                addEventListener("keydown", () => { clock.start = performance.now(); }, {capture: true, once: true});
                const look = () => {
                  const done = performance.getEntriesByName("halvero:run-done").at(-1);
                  const status = document.querySelector(".res-pane .res-status");
                  if (clock.start !== undefined && done && done.startTime > clock.start && status && status.textContent.includes("200 OK")) {
                    clock.painted = true;
                    return;
                  }
                  requestAnimationFrame(look);
                };
                requestAnimationFrame(look);
                return true; })()""")
            self.send()
            wait_for(lambda: self.page("window.__sendClock.painted ?? null"), 10, "the answer of send %d on screen" % send)
            wait_for(lambda: len(self.history()) == before + 1, 10, "the history entry of send %d" % send)
            entry = self.history()[0]
            self.assertEqual((entry["path"], entry["status"], entry["error"]), ("one-kib.http", 200, None))
            self.assertGreater(entry["totalUs"], 0)

if __name__ == "__main__":
    unittest.main()
