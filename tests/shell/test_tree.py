"""The sidebar's request tree end to end: the real window under Xvfb on a workspace on disk, driven
through WebKitWebDriver with real key presses and clicks where the webview takes them, and page
events where WebDriver has no gesture for them (a right-click menu, a drag).

Environment as for test_window.py (HALVERO_BINARY, HALVERO_ARTIFACTS); the program gets its own
home and XDG folders, so the desktop trash is under the temporary XDG_DATA_HOME.
"""

import json
import os
import shutil
import tempfile
import unittest

from test_window import Driver, wait_for
from test_window import setUpModule as window_setup
from window_page import WindowPage, read_text, write

KEYS = {"enter": "\ue007", "down": "\ue015", "up": "\ue013", "left": "\ue012", "right": "\ue014",
        "escape": "\ue00c", "home": "\ue011", "end": "\ue010", "f2": "\ue032"}


def setUpModule():
    window_setup()


def request_file(name, method="GET", url="https://api.example.test/x"):
    return "### %s\n%s %s\nAccept: application/json\n" % (name, method, url)


def make_workspace(root):
    """users/ (list, get, admin/ban), orders/ (a, b, c), root.http; the order file puts orders
    first, and users' list after get."""
    write(os.path.join(root, "users", "list.http"), request_file("list"))
    write(os.path.join(root, "users", "get.http"), request_file("Get one user"))
    write(os.path.join(root, "users", "admin", "ban.http"), request_file("Ban", "POST"))
    for name in ("a", "b", "c"):
        write(os.path.join(root, "orders", name + ".http"), request_file("Order " + name, "PUT"))
    write(os.path.join(root, "root.http"), request_file("Root", "DELETE"))
    write(os.path.join(root, ".halvero", "order.json"),
          json.dumps({"": ["orders", "users", "root.http"], "users": ["admin", "get.http", "list.http"]}))


def read_order(root):
    with open(os.path.join(root, ".halvero", "order.json"), encoding="utf-8") as f:
        return json.load(f)


class TreeTest(WindowPage, unittest.TestCase):
    paint_pause = 0.4

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-tree-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "api")
        make_workspace(cls.root)
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        wait_for(lambda: cls.rows_now(), 20, "the tree")

    # --- page helpers -------------------------------------------------------------------------

    @classmethod
    def rows_now(cls):
        return cls.driver.run("done([...document.querySelectorAll('[role=treeitem]')].map(r => r.dataset.path));")

    def rows(self):
        return self.rows_now()

    def press(self, key):
        """A real key press on the focused element."""
        actions = [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.driver.request("POST", "/session/%s/actions" % self.driver.session,
                            {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def focused_path(self):
        return self.driver.run("done(document.activeElement && document.activeElement.dataset.path || null);")

    def row_css(self, path):
        return '[role=treeitem][data-path="%s"]' % path

    def context_menu(self, path, item):
        """Right-clicks the row (a page event: WebDriver has no right button here) and picks the item."""
        self.driver.run("""
            const row = document.querySelector(%s);
            const box = row.getBoundingClientRect();
            row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: box.left + 20, clientY: box.top + box.height / 2}));
            done(null);""" % json.dumps(self.row_css(path)))
        wait_for(lambda: self.driver.run("done(!!document.querySelector('[role=menu]'));"), 5, "the menu")
        labels = self.driver.run(
            "done([...document.querySelectorAll('[role=menuitem]')].map(e => e.textContent));")
        index = next((i for i, label in enumerate(labels) if label.startswith(item)), None)
        self.assertIsNotNone(index, "%r not in the menu %r" % (item, labels))
        self.driver.run("document.querySelectorAll('[role=menuitem]')[%d].click(); done(null);" % index)

    def drag(self, source, target, fraction):
        """Drags one row onto another at a height within it, with the page's own drag events."""
        return self.driver.run("""
            const src = document.querySelector(%s), dst = document.querySelector(%s);
            const data = new DataTransfer();
            const at = (el, f) => { const b = el.getBoundingClientRect(); return {clientX: b.left + 30, clientY: b.top + b.height * f}; };
            const fire = (el, type, f) => el.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data, ...at(el, f)}));
            fire(src, 'dragstart', 0.5);
            requestAnimationFrame(() => {
              fire(dst, 'dragover', %f);
              requestAnimationFrame(() => {
                const marker = dst.className;
                fire(dst, 'drop', %f);
                fire(src, 'dragend', 0.5);
                done({marker, text: data.getData('text/plain')});
              });
            });""" % (json.dumps(self.row_css(source)), json.dumps(self.row_css(target)), fraction, fraction))

    def wait_rows(self, predicate, what):
        return wait_for(lambda: predicate(self.rows()), 10, what)

    # --- the flows ----------------------------------------------------------------------------

    def test_1_tree_in_the_workspace_order(self):
        self.assertEqual(self.rows(), [
            "orders", "orders/a.http", "orders/b.http", "orders/c.http",
            "users", "users/admin", "users/admin/ban.http", "users/get.http", "users/list.http",
            "root.http"])
        levels = self.driver.run(
            "done([...document.querySelectorAll('[role=treeitem]')].slice(0, 3).map(r => r.getAttribute('aria-level')));")
        self.assertEqual(levels, ["1", "2", "2"])
        print("\nscreenshot: " + self.screenshot("tree"))

    def test_2_keyboard_moves_opens_and_closes(self):
        self.click(self.row_css("users/get.http"))
        self.assertEqual(self.focused_path(), "users/get.http")
        self.press(KEYS["left"])
        self.assertEqual(self.focused_path(), "users")
        self.press(KEYS["left"])  # closes it
        self.wait_rows(lambda r: "users/get.http" not in r, "users to close")
        self.assertEqual(self.driver.run(
            "done(document.querySelector('[data-path=users]').getAttribute('aria-expanded'));"), "false")
        self.press(KEYS["right"])  # opens it
        self.wait_rows(lambda r: "users/get.http" in r, "users to open")
        self.press(KEYS["down"])
        self.assertEqual(self.focused_path(), "users/admin")
        self.press(KEYS["end"])
        self.assertEqual(self.focused_path(), "root.http")
        self.press(KEYS["home"])
        self.assertEqual(self.focused_path(), "orders")
        # Only one row takes Tab.
        self.assertEqual(self.driver.run("done(document.querySelectorAll('[role=treeitem][tabindex=\"0\"]').length);"), 1)

    def test_3_filter_narrows_and_escape_restores(self):
        self.click("[data-sidebar-search]")
        self.type("[data-sidebar-search]", "ban")
        self.wait_rows(lambda r: r == ["users", "users/admin", "users/admin/ban.http"], "the filtered rows")
        self.assertEqual(self.driver.run(
            "done(document.querySelector('[data-path=\"users/admin/ban.http\"]').draggable);"), False)
        self.type("[data-sidebar-search]", "zzz")
        wait_for(lambda: self.driver.run("done(document.querySelector('.tree-note')?.textContent);")
                 == "No requests match “banzzz”.", 5, "the no-match note")
        self.press(KEYS["escape"])
        self.wait_rows(lambda r: len(r) == 10, "the whole tree again")

    def test_4_rename_renames_the_file_and_its_request(self):
        self.click(self.row_css("users/list.http"))
        self.press(KEYS["f2"])
        wait_for(lambda: self.driver.run("done(!!document.querySelector('[role=dialog] input'));"), 5, "the prompt")
        self.assertEqual(self.driver.run("done(document.querySelector('[role=dialog] input').value);"), "list")
        print("\nscreenshot: " + self.screenshot("tree-rename"))
        self.type("[role=dialog] input", "all users", clear=True)
        self.press(KEYS["enter"])
        target = os.path.join(self.root, "users", "all users.http")
        wait_for(lambda: os.path.exists(target), 10, "the renamed file")
        self.assertFalse(os.path.exists(os.path.join(self.root, "users", "list.http")))
        wait_for(lambda: read_text(target).startswith("### all users"), 10, "the new request name")
        self.wait_rows(lambda r: "users/all users.http" in r, "the renamed row")

    def test_5_drag_reorders_and_moves(self):
        result = self.drag("orders/a.http", "orders/c.http", 0.8)
        self.assertEqual(result, {"marker": "tree-row drop-after", "text": "orders/a.http"})
        wait_for(lambda: read_order(self.root).get("orders") == ["b.http", "c.http", "a.http"], 10, "the new order")
        self.wait_rows(lambda r: r[:4] == ["orders", "orders/b.http", "orders/c.http", "orders/a.http"], "the reordered rows")
        # Into a folder: the file moves on disk and goes last there.
        self.drag("root.http", "orders", 0.5)
        wait_for(lambda: os.path.exists(os.path.join(self.root, "orders", "root.http")), 10, "the moved file")
        wait_for(lambda: read_order(self.root).get("orders") == ["b.http", "c.http", "a.http", "root.http"], 10,
                 "the order with the moved file")
        # A folder cannot go into its own subfolder: no drop is offered there.
        result = self.drag("users", "users/admin", 0.5)
        self.assertEqual(result["marker"], "tree-row")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "users", "admin")))

    def test_6_duplicate_then_trash(self):
        self.context_menu("orders/b.http", "Duplicate")
        copy = self.wait_rows(lambda r: [p for p in r if p.startswith("orders/") and "copy" in p], "the copy")[0]
        self.assertTrue(os.path.exists(os.path.join(self.root, copy)))
        with open(os.path.join(self.root, copy), encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("### Order b copy"))
        self.context_menu(copy, "Move to Trash")
        wait_for(lambda: self.driver.run("done(document.querySelector('[role=dialog]')?.textContent || '');")
                 .startswith("Move request to the Trash?"), 5, "the confirmation")
        print("\nscreenshot: " + self.screenshot("tree-trash"))
        self.click("[role=dialog] .btn-danger")
        wait_for(lambda: not os.path.exists(os.path.join(self.root, copy)), 10, "the file to leave")
        trashed = os.path.join(self.home, "data", "Trash", "files", os.path.basename(copy))
        wait_for(lambda: os.path.exists(trashed), 10, "the file in the desktop trash")
        self.wait_rows(lambda r: copy not in r, "the row to go")


if __name__ == "__main__":
    unittest.main()
