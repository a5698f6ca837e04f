"""Tabs, the command palette, the environment switcher and the environments editor, end to end.

The real program under Xvfb, driven through WebKitWebDriver like test_window.py, on a temporary
workspace on disk that the program opens through `initial_folder` (its first folder argument).
Clicks and typing go through WebDriver's element commands, so they reach the page as real input.
Screenshots of each view are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import shutil
import tempfile
import unittest

from test_window import Driver, setUpModule, wait_for  # noqa: F401
from window_page import WindowPage, write

ENTER = "\ue007"
CONTROL = "\ue009"
BACKSPACE = "\ue003"

PUBLIC_ENV = {
    "$shared": {"baseUrl": "https://api.example.test"},
    "local": {"userId": "1"},
    "prod": {"userId": "42"},
}
PRIVATE_ENV = {"prod": {"token": "prod-secret"}}


class TabsPaletteEnvironmentsTest(WindowPage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-tabs-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "payments-api")
        write(os.path.join(cls.root, "users", "list-users.http"), "### list-users\nGET {{baseUrl}}/users?id={{userId}}\n")
        write(os.path.join(cls.root, "orders", "create-order.http"),
              "### create-order\nPOST {{baseUrl}}/orders\nContent-Type: application/json\n\n{\"user\": \"{{userId}}\"}\n")
        write(os.path.join(cls.root, "http-client.env.json"), json.dumps(PUBLIC_ENV, indent=2))
        write(os.path.join(cls.root, "http-client.private.env.json"), json.dumps(PRIVATE_ENV, indent=2))
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        cls.root = os.path.realpath(cls.root)

    # Page helpers of this view

    def env_file(self):
        with open(os.path.join(self.root, "http-client.env.json"), encoding="utf-8") as f:
            return json.load(f)

    # The flows, in the order a person would go

    def test_flows(self):
        # The folder named at launch is open: its name in the top bar, its environment chosen.
        self.wait_text(".crumb", "payments-api")
        self.wait_text('[data-env-pill]', "local")
        self.screenshot("tabs-workspace")

        # A request found by its URL in the palette opens in a tab.
        self.open_palette("/orders")
        self.wait_text('[role="option"][aria-selected="true"]', "create-order")
        self.screenshot("tabs-palette")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        self.wait_text('.tabs [role="tab"][aria-selected="true"]', "create-order")
        self.assertEqual(self.page('document.querySelector(\'.tabs [role="tab"][aria-selected="true"]\').title'),
                         "orders/create-order.http")
        self.wait_text(".statusbar", "Saved · orders/create-order.http")

        # A palette action: a new WebSocket tab, which counts as unsaved.
        self.open_palette(">websocket")
        self.wait_text('[role="option"][aria-selected="true"]', "New WebSocket request")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        self.wait_text('.tabs [role="tab"][aria-selected="true"]', "New WebSocket")
        self.assertEqual(self.page('document.querySelectorAll(\'.tabs [role="tab"]\').length'), 2)
        self.wait_text(".statusbar", "Not saved yet · Ctrl+S saves it to payments-api")
        self.screenshot("tabs-two-tabs")

        # Switching the environment from the pill's menu; the choice is kept for the folder.
        self.click("[data-env-pill]")
        self.find('input[aria-label="Find environment"]')
        self.screenshot("tabs-env-menu")
        self.type_into('input[aria-label="Find environment"]', "pro")
        self.click(".env-menu .env-menu-row")
        self.wait_text("[data-env-pill]", "prod")
        self.assertEqual(self.page("localStorage.getItem(%s)" % json.dumps("halvero.env:" + self.root)), '"prod"')

        # And back through the palette's environment mode.
        self.open_palette("env:loc")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        self.wait_text("[data-env-pill]", "local")

        # The environments editor: edit a value and the file on disk changes.
        self.open_palette(">manage environments")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        self.wait_text("#envs-title", "Environments")
        cell = '[data-env-cell="local|userId"]'
        self.find(cell)
        self.click(cell)
        self.type_into(cell, CONTROL + "a" + CONTROL + BACKSPACE + "7" + ENTER)
        wait_for(lambda: self.env_file().get("local", {}).get("userId") == "7", 10, "userId=7 in http-client.env.json")
        self.assertEqual(self.env_file()["prod"], {"userId": "42"})
        # The value inherited from Globals shows in every column; the private one is masked.
        self.assertIn("(global)", self.page("document.querySelector('[data-env-cell=\"prod|baseUrl\"]').placeholder"))
        self.assertEqual(self.page("document.querySelector('[data-env-cell=\"prod|token\"]').value"), "•" * 11)
        self.screenshot("tabs-environments")

        # Escape outside a field goes back to the requests, with the tabs as they were.
        self.page("document.activeElement.blur(), true")
        self.driver.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); done(1);")
        self.wait_text('.tabs [role="tab"][aria-selected="true"]', "New WebSocket")

        # Closing a scratch tab whose URL is not blank asks first.
        self.click('.tabs [role="tab"][aria-selected="true"] .tab-close')
        self.wait_text('[role="dialog"]', "Close New WebSocket?")
        self.click('[role="dialog"] .btn-danger')
        wait_for(lambda: self.page('document.querySelectorAll(\'.tabs [role="tab"]\').length') == 1, 10, "one tab left")
        self.wait_text('.tabs [role="tab"][aria-selected="true"]', "create-order")


if __name__ == "__main__":
    unittest.main()
