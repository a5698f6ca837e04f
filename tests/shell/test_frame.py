"""The window frame end to end: the start screen with its recent folders, the context menu, the
new-folder dialog and the window controls, in the real window under Xvfb through WebKitWebDriver.

Clicks, right-clicks and keys are real input sent by the driver; the page is only read by script.
Same environment as test_window.py (HALVERO_BINARY, HALVERO_ARTIFACTS, DISPLAY).
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import test_window as shell

ARTIFACTS = shell.ARTIFACTS
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
KEYS = {"Down": "\ue015", "Up": "\ue013", "Enter": "\ue007", "Escape": "\ue00c", "Tab": "\ue004", "Shift": "\ue008"}


def setUpModule():
    shell.setUpModule()


class Page:
    """Real input into the page through the WebDriver session, and a few reads of it."""

    def __init__(self, driver):
        self.driver = driver
        self.base = "/session/%s" % driver.session
        self.found = set()

    def find(self, css, timeout=10):
        def look():
            answer = self.driver.request("POST", self.base + "/elements", {"using": "css selector", "value": css})
            return answer[0] if isinstance(answer, list) and answer else None

        element = shell.wait_for(look, timeout, css)[ELEMENT]
        self.found.add(element)
        return element

    def find_text(self, css, text, timeout=10):
        """The element matching css whose text contains `text` (by script: text matching is not CSS)."""
        shell.wait_for(lambda: self.script(
            "return [...document.querySelectorAll(%s)].some(e => e.textContent.includes(%s));"
            % (json.dumps(css), json.dumps(text))), timeout, "%s with %r" % (css, text))
        answer = self.driver.request("POST", self.base + "/execute/sync", {
            "script": "return [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]));",
            "args": [css, text]})
        self.found.add(answer[ELEMENT])
        return answer[ELEMENT]

    def script(self, body, *args):
        """Runs body with arguments; element ids (from find) arrive as the elements."""
        wrapped = [{ELEMENT: a} if isinstance(a, str) and a in self.found else a for a in args]
        return self.driver.request("POST", self.base + "/execute/sync", {"script": body, "args": wrapped})

    def click(self, element):
        answer = self.driver.request("POST", self.base + "/element/%s/click" % element, {})
        if answer is not None:
            raise AssertionError("click failed: %s" % answer)

    def type(self, element, text):
        self.driver.request("POST", self.base + "/element/%s/value" % element, {"text": text})

    def clear(self, element):
        self.driver.request("POST", self.base + "/element/%s/clear" % element, {})

    def keys(self, *names):
        actions = []
        for name in names:
            actions += [{"type": "keyDown", "value": KEYS[name]}, {"type": "keyUp", "value": KEYS[name]}]
        self.driver.request("POST", self.base + "/actions",
                            {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def chord(self, modifier, key):
        m, k = KEYS[modifier], KEYS[key]
        self.driver.request("POST", self.base + "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": m}, {"type": "keyDown", "value": k},
            {"type": "keyUp", "value": k}, {"type": "keyUp", "value": m}]}]})

    def right_click(self, element=None, x=0, y=0):
        """A real secondary-button press on an element's centre, or at a point of the viewport.

        WebKitWebDriver reports the release of any button as a primary-button mouseup, which makes
        the page see a left click; the release therefore happens over the window's left margin, where
        that stray click lands on nothing."""
        origin = {ELEMENT: element} if element else "viewport"
        height = self.script("return innerHeight;")
        self.driver.request("POST", self.base + "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": origin, "x": x, "y": y},
                        {"type": "pointerDown", "button": 2},
                        {"type": "pointerMove", "origin": "viewport", "x": 2, "y": height // 2},
                        {"type": "pointerUp", "button": 2}]}]})
        self.driver.request("DELETE", self.base + "/actions")

    def menu_items(self):
        return self.script("""
            const menu = document.querySelector('[role=menu]');
            return menu && [...menu.children].map(e => e.getAttribute('role') === 'separator' ? '-' :
              e.querySelector('span').textContent + (e.disabled ? ' (disabled)' : ''));""")

    def screenshot(self, name):
        """The program's window as the user sees it, saved under the artifacts folder."""
        time.sleep(0.4)  # painting lags the page
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        windows = [tuple(int(v) for v in m.groups()) for m in shell.WINDOW_LINE.finditer(tree)]
        width, height, x, y = max(windows, key=lambda w: w[0] * w[1])
        os.makedirs(ARTIFACTS, exist_ok=True)
        root = os.path.join(ARTIFACTS, "frame-root.png")
        path = os.path.join(ARTIFACTS, name)
        subprocess.run(["import", "-window", "root", root], check=True)
        subprocess.run(["convert", root, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", path], check=True)
        os.remove(root)
        return path


class StartScreenTest(unittest.TestCase):
    """A start with two recent folders, the newest of which was deleted since."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halvero-frame-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.projects = os.path.join(self.home, "projects")
        self.kept = os.path.join(self.projects, "billing-api")
        self.gone = os.path.join(self.projects, "old-payments")
        os.makedirs(self.kept)
        self.config = os.path.join(self.home, "config", "app.halvero.desktop")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "settings.json"), "w") as f:
            json.dump({"recentFolders": [self.gone, self.kept], "reopenLastFolder": True, "theme": "light"}, f)
        self.driver = shell.Driver(self.home, os.path.join(self.home, "stderr.log"))
        self.addCleanup(self.driver.close)
        self.driver.wait_until_interactive()
        self.page = Page(self.driver)

    def settings(self):
        return json.loads(shell.read(os.path.join(self.config, "settings.json")) or "{}")

    def test_a_deleted_recent_folder_is_flagged_and_can_be_removed(self):
        page = self.page
        warning = page.find_text(".start-warning", "Couldn't open")
        self.assertEqual(page.script("return arguments[0].textContent;", warning),
                         "Couldn't open old-payments: the folder was moved or deleted.Remove from list")
        rows = page.script("return [...document.querySelectorAll('.recent-row')].map(r => [r.textContent, r.title]);")
        self.assertEqual(rows, [["old-paymentsnot found", self.gone + " (not found)"], ["billing-api" + self.kept, self.kept]])
        page.screenshot("frame-start.png")

        # Clicking the missing folder says why it cannot open; the warning's button drops it.
        page.click(page.find(".recent-row.missing"))
        page.find_text(".toast", self.gone + " was moved or deleted")
        page.click(page.find(".start-warning button"))
        shell.wait_for(lambda: page.script("return document.querySelector('.start-warning') === null;"), 5,
                       "the warning to go")
        self.assertEqual(page.script("return document.querySelectorAll('.recent-row').length;"), 1)
        self.assertIsNone(page.script("return document.querySelector('.start [role=alert]');"))
        shell.wait_for(lambda: self.settings().get("recentFolders") == [self.kept], 5, "the settings file to drop it")

    def test_recent_row_menu_works_from_the_keyboard_and_stays_in_the_window(self):
        page = self.page
        # Rows are checked with one paths_exist call after the screen shows: wait for its answer.
        page.find(".recent-row.missing")
        row = page.find(".recent-row:not(.missing)")
        page.right_click(row)
        shell.wait_for(page.menu_items, 5, "the menu")
        self.assertEqual(page.menu_items(), ["Open", "Show in folder", "Copy path", "-", "Remove from list"])
        page.screenshot("frame-menu.png")
        # Down from no highlight takes the first item; three steps reach "Copy path".
        page.keys("Down", "Down", "Up", "Down", "Down")
        page.keys("Enter")
        page.find_text(".toast", "Path copied")
        self.assertIsNone(page.script("return document.querySelector('[role=menu]');"))
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|read_text"), ["ok", self.kept])

        # The missing folder's entries that need it are disabled.
        page.right_click(page.find(".recent-row.missing"))
        shell.wait_for(page.menu_items, 5, "the menu")
        self.assertEqual(page.menu_items(),
                         ["Open (disabled)", "Show in folder (disabled)", "Copy path", "-", "Remove from list"])
        page.keys("Escape")
        shell.wait_for(lambda: page.menu_items() is None, 5, "Escape to close the menu")

        # Selected page text gets its own "Copy" section, and the menu stays inside the window. (A right
        # press outside the selection clears it, as in any page, so the press is on the selected text.)
        # Select the first two lines of the sample by dragging over them, then press on the selection.
        box = page.script("const r = document.querySelector('.sample pre').getBoundingClientRect();"
                          "return [r.left, r.top, r.right];")
        left, top = int(box[0]) + 14, int(box[1]) + 16
        self.driver.request("POST", page.base + "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": "viewport", "x": left, "y": top},
                        {"type": "pointerDown", "button": 0},
                        {"type": "pointerMove", "origin": "viewport", "x": left + 200, "y": top + 22, "duration": 100},
                        {"type": "pointerUp", "button": 0}]}]})
        page.right_click(x=left + 20, y=top)
        shell.wait_for(page.menu_items, 5, "the selection menu")
        self.assertEqual(page.menu_items(), ["Copy"])
        size = page.script("return [innerWidth, innerHeight];")
        rect = page.script("const r = document.querySelector('[role=menu]').getBoundingClientRect();"
                           "return [r.left, r.top, r.right, r.bottom];")
        self.assertTrue(0 <= rect[0] < rect[2] <= size[0] and 0 <= rect[1] < rect[3] <= size[1], rect)
        page.keys("Down", "Enter")
        shell.wait_for(lambda: self.driver.invoke("plugin:clipboard-manager|read_text")[1].startswith("### Create a charge"),
                       5, "the selection on the clipboard")

    def test_new_folder_dialog_keeps_focus_checks_the_name_and_creates_the_workspace(self):
        page = self.page
        opener = page.find_text(".action", "Create a new folder…")
        page.click(opener)
        dialog = page.find("[role=dialog]")
        self.assertEqual(page.script("return arguments[0].getAttribute('aria-modal');", dialog), "true")
        self.assertEqual(page.script("return document.getElementById(arguments[0].getAttribute('aria-labelledby')).textContent;",
                                     dialog), "Create a new folder")
        name = page.find("input[aria-label='Folder name']")
        location = page.find("input[aria-label='Location']")
        shell.wait_for(lambda: page.script("return document.activeElement === arguments[0];", name), 5,
                       "focus in the name field")
        # Next to the most recent folder, even though that one is gone.
        self.assertEqual(page.script("return arguments[0].value;", location), self.projects)
        self.assertEqual(page.script("return arguments[0].value;", name), "my-api")
        hint = page.script("return document.querySelector('.new-folder-hint').textContent;")
        self.assertEqual(hint, "Creates %s/my-api with a starter request, a local environment and a .gitignore "
                               "for secrets." % self.projects)
        page.screenshot("frame-new-folder.png")

        # A text field's own menu opens over the dialog; Escape closes the menu, not the dialog.
        page.right_click(name)
        shell.wait_for(page.menu_items, 5, "the text-field menu")
        self.assertEqual([i.replace(" (disabled)", "") for i in page.menu_items()], ["Cut", "Copy", "Paste", "Select all"])
        page.keys("Escape")
        shell.wait_for(lambda: page.menu_items() is None, 5, "the menu to close")
        self.assertTrue(page.script("return document.querySelector('[role=dialog]') !== null;"))
        page.right_click(name)
        shell.wait_for(page.menu_items, 5, "the text-field menu")
        page.keys("Up", "Enter")  # Up from no highlight: the last item, "Select all"
        shell.wait_for(lambda: page.script(
            "const f = arguments[0]; return document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === 6;",
            name), 5, "the whole name selected")

        # Cut and Paste from the menu go through the clipboard and leave an edit React sees (the hint follows).
        on_text = -page.script("return arguments[0].getBoundingClientRect().width;", name) // 2 + 16
        page.right_click(name, x=on_text)
        shell.wait_for(page.menu_items, 5, "the text-field menu")
        self.assertEqual(page.menu_items(), ["Cut", "Copy", "Paste", "Select all"])
        page.keys("Down", "Enter")
        shell.wait_for(lambda: page.script("return arguments[0].value;", name) == "", 5, "the name cut")
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|read_text"), ["ok", "my-api"])
        self.assertIn("/… with", page.script("return document.querySelector('.new-folder-hint').textContent;"))
        self.driver.invoke("plugin:clipboard-manager|write_text", {"text": "pay\nments"})
        page.right_click(name, x=on_text)
        shell.wait_for(page.menu_items, 5, "the text-field menu")
        self.assertEqual(page.menu_items(), ["Cut (disabled)", "Copy (disabled)", "Paste", "Select all"])
        page.keys("Down", "Enter")  # the first enabled item: Paste; a line break becomes a space
        shell.wait_for(lambda: page.script("return arguments[0].value;", name) == "pay ments", 5, "the paste")
        self.assertIn("/pay ments with", page.script("return document.querySelector('.new-folder-hint').textContent;"))

        # Tab and Shift+Tab stay inside the dialog.
        for _ in range(7):
            page.keys("Tab")
            self.assertTrue(page.script("return arguments[0].contains(document.activeElement);", dialog))
        page.chord("Shift", "Tab")
        self.assertTrue(page.script("return arguments[0].contains(document.activeElement);", dialog))

        submit = page.find("[role=dialog] button[type=submit]")
        for bad in ("a/b", "..", "x|y"):
            page.clear(name)
            page.type(name, bad)
            self.assertTrue(page.script("return arguments[0].disabled;", submit), bad)
            self.assertEqual(page.script("return document.querySelector('.field-error')?.textContent;"),
                             'Use a name without / \\ : * ? " < > |', bad)
        page.clear(name)
        self.assertTrue(page.script("return arguments[0].disabled;", submit))

        # Escape closes it and gives focus back to the button that opened it.
        page.keys("Escape")
        shell.wait_for(lambda: page.script("return document.querySelector('[role=dialog]') === null;"), 5,
                       "the dialog to close")
        self.assertTrue(page.script("return document.activeElement === arguments[0];", opener))

        page.click(opener)
        name = page.find("input[aria-label='Folder name']")
        page.clear(name)
        page.type(name, "  shop-api ")
        page.click(page.find("[role=dialog] button[type=submit]"))
        page.find_text(".toast", "Created shop-api")
        created = os.path.join(self.projects, "shop-api")
        self.assertTrue(os.path.isdir(created))
        self.assertTrue(os.listdir(created))
        shell.wait_for(lambda: page.script("return document.querySelector('.start') === null;"), 10,
                       "the new workspace to open")
        self.assertIsNone(page.script("return document.querySelector('[role=dialog]');"))

    def test_window_controls_and_drag_region(self):
        page = self.page
        labels = page.script("return [...document.querySelectorAll('.window-controls button')].map(b => b.getAttribute('aria-label'));")
        self.assertEqual(labels, ["Minimize", "Maximize", "Close"])
        self.assertTrue(page.script("return document.querySelector('header').hasAttribute('data-halvero-drag-region');"))


if __name__ == "__main__":
    unittest.main()
