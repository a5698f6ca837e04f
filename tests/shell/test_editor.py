"""The request editor and the variable-aware fields, end to end.

The real program under Xvfb, driven through WebKitWebDriver like test_tabs.py, on a temporary
workspace on disk: open a request, change its method, URL, a header and the body, complete a
variable after "{{", save, and compare the .http file with the expected text; a body line the file
format cannot hold is refused, and the refusal shows in the body pane. Screenshots of each editor
tab are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import shutil
import tempfile
import unittest

from test_window import Driver, setUpModule, wait_for  # noqa: F401
from window_page import WindowPage, read_text, write

ENTER = "\ue007"
CONTROL = "\ue009"

PUBLIC_ENV = {"$shared": {"baseUrl": "https://api.example.test"}, "local": {"apiToken": "t-1"}}

ORIGINAL = "### create-order\nPOST {{baseUrl}}/orders?draft=1#top\nContent-Type: application/json\n\n{\"user\": 1}\n"


class EditorTest(WindowPage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-editor-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "shop-api")
        write(os.path.join(cls.root, "orders", "create-order.http"), ORIGINAL)
        cls.bulk = "[\n" + ",\n".join('  {"id": %d, "name": "item %d", "owner": "{{userId}}"}' % (i, i) for i in range(8000)) + "\n]"
        write(os.path.join(cls.root, "bulk.http"),
                        "### bulk\nPOST https://api.example.test/bulk\nContent-Type: application/json\n\n" + cls.bulk + "\n")
        write(os.path.join(cls.root, "http-client.env.json"), json.dumps(PUBLIC_ENV, indent=2))
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()

    def file_text(self):
        with open(os.path.join(self.root, "orders", "create-order.http"), encoding="utf-8") as f:
            return f.read()

    def value_of(self, css):
        return self.page("document.querySelector(%s)?.value ?? null" % json.dumps(css))

    def tab(self, label):
        self.click('.ed-tabs [role="tab"][id$="-%s"]' % label)

    def save(self):
        self.page("document.activeElement.blur(), true")
        self.driver.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true})); done(1);")

    def test_edit_and_save(self):
        self.wait_text(".crumb", "shop-api")
        self.open_palette("create-order")
        self.wait_text('[role="option"][aria-selected="true"]', "create-order")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        url = 'input[aria-label="Request URL"]'
        wait_for(lambda: self.value_of(url) == "{{baseUrl}}/orders?draft=1#top", 10, "the URL in the editor")
        # The tab badges: one param in the URL, one header, a body.
        self.assertEqual(self.text_of('.ed-tabs [id$="-params"] .ed-count'), "1")
        self.assertEqual(self.text_of('.ed-tabs [id$="-headers"] .ed-count'), "1")
        self.assertIsNotNone(self.page("document.querySelector('.ed-tabs [id$=\"-body\"] .ed-dot')"))
        self.screenshot("editor-params")

        # The method from the menu, then a custom one.
        self.click('button[aria-label="Method"]')
        self.find('[role="menu"][aria-label="Methods"]')
        self.screenshot("editor-method-menu")
        self.type_into('input[aria-label="Custom method"]', "put" + ENTER)
        self.wait_text('button[aria-label="Method"]', "PUT")

        # Params rewrite only the query; the hash stays last.
        self.type_into('.ed-kv-row:nth-child(1) input[aria-label="Value"]', "2")
        wait_for(lambda: self.value_of(url) == "{{baseUrl}}/orders?draft=12#top", 10, "the param in the URL")

        # Completion after "{{" in the URL: typing narrows the list, Enter inserts the name and braces.
        self.click(url)
        self.driver.run("const u = document.querySelector(%s); const at = u.value.indexOf('#'); "
                        "u.setSelectionRange(at, at); done(1);" % json.dumps(url))
        self.type_into(url, "&token={{api")
        self.wait_text('[role="listbox"][aria-label="Variables"] [aria-selected="true"]', "apiToken")
        self.screenshot("editor-completion")
        self.type_into(url, ENTER)
        wait_for(lambda: self.value_of(url) == "{{baseUrl}}/orders?draft=12&token={{apiToken}}#top", 10,
                 lambda: "the completed variable (now %r)" % self.value_of(url))
        self.assertIsNone(self.page("document.querySelector('[role=\"listbox\"][aria-label=\"Variables\"]')"))
        # The completion is one undoable edit.
        self.driver.run("document.querySelector(%s).focus(); document.execCommand('undo'); done(1);" % json.dumps(url))
        wait_for(lambda: self.value_of(url) == "{{baseUrl}}/orders?draft=12&token={{api#top", 10,
                 lambda: "undo of the completion (now %r)" % self.value_of(url))
        self.driver.run("document.execCommand('redo'); done(1);")
        wait_for(lambda: self.value_of(url).endswith("token={{apiToken}}#top"), 10, "redo of the completion")

        # A header.
        self.tab("headers")
        # The table's last row makes a new row from its first key and hands the focus to it.
        self.type_into('.ed-pane input[aria-label="Add header"]', "A")
        self.type_into('.ed-pane tbody tr:nth-child(2) input[aria-label="Header name"]', "ccept")
        self.type_into('.ed-pane tbody tr:nth-child(2) input[aria-label="Header value"]', "application/json")
        self.screenshot("editor-headers")

        # The body, with JSON colouring in its mirror.
        self.tab("body")
        area = 'textarea[aria-label="Request body"]'
        self.find(area)  # the body pane loads on first use
        self.driver.run("const a = document.querySelector(%s); a.focus(); a.select(); done(1);" % json.dumps(area))
        self.type_into(area, '{"user": "{{userId}}", "n": 2}')
        self.assertIsNotNone(self.page("document.querySelector('.vf-area .tpl-missing')"))
        self.assertIsNotNone(self.page("document.querySelector('.vf-area .j-key')"))
        self.screenshot("editor-body")

        self.tab("auth")
        self.screenshot("editor-auth")
        self.tab("scripts")
        self.screenshot("editor-scripts")

        # Unsaved: the tab's mark and the status line (both drawn a frame after the edit), gone once saved.
        self.find('.tab .tab-dirty')
        self.wait_text('.statusbar .status-dirty', "Unsaved changes")
        self.save()
        wait_for(lambda: "PUT " in self.file_text(), 10, "the saved file")
        wait_for(lambda: self.page("document.querySelector('.tab .tab-dirty, .statusbar .status-dirty')") is None, 10,
                 "the unsaved marks gone after saving")
        self.assertEqual(self.file_text(),
                         "### create-order\n"
                         "PUT {{baseUrl}}/orders?draft=12&token={{apiToken}}#top\n"
                         "Content-Type: application/json\n"
                         "Accept: application/json\n"
                         "\n"
                         "{\"user\": \"{{userId}}\", \"n\": 2}\n")

        # A body line the file cannot hold: the native refusal shows in the body pane; the file stays.
        self.tab("body")
        self.type_into(area, ENTER + "### not a request")
        self.save()
        self.wait_text('.ed-pane [role="alert"]', 'begins with "###"')
        self.assertIn("has-problem", self.page("document.querySelector('.ed-tabs [id$=\"-body\"]').className"))
        self.screenshot("editor-refused-save")
        self.assertEqual(self.value_of(area), '{"user": "{{userId}}", "n": 2}\n### not a request')
        self.assertTrue(self.file_text().endswith('{"user": "{{userId}}", "n": 2}\n'))

    def test_hints_keys_and_messages(self):
        # A scratch tab of its own.
        self.wait_text(".crumb", "shop-api")
        self.click('button[aria-label="New request"]')
        url = 'input[aria-label="Request URL"]'
        wait_for(lambda: self.value_of(url) == "", 10, "the new tab's URL field")
        self.type_into(url, "{{baseUrl}}/a/{{nope}}")

        # Hovering a template explains it.
        hover = """
            const u = document.querySelector(%s); const box = u.getBoundingClientRect();
            const style = getComputedStyle(u);
            const ctx = document.createElement('canvas').getContext('2d');
            ctx.font = style.fontSize + ' ' + style.fontFamily;
            const w = ctx.measureText('0'.repeat(50)).width / 50;
            u.scrollLeft = 0;
            u.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: box.left + parseFloat(style.paddingLeft) + 1 + w * (%d + 0.5),
                                                         clientY: box.top + box.height / 2}));
            done(1);"""

        def hint_at(column, text):
            # The pointer is moved again on each look: the tooltip follows real pointer moves only.
            def shown():
                self.driver.run(hover % (json.dumps(url), column))
                return text in (self.text_of('[role="tooltip"]') or "")
            wait_for(shown, 10, lambda: "%r in the tooltip (now %r)" % (text, self.text_of('[role="tooltip"]')))

        hint_at(3, "https://api.example.test")
        self.screenshot("editor-hint-variable")
        hint_at(16, "Not defined in local. It will be sent as {{nope}}, so sending stops with an error.")
        self.screenshot("editor-hint-missing")

        # Escape closes the list for that "{{"; more typing keeps it closed; Ctrl+Space opens it again.
        listbox = '[role="listbox"][aria-label="Variables"]'
        self.type_into(url, "/{{ba")
        self.find(listbox)
        self.type_into(url, "\ue00c")
        wait_for(lambda: self.page("document.querySelector(%s) === null" % json.dumps(listbox)), 10, "the list closed")
        self.type_into(url, "s")
        wait_for(lambda: self.value_of(url).endswith("/{{bas"), 10, "the typed s")
        # Had the key opened the list again, it would be in the page by the second frame after it.
        self.assertTrue(self.driver.run("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => "
                                        "done(document.querySelector(%s) === null))));" % json.dumps(listbox)))
        self.type_into(url, CONTROL + " " + CONTROL)
        self.wait_text(listbox, "baseUrl")
        self.type_into(url, "\ue004")  # Tab accepts
        wait_for(lambda: self.value_of(url) == "{{baseUrl}}/a/{{nope}}/{{baseUrl}}", 10, "the name accepted with Tab")

        # The WebSocket message script.
        self.click('button[aria-label="Method"]')
        self.click('[role="menuitemradio"]:nth-child(9)')
        self.wait_text('button[aria-label="Method"]', "WEBSOCKET")
        self.tab("body")
        self.wait_text('.ed-tabs [aria-selected="true"]', "Messages")
        area = 'textarea[aria-label="Messages to send on connect"]'
        self.type_into(area, '{"op": "hello"}')
        self.click(".ed-ws-bar .btn:nth-of-type(2)")
        self.click(".ed-ws-bar .btn:nth-of-type(1)")
        wait_for(lambda: self.value_of(area) == '{"op": "hello"}\n=== wait-for-server\n===\n', 10,
                 lambda: "the appended steps (now %r)" % self.value_of(area))
        self.assertEqual(self.text_of('.ed-tabs [aria-selected="true"] .ed-count'), "1")
        self.screenshot("editor-websocket")

    def scroll_body_to(self, line):
        """Scrolls the long body's sheet so the line is in the middle, and waits for the area to hold it."""
        area = 'textarea[aria-label="Request body"]'
        self.driver.run("""
            const s = document.querySelector('.vf-scroller'); const lh = parseFloat(getComputedStyle(document.querySelector(%s)).lineHeight);
            s.scrollTop = Math.max(0, (%d + 1) * lh - s.clientHeight / 2);
            requestAnimationFrame(() => requestAnimationFrame(() => done(1)));""" % (json.dumps(area), line))
        marker = '{"id": %d,' % (line - 1)
        wait_for(lambda: self.page("document.querySelector(%s).value.includes(%s)" % (json.dumps(area), json.dumps(marker))), 10,
                 "line %d held by the area" % line)

    def put_caret_before(self, text):
        area = 'textarea[aria-label="Request body"]'
        self.driver.run("const a = document.querySelector(%s); const at = a.value.indexOf(%s); a.focus({preventScroll: true});"
                        "a.setSelectionRange(at, at); done(1);" % (json.dumps(area), json.dumps(text)))

    def test_long_body(self):
        # A body of 400 kB: the area holds only the lines around the view, and an edit lands in its place.
        self.wait_text(".crumb", "shop-api")
        self.open_palette("bulk")
        self.wait_text('[role="option"][aria-selected="true"]', "bulk")
        self.type_into('input[aria-label="Command palette"]', ENTER)
        self.tab("body")
        area = 'textarea[aria-label="Request body"]'
        self.find(".vf-large " + area)
        held = self.page("document.querySelector(%s).value.length" % json.dumps(area))
        self.assertLess(held, len(self.bulk) // 4)
        target = '{"id": 5000,'
        self.scroll_body_to(5001)
        self.put_caret_before(target)
        self.type_into(area, "XYZ")
        self.screenshot("editor-long-body")
        self.save()
        path = os.path.join(self.root, "bulk.http")
        head = "### bulk\nPOST https://api.example.test/bulk\nContent-Type: application/json\n\n"
        expected = self.bulk.replace(target, "XYZ" + target)
        wait_for(lambda: "XYZ" in read_text(path), 10, "the saved long body")
        self.assertEqual(read_text(path), head + expected + "\n")

        # Undo outlives the area being given other lines: an edit far above, then both undone with the
        # keys, gives back the text exactly, the view and caret back at the first edit; redo restores both.
        top = '{"id": 10,'
        self.scroll_body_to(11)
        self.assertFalse(self.page("document.querySelector(%s).value.includes('XYZ')" % json.dumps(area)))
        self.put_caret_before(top)
        self.type_into(area, "TOP")
        self.key("control", "z")
        wait_for(lambda: not self.page("document.querySelector(%s).value.includes('TOP')" % json.dumps(area)), 10, "TOP undone")
        self.key("control", "z")
        caret_at = "(() => { const a = document.querySelector(%s); return a.value.slice(a.selectionStart, a.selectionStart + 12); })()" % json.dumps(area)
        wait_for(lambda: self.page(caret_at) == target, 10, lambda: "the caret back at line 5000 (now before %r)" % self.page(caret_at))
        self.assertFalse(self.page("document.querySelector(%s).value.includes('XYZ')" % json.dumps(area)))
        self.save()
        wait_for(lambda: "XYZ" not in read_text(path), 10, "the undone body saved")
        self.assertEqual(read_text(path), head + self.bulk + "\n")

        self.put_caret_before(target)
        self.key("control", "y")
        self.key("control", "shift", "z")
        wait_for(lambda: self.page("document.querySelector(%s).value.includes('TOP' + %s)" % (json.dumps(area), json.dumps(top))), 10,
                 "both edits redone")
        self.save()
        wait_for(lambda: "TOP" in read_text(path), 10, "the redone body saved")
        self.assertEqual(read_text(path), head + expected.replace(top, "TOP" + top) + "\n")

if __name__ == "__main__":
    unittest.main()
