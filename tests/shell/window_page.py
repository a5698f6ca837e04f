"""Page-driving helpers shared by the end-to-end window tests.

`WindowPage` is mixed into a unittest.TestCase whose class has a started `Driver` as `driver`. Clicks and
typing go through WebDriver's element commands, so they reach the page as real input; screenshots of the
window are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import subprocess
import time

from test_window import ARTIFACTS, WINDOW_LINE, wait_for

KEYS = {"enter": "\ue007", "control": "\ue009", "escape": "\ue00c", "shift": "\ue008"}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class WindowPage:
    wait_timeout = 10  # how long wait_text waits by default
    paint_pause = 0.6  # painting lags the page

    @property
    def base(self):
        return "/session/%s" % self.driver.session

    def find(self, css, timeout=10):
        """The element, waiting for it: panes load on first use."""
        def found():
            answer = self.driver.request("POST", self.base + "/element", {"using": "css selector", "value": css})
            return next(iter(answer.values())) if isinstance(answer, dict) and "error" not in answer else None

        return wait_for(found, timeout, "element " + css)

    def click(self, css):
        self.driver.request("POST", self.base + "/element/%s/click" % self.find(css), {})

    def type_into(self, css, text):
        self.driver.request("POST", self.base + "/element/%s/value" % self.find(css), {"text": text})

    def type(self, css, text, clear=False):
        element = self.find(css)
        if clear:
            self.driver.request("POST", self.base + "/element/%s/clear" % element, {})
        self.driver.request("POST", self.base + "/element/%s/value" % element, {"text": text})

    def key(self, *names):
        """Presses the named keys (or single characters) together, as a real chord on whatever has the focus."""
        down = [{"type": "keyDown", "value": KEYS.get(n, n)} for n in names]
        up = [{"type": "keyUp", "value": KEYS.get(n, n)} for n in reversed(names)]
        self.driver.request("POST", self.base + "/actions",
                            {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})

    def page(self, expression):
        return self.driver.run("done(%s);" % expression)

    def text_of(self, css):
        return self.page("document.querySelector(%s)?.textContent ?? null" % json.dumps(css))

    def texts_of(self, css):
        return self.page("[...document.querySelectorAll(%s)].map((e) => e.textContent)" % json.dumps(css))

    def wait_text(self, css, expected, timeout=None):
        return wait_for(lambda: expected in (self.text_of(css) or ""), timeout or self.wait_timeout,
                        lambda: "%r in %s (now %r)" % (expected, css, self.text_of(css)))

    def screenshot(self, name):
        time.sleep(self.paint_pause)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        windows = [tuple(int(v) for v in m.groups()) for m in WINDOW_LINE.finditer(tree)]
        width, height, x, y = max(windows, key=lambda w: w[0] * w[1])
        os.makedirs(ARTIFACTS, exist_ok=True)
        root = os.path.join(ARTIFACTS, "root-%s.png" % name)
        path = os.path.join(ARTIFACTS, "%s.png" % name)
        subprocess.run(["import", "-window", "root", root], check=True)
        subprocess.run(["convert", root, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", path], check=True)
        os.remove(root)
        print("\nscreenshot: " + path)
        return path

    def open_palette(self, query):
        self.click('button[aria-label="Open command palette"]')
        self.type_into('input[aria-label="Command palette"]', query)

    def open_request(self, name):
        """Opens the request through the palette and waits for its tab."""
        self.open_palette(name)
        self.wait_text('[role="option"][aria-selected="true"]', name)
        self.type_into('input[aria-label="Command palette"]', KEYS["enter"])
        self.wait_text('.tabs [role="tab"][aria-selected="true"]', name)

    def send(self):
        self.page("document.activeElement?.blur?.() ?? true")
        self.key("control", "enter")
