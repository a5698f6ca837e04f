"""The response viewer end to end: the real window under Xvfb, driven through WebKitWebDriver,
against nginx on 127.0.0.1 that the test starts and stops by pid.

Each request comes from a file of the workspace, is opened through the command palette and sent
with Ctrl+Enter. The viewer's tabs are checked as a person reads them, and a 50 MiB JSON body goes
from laid-out text to formatted lines (how fast, and how long the page's thread pauses meanwhile,
is bench/response_bench.py's part). Screenshots of each tab are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

from test_window import Driver, wait_for
from test_window import setUpModule as window_setup
from window_page import KEYS, WindowPage, write

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from peers import Nginx, Pki  # noqa: E402

BIG_ITEMS = 625_000  # about 50 MiB of JSON


def setUpModule():
    window_setup()


class ResponseTest(WindowPage, unittest.TestCase):
    wait_timeout = 15

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.pki = Pki()
        cls.addClassCleanup(cls.pki.cleanup)
        cls.site = tempfile.mkdtemp(prefix="halvero-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site, ignore_errors=True)
        users = {"users": [{"id": 1, "name": "Ada", "roles": ["admin", "ops"]}, {"id": 2, "name": "Lin", "roles": []}],
                 "total": 2}
        write(os.path.join(cls.site, "users.json"), json.dumps(users))
        item = json.dumps({"id": 123456, "name": "a name of some length", "tags": ["one", "two"], "ok": True})
        write(os.path.join(cls.site, "big.json"), "[" + ",".join([item] * BIG_ITEMS) + "]")
        extra = """
            location = /orders { default_type application/json;
                add_header Set-Cookie "sid=abc123; Path=/; HttpOnly; SameSite=Lax";
                return 201 '{"ok":true,"id":7}'; }
        """
        cls.nginx = Nginx(cls.site, cls.pki, extra=extra)
        cls.addClassCleanup(cls.nginx.stop)
        base = "http://127.0.0.1:%d" % cls.nginx.http_port
        cls.home = tempfile.mkdtemp(prefix="halvero-response-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "shop-api")
        write(os.path.join(cls.root, "users", "list-users.http"), "### list-users\nGET %s/users.json\n" % base)
        write(os.path.join(cls.root, "orders", "create-order.http"),
              "### create-order\n# @assert res.status eq 201\n# @assert res.body.ok eq false\n"
              "POST %s/orders\nContent-Type: application/json\n\n{\"item\": 1}\n" % base)
        write(os.path.join(cls.root, "big-list.http"), "### big-list\nGET %s/big.json\n" % base)
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()

    # Page helpers of this view

    def response_tab(self, name):
        self.click('.rv-tabs [role="tab"][id$="-%s"]' % name)
        self.wait_text('.rv-tabs [role="tab"][aria-selected="true"]', name.capitalize())

    # The flows

    def test_viewer(self):
        # A GET of JSON: status line, the pretty lines, folding, the filter.
        self.open_request("list-users")
        self.send()
        self.wait_text(".rv-status .pill", "200 OK")
        self.wait_text(".rv-lines", '"name": "Ada"')
        status = self.text_of(".rv-status")
        self.assertIn("Time", status)
        self.assertIn("Remote 127.0.0.1:%d" % self.nginx.http_port, status)
        self.screenshot("response-get-pretty")
        lines = self.texts_of(".rv-lines .rv-code")
        self.assertEqual(lines[0], "{")
        self.click('.rv-lines button[aria-label="Collapse"]:not([aria-expanded="false"])')  # the root
        wait_for(lambda: len(self.texts_of(".rv-lines .rv-code")) == 1, 5, "the root folded")
        self.assertEqual(self.texts_of(".rv-lines .rv-code"), ["{…}2 keys"])
        self.click('.rv-lines button[aria-label="Expand"]')
        self.click(".rv-filter button")
        self.type_into('input[aria-label="Filter with JSONPath"]', "$.users[*].name")
        wait_for(lambda: self.texts_of(".rv-lines .rv-code") == ["[", '"Ada",', '"Lin"', "]"], 5, "the filtered names")
        self.screenshot("response-filter")
        self.type_into('input[aria-label="Filter with JSONPath"]', KEYS["escape"])

        # Headers, Raw and Timing of the same answer.
        self.response_tab("headers")
        rows = self.texts_of(".rv-table tbody tr")
        self.assertIn("content-typeapplication/json", rows)
        self.response_tab("raw")
        self.wait_text(".rv-lines", "HTTP/1.1 200 OK")
        self.response_tab("timing")
        self.wait_text(".rv-t-total", "New connection · no DNS (IP), no TLS (http)")
        self.assertIn("Waiting (TTFB)", self.text_of(".rv-t-grid"))
        self.assertIn("GET /users.json", self.text_of(".rv-card"))
        self.screenshot("response-timing")

        # A POST with a cookie and two assertions: the Tests tab counts 1 of 2 and is marked bad.
        self.open_request("create-order")
        self.send()
        self.wait_text(".rv-status .pill", "201 Created")
        self.wait_text('.rv-tabs [id$="-tests"]', "1/2")
        self.assertIsNotNone(self.page("document.querySelector('.rv-tabs [id$=\"-tests\"] .rv-badge.bad')"))
        self.response_tab("cookies")
        self.assertEqual(self.texts_of(".rv-table tbody tr td"), ["sid", "abc123", "/", "HttpOnly · SameSite=Lax"])
        self.response_tab("tests")
        self.assertIn("res.body.ok eq false", self.text_of(".script-report .test-fail"))
        self.screenshot("response-tests")

    def test_big_body(self):
        # 50 MiB of JSON: over the 10 MiB formatting limit, so shown as laid-out text first with the
        # offer to format it; formatted on request, and scrollable to its middle.
        self.open_request("big-list")
        lines = "Number(document.querySelector('.rv-lines[data-lines]')?.dataset.lines ?? 0)"
        self.send()
        wait_for(lambda: self.page(lines), 120, "the lines of the big body")
        self.assertIn("Large response (50.", self.text_of(".rv-banner"))
        self.screenshot("response-big-raw")
        self.click(".rv-banner button")
        wait_for(lambda: self.page(lines) > BIG_ITEMS * 8, 120, "the formatted lines of the big body")
        self.page("(() => { const l = document.querySelector('.rv-lines[data-lines]'); l.scrollTop = l.scrollHeight / 2; return true; })()")
        wait_for(lambda: '"name"' in "".join(self.texts_of(".rv-lines[data-lines] .rv-code")), 5, "lines in the middle")
        self.screenshot("response-big-formatted")


if __name__ == "__main__":
    unittest.main()
