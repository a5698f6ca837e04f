"""The History tab and comparing two runs, end to end in the real window.

The program opens a temporary workspace; the test writes earlier sends into the page's own storage (the
history list in local storage, the stored responses in IndexedDB) and reloads, as if the user had sent
the request twice before. Picks go through real Ctrl+clicks; screenshots are kept in HALVERO_ARTIFACTS.
"""

import json
import os
import shutil
import tempfile
import unittest

from test_window import Driver, setUpModule, wait_for  # noqa: F401
from window_page import WindowPage, write

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL = "\ue009"
NOW = 1797519600000  # a fixed afternoon, so the day headings are stable
SPEC = {"name": "list-users", "method": "GET", "url": "{{baseUrl}}/users?limit=2", "headers": [], "body": None}


def users(names, extra):
    return json.dumps(dict(extra, users=[{"id": i + 1, "name": n} for i, n in enumerate(names)]), indent=2)


class HistoryCompareTest(WindowPage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-history-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.root = os.path.join(cls.home, "payments-api")
        write(os.path.join(cls.root, "users", "list-users.http"), "### list-users\nGET {{baseUrl}}/users?limit=2\n")
        write(os.path.join(cls.root, "http-client.env.json"), json.dumps({"local": {"baseUrl": "http://127.0.0.1:9"}}))
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=[cls.root])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        cls.root = os.path.realpath(cls.root)

    def find_all(self, css):
        answer = self.driver.request("POST", "/session/%s/elements" % self.driver.session,
                                     {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in answer] if isinstance(answer, list) else []

    def click(self, css, index=0, control=False):
        elements = wait_for(lambda: len(self.find_all(css)) > index and self.find_all(css), 10, "element " + css)
        element = elements[index]
        base = "/session/%s" % self.driver.session
        if not control:
            self.driver.request("POST", base + "/element/%s/click" % element, {})
        else:
            self.driver.request("POST", base + "/actions", {"actions": [
                {"type": "key", "id": "keys", "actions": [{"type": "keyDown", "value": CONTROL}, {"type": "pause", "duration": 0},
                                                            {"type": "pause", "duration": 0}, {"type": "keyUp", "value": CONTROL}]},
                {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                 "actions": [{"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
                             {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                             {"type": "pause", "duration": 0}]}]})
            self.driver.request("DELETE", base + "/actions")
        # Away from whatever now lies under the pointer (a history row, once the pick bar has gone) in small
        # steps, so no row's tooltip stands over the screenshots.
        self.driver.request("POST", base + "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [{"type": "pointerMove", "origin": "viewport", "x": 600, "y": 700, "duration": 100},
                         {"type": "pointerMove", "origin": "viewport", "x": 620, "y": 720, "duration": 100}]}]})
        self.driver.request("DELETE", base + "/actions")

    def seed(self):
        path = "users/list-users.http"
        history = [
            {"id": "run3", "at": NOW, "spec": SPEC, "path": path, "env": "local", "status": 200, "error": None,
             "totalUs": 150000, "stored": True},
            {"id": "run2", "at": NOW - 60000, "spec": SPEC, "path": path, "env": "local", "status": 200, "error": None,
             "totalUs": 200000, "stored": True},
            {"id": "run1", "at": NOW - 86400000, "spec": SPEC, "path": path, "env": "local", "status": None,
             "error": "ECONNREFUSED", "totalUs": 2000, "stored": False},
        ]

        def run(id_, at, body, headers, total):
            return {"id": id_, "root": self.root, "path": path, "at": at, "request": SPEC, "status": 200,
                    "statusText": "OK", "headers": headers, "contentType": "application/json",
                    "sizeBytes": len(body), "totalUs": total, "bodyText": body, "bodyNote": None}

        runs = [
            run("run2", NOW - 60000, users(["Ada", "Lin"], {"page": 1, "requestId": "a1"}),
                [{"name": "Content-Type", "value": "application/json"}, {"name": "ETag", "value": "\"1\""}], 200000),
            run("run3", NOW, users(["Ada", "Grace"], {"requestId": "b2", "page": 1}),
                [{"name": "Content-Type", "value": "application/json"}, {"name": "ETag", "value": "\"2\""}], 150000),
        ]
        self.driver.run("""
            const [key, history, runs] = %s;
            localStorage.setItem(key, JSON.stringify(history));
            const open = indexedDB.open("halvero", 1);
            open.onupgradeneeded = () => open.result.createObjectStore("runs", {keyPath: "id"}).createIndex("root", "root");
            open.onsuccess = () => {
              const tx = open.result.transaction("runs", "readwrite");
              for (const r of runs) tx.objectStore("runs").put(r);
              tx.oncomplete = () => { open.result.close(); done(true); };
              tx.onerror = () => done(String(tx.error));
            };
            open.onerror = () => done(String(open.error));""" % json.dumps(["halvero.history:" + self.root, history, runs]))
        self.page("(location.reload(), true)")
        wait_for(lambda: self.page("document.querySelector('.crumb') !== null"), 30, "the folder after reloading")

    def test_history_and_compare(self):
        self.wait_text(".crumb", "payments-api")
        self.seed()
        self.click("#side-tab-history")
        wait_for(lambda: len(self.find_all(".hist-row")) == 3, 10, "three history rows")
        self.assertEqual(self.page("[...document.querySelectorAll('.hist-status')].map(e => e.textContent)"),
                         ["200", "200", "ERR"])
        self.assertEqual(self.page("document.querySelectorAll('.hist-day').length"), 2)
        self.screenshot("history-list")

        # Picked newest first: the older run is still A.
        self.click(".hist-row", 0, control=True)
        self.wait_text(".hist-pickbar", "1 of 2 picked")
        self.click(".hist-row", 1, control=True)
        self.wait_text(".hist-pickbar", "2 runs selected")
        self.screenshot("history-picked")
        self.click(".hist-pickbar .btn-primary")

        self.wait_text(".cmp-head", "200 ms → 150 ms −50 ms (-25%)")
        self.assertEqual(self.page("[...document.querySelectorAll('.cmp-letter')].map(e => e.parentElement.title)"),
                         ["GET {{baseUrl}}/users?limit=2", "GET {{baseUrl}}/users?limit=2"])
        self.wait_text(".cmp-body", "$.users[1].name")
        self.assertEqual(self.page("[...document.querySelectorAll('.cmp-h')].map(e => e.textContent)"),
                         ["Headers 1 changed", "JSON changes 2", "Body JSON, key order ignored"])
        self.assertEqual(self.text_of(".cmp-pos"), "2 changes")
        self.page("(document.activeElement.blur(), window.dispatchEvent(new KeyboardEvent('keydown', {key: ']'})), true)")
        self.wait_text(".cmp-pos", "1 of 2")
        self.screenshot("history-compare-split")

        self.click('.seg [role="radio"]', 1)
        self.wait_text(".cmp-pos", "2 changes")
        self.click(".cmp-ignore input")
        self.driver.request("POST", "/session/%s/element/%s/value" % (self.driver.session, self.find_all(".cmp-ignore input")[0]),
                            {"text": "requestId"})
        self.wait_text(".cmp-pos", "1 change")
        self.screenshot("history-compare-unified")
        self.assertEqual(self.page("[localStorage.getItem('halvero.diffMode'), localStorage.getItem('halvero.diffIgnore')]"),
                         ["unified", "requestId"])

        self.click(".cmp-head .btn")
        wait_for(lambda: self.page("document.querySelector('.cmp') === null"), 10, "the comparison closed")


if __name__ == "__main__":
    unittest.main()
