"""The editors of folder settings end to end: the real window under Xvfb on a workspace on disk, driven
through WebKitWebDriver. The folder settings dialog opens from the tree's folder menu, its header and
variable tables, auth editor and script boxes are edited with real key presses, and Save writes the
folder's .folder.json, which the test reads back from disk.

Environment as for test_window.py (HALVERO_BINARY, HALVERO_ARTIFACTS).
"""

import json
import os
import shutil
import tempfile
import unittest

from test_window import Driver, wait_for
from test_window import setUpModule as window_setup
from window_page import WindowPage, read_text, write

CONTROL = "\ue009"
BACKSPACE = "\ue003"
EXPECTED_REQUEST = (
    "### Get user\n"
    "# @assert res.status eq 200\n"
    "# @assert res.body.$.id isNumber\n"
    "# @auth apikey in=header key=X-Key value={{apiKey}}\n"
    "GET https://api.example.test/users/1\n"
    "X-Trace: on\n"
    "Content-Type: application/json\n"
    "\n"
    '{\n  "id": {{userId}},\n  "tag": "t-{{tag}}"\n}\n'
    "\n"
    "> {%\n    client.log(response.status);\n%}\n")
DIALOG = "[role=dialog].folder-dialog"


def setUpModule():
    window_setup()


class FolderSettingsTest(WindowPage, unittest.TestCase):
    paint_pause = 0.4

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-editing-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "api")
        write(os.path.join(cls.root, "users", "get.http"), "### Get user\nGET https://api.example.test/users/1\n")
        write(os.path.join(cls.root, "orders", "list.http"), "### List orders\nGET https://api.example.test/orders\n")
        write(os.path.join(cls.root, "users", ".folder.json"),
              json.dumps({"headers": [{"name": "Accept", "value": "application/json"}], "variables": {"old": "1"}}))
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        wait_for(lambda: cls.driver.run("done(!!document.querySelector('[role=treeitem][data-path=users]'));"),
                 20, "the tree")

    # --- page helpers -------------------------------------------------------------------------

    def keys(self, text):
        """Real key presses on whatever has the focus."""
        actions = []
        for key in text:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.driver.request("POST", "/session/%s/actions" % self.driver.session,
                            {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def chord(self, modifier, key):
        actions = [{"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
                   {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier}]
        self.driver.request("POST", "/session/%s/actions" % self.driver.session,
                            {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def choose(self, css, value):
        """Picks an option of a select list as a user's choice does (WebDriver cannot open the popup here)."""
        self.driver.run("""
            const select = document.querySelector(%s);
            select.focus();
            const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
            set.call(select, %s);
            select.dispatchEvent(new Event('change', {bubbles: true}));
            done(null);""" % (json.dumps(css), json.dumps(value)))

    def tab(self, label):
        self.driver.run("""
            const tab = [...document.querySelectorAll('%s [role=tab]')].find(t => t.textContent.startsWith(%s));
            tab.click();
            done(null);""" % (DIALOG, json.dumps(label)))

    def tab_labels(self):
        return self.driver.run("done([...document.querySelectorAll('%s [role=tab]')].map(t => t.textContent));" % DIALOG)

    def open_settings(self, folder):
        """Right-clicks the folder's row (a page event: WebDriver has no right button here) and picks the entry."""
        self.driver.run("""
            const row = document.querySelector('[role=treeitem][data-path="%s"]');
            const box = row.getBoundingClientRect();
            row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: box.left + 20, clientY: box.top + box.height / 2}));
            done(null);""" % folder)
        wait_for(lambda: self.driver.run("done(!!document.querySelector('[role=menu]'));"), 5, "the menu")
        self.driver.run("""
            const item = [...document.querySelectorAll('[role=menuitem]')].find(e => e.textContent.startsWith('Folder settings'));
            item.click();
            done(null);""")
        wait_for(lambda: self.driver.run("done(!!document.querySelector('%s .kv-table'));" % DIALOG), 10, "the dialog's table")

    # --- the flow -----------------------------------------------------------------------------

    def test_folder_settings_dialog_writes_the_folder_file(self):
        self.open_settings("users")
        self.assertEqual(self.driver.run("done(document.querySelector('%s').getAttribute('aria-label'));" % DIALOG),
                         "Folder settings: users")
        self.assertEqual(self.tab_labels(), ["Headers (1)", "Variables (1)", "Auth", "Scripts", "Docs"])
        self.assertTrue(self.driver.run("done(document.querySelector('%s .btn-primary').disabled);" % DIALOG))

        # A header through the ghost row: the first key makes the row and the focus follows into it.
        self.type('%s input[aria-label="Add header"]' % DIALOG, "X")
        wait_for(lambda: self.driver.run("done(document.activeElement.getAttribute('aria-label'));") == "Header name",
                 5, "the focus in the new row")
        self.keys("-Team")
        self.type('%s tr:nth-child(2) input[aria-label="Header value"]' % DIALOG, "core")
        wait_for(lambda: self.tab_labels()[0] == "Headers (2)", 5, "the header count")
        print("\nscreenshot: " + self.screenshot("editing-folder-headers"))

        # Variables: a new one, and a row whose name is cleared again, which is not saved.
        self.tab("Variables")
        self.type('%s input[aria-label="Add variable"]' % DIALOG, "h")
        self.keys("ost")
        self.type('%s tr:nth-child(2) input[aria-label="Variable value"]' % DIALOG, "api.test")
        self.type('%s input[aria-label="Add variable"]' % DIALOG, "t")
        self.type('%s tr:nth-child(3) input[aria-label="Variable value"]' % DIALOG, "dropped")
        self.click('%s tr:nth-child(3) input[aria-label="Variable name"]' % DIALOG)
        self.keys("\ue003")  # Backspace: the name is blank again

        # Auth: Bearer writes the Authorization header; the token field edits its value.
        self.tab("Auth")
        self.assertEqual(self.driver.run("done(document.querySelector('%s .auth-type').value);" % DIALOG), "inherit")
        self.choose("%s .auth-type" % DIALOG, "bearer")
        self.type('%s input[aria-label="Bearer token"]' % DIALOG, "{{teamToken}}", clear=True)
        self.assertEqual(self.driver.run("done(document.querySelector('%s input[aria-label=\"Bearer token\"]').value);" % DIALOG),
                         "{{teamToken}}")
        print("\nscreenshot: " + self.screenshot("editing-folder-auth"))

        self.tab("Scripts")
        self.type('%s textarea[aria-label^="Before each request"]' % DIALOG, "client.log(1);")
        print("\nscreenshot: " + self.screenshot("editing-folder-scripts"))

        self.click("%s .btn-primary" % DIALOG)
        wait_for(lambda: not self.driver.run("done(!!document.querySelector('%s'));" % DIALOG), 10, "the dialog to close")
        with open(os.path.join(self.root, "users", ".folder.json"), encoding="utf-8") as f:
            saved = json.load(f)
        headers = [(h["name"], h["value"], h.get("enabled", True)) for h in saved["headers"]]
        self.assertEqual(headers, [("Accept", "application/json", True), ("X-Team", "core", True),
                                   ("Authorization", "Bearer {{teamToken}}", True)])
        self.assertEqual(saved["variables"], {"host": "api.test", "old": "1"})
        self.assertIsNone(saved.get("auth"))
        self.assertEqual(saved.get("preScript"), "client.log(1);")
        self.assertIsNone(saved.get("postScript"))
        toast = self.driver.run("done([...document.querySelectorAll('.toast')].map(t => t.textContent).join('|'));")
        self.assertIn("Saved settings for users", toast)

        # Opening it again reads what was written.
        self.open_settings("users")
        self.assertEqual(self.tab_labels()[:2], ["Headers (3)", "Variables (2)"])
        self.tab("Auth")
        self.assertEqual(self.driver.run("done(document.querySelector('%s .auth-type').value);" % DIALOG), "bearer")
        self.click("%s .folder-head .btn:not(.btn-primary)" % DIALOG)
        wait_for(lambda: not self.driver.run("done(!!document.querySelector('%s'));" % DIALOG), 5, "the dialog to close")


    def test_a_folder_without_settings_starts_blank_and_saves_its_docs(self):
        self.open_settings("orders")
        self.assertEqual(self.tab_labels(), ["Headers", "Variables", "Auth", "Scripts", "Docs"])
        self.tab("Docs")
        self.type('%s textarea[aria-label="Notes (Markdown)"]' % DIALOG, "Owned by the orders team.")
        self.click("%s .btn-primary" % DIALOG)
        path = os.path.join(self.root, "orders", ".folder.json")
        wait_for(lambda: os.path.exists(path), 10, "orders/.folder.json")
        with open(path, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual(saved.get("docs"), "Owned by the orders team.")
        self.assertEqual(saved.get("headers", []), [])

    def editor_tab(self, label):
        self.driver.run("""
            const tab = [...document.querySelectorAll('.ed-tabs [role=tab]')].find(t => t.textContent.startsWith(%s));
            tab.click();
            done(null);""" % json.dumps(label))

    def value_of(self, css):
        return self.driver.run("done(document.querySelector(%s)?.value ?? null);" % json.dumps(css))

    def replace_text(self, css, text):
        """Selects the field's text with real keys and types over it."""
        self.click(css)
        self.chord(CONTROL, "a")
        self.keys(BACKSPACE)
        self.type(css, text)

    def test_request_editor_tabs_save_to_the_request_file(self):
        path = os.path.join(self.root, "users", "get.http")
        self.click('[role=treeitem][data-path="users/get.http"]')
        wait_for(lambda: self.driver.run("done(!!document.querySelector('.ed-tabs'));"), 10, "the request editor")

        self.editor_tab("Headers")
        self.type('.ed-pane input[aria-label="Add header"]', "X")
        wait_for(lambda: self.driver.run("done(document.activeElement.getAttribute('aria-label'));") == "Header name",
                 5, "the focus in the new row")
        self.keys("-Trace")
        self.type('.ed-pane tr:nth-child(1) input[aria-label="Header value"]', "on")
        # The row's menu (a page event: WebDriver has no right button here) offers the bulk text.
        self.driver.run("""
            const row = document.querySelector('.ed-pane tbody tr');
            const box = row.getBoundingClientRect();
            row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: box.left + 10, clientY: box.top + box.height / 2}));
            done(null);""")
        wait_for(lambda: self.driver.run("done(!!document.querySelector('[role=menu]'));"), 5, "the row menu")
        labels = self.driver.run("done([...document.querySelectorAll('[role=menuitem]')].map(e => e.textContent));")
        self.assertEqual([l for l in labels if l.startswith(("Turn", "Copy", "Bulk", "Delete"))],
                         ['Turn off X-Trace', 'Copy "X-Trace: …"', "Copy all as text", "Bulk edit", "Delete row"])
        self.driver.run("""[...document.querySelectorAll('[role=menuitem]')].find(e => e.textContent === 'Bulk edit').click();
            done(null);""")
        self.assertEqual(self.value_of('.ed-pane textarea[aria-label="Headers, one per line"]'), "X-Trace: on")
        self.click(".ed-pane .kv-actions .btn-primary")
        self.find('.ed-pane input[aria-label="Add header"]')
        print("\nscreenshot: " + self.screenshot("editing-headers"))

        # JSON sets the Content-Type and starts an object; Format indents around the templates.
        self.editor_tab("Body")
        wait_for(lambda: self.driver.run("done(!!document.querySelector('.seg-compact'));"), 5, "the body editor")
        self.click('.seg-compact button:nth-child(2)')
        wait_for(lambda: self.value_of('.ed-pane textarea') == "{\n  \n}", 5, "the empty JSON object")
        self.replace_text('.ed-pane textarea', '{"id":{{userId}},"tag":"t-{{tag}}"}')
        self.assertEqual(self.driver.run("done(document.querySelector('.body-json-ok')?.textContent);"), "Valid JSON")
        self.click('.body-bar .btn:last-child')
        wait_for(lambda: self.value_of('.ed-pane textarea') == '{\n  "id": {{userId}},\n  "tag": "t-{{tag}}"\n}',
                 5, "the formatted body")
        print("\nscreenshot: " + self.screenshot("editing-body"))

        self.editor_tab("Auth")
        wait_for(lambda: self.driver.run("done(!!document.querySelector('.auth-type'));"), 5, "the auth editor")
        self.assertEqual(self.value_of(".auth-type"), "inherit")
        # OAuth 2 asks the native side for the cached token of this request: there is none yet.
        self.choose(".auth-type", "oauth2")
        wait_for(lambda: self.driver.run("done(document.querySelector('.token-panel')?.textContent ?? '');")
                 .startswith("No token yet: one is fetched on the first send."), 10, "the token status")
        self.type('.ed-pane input[aria-label="Client ID"]', "me")
        print("\nscreenshot: " + self.screenshot("editing-auth-oauth2"))
        # Another kind starts from its own defaults; the OAuth 2 fields are not carried over.
        self.choose(".auth-type", "apikey")
        self.type('.ed-pane input[aria-label="Name"]', "X-Key")
        self.type('.ed-pane input[aria-label="Value"]', "{{apiKey}}")
        print("\nscreenshot: " + self.screenshot("editing-auth"))

        self.editor_tab("Assert")
        wait_for(lambda: self.driver.run("done(!!document.querySelector('.ed-pane .kv-actions .btn'));"), 5, "the Assert tab")
        self.click(".ed-pane .kv-actions .btn")
        self.click(".ed-pane .kv-actions .btn")
        self.type('.ed-pane tr:nth-child(2) input[aria-label="Target"]', "id")
        self.choose('.ed-pane tr:nth-child(2) select[aria-label="Check"]', "isNumber")
        self.assertTrue(self.driver.run("done(document.querySelector('.ed-pane tr:nth-child(2) input[aria-label=\"Value\"]').disabled);"))
        print("\nscreenshot: " + self.screenshot("editing-assert"))

        self.editor_tab("Scripts")
        self.type('.ed-pane textarea[aria-label="Post-response script"]', "client.log(response.status);")
        print("\nscreenshot: " + self.screenshot("editing-scripts"))

        before = read_text(path)
        self.chord(CONTROL, "s")
        wait_for(lambda: read_text(path) != before, 10, "the saved request file")
        self.assertEqual(read_text(path), EXPECTED_REQUEST)


if __name__ == "__main__":
    unittest.main()
