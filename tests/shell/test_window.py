"""The desktop program end to end: the real window under Xvfb, driven through WebKitWebDriver.

WebKitWebDriver starts the program itself (`halvero --automation`), hands it to a WebDriver
session, and the tests run script in the page: every call goes through the page's bridge into
the real shell, exactly as the interface's own calls do. The program's standard error (where the
timing lines go) is the driver's, which the tests keep in a log file.

Needs DISPLAY (ctest runs this under `xvfb-run -a`), WebKitWebDriver (webkit2gtk-driver), and
ImageMagick's `import`/`convert` with x11-utils' `xwininfo` for the screenshot. Environment:
HALVERO_BINARY (the program), HALVERO_UI_DIST (the built interface), HALVERO_ARTIFACTS (where
the screenshot goes), HALVERO_TEST_HOOKS ("ON" when the program carries the test commands).
"""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from peers import free_port, start, start_on_free_ports, stop_process, wait_held  # noqa: E402

BINARY = os.environ.get("HALVERO_BINARY", "")
UI_DIST = os.environ.get("HALVERO_UI_DIST", "")
ARTIFACTS = os.environ.get("HALVERO_ARTIFACTS", "")
TEST_HOOKS = os.environ.get("HALVERO_TEST_HOOKS", "OFF").upper() in ("ON", "1", "TRUE", "YES")
HERE = os.path.dirname(os.path.abspath(__file__))

INTERACTIVE = re.compile(r"^\[timing\] interactive (\d+) ms after launch \(page itself: (\d+) ms\)$", re.M)
SANITIZER_REPORT = re.compile(r"runtime error:|ERROR: (Address|Leak)Sanitizer")
# What a script sees when it runs after an answer: the page builds this from the send.
SCRIPT_CONTEXT = {
    "vars": {"base": "http://api.test"},
    "env": {},
    "globals": {"token": "abc"},
    "request": {"method": "GET", "url": "{{base}}/users", "body": "", "headers": []},
    "response": {"status": 200, "headers": [{"name": "Content-Type", "value": "application/json"}],
                 "bodyText": '{"items":[1,2]}', "contentType": "application/json"},
}
NETWORK_GLOBALS = ("fetch", "XMLHttpRequest", "WebSocket", "EventSource", "WebTransport", "importScripts",
                   "BroadcastChannel", "indexedDB", "caches", "Worker", "SharedWorker")
WINDOW_LINE = re.compile(r'^\s*0x[0-9a-f]+ "Halvero": .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', re.M)


def sandbox_env(home):
    """The program's environment: its own home and XDG folders, timing lines on, no session bus
    (nothing to autolaunch), and the sanitizers' library-only leak suppressions."""
    env = dict(os.environ)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        HALVERO_TIMING="1",
        DBUS_SESSION_BUS_ADDRESS="disabled:",
        NO_AT_BRIDGE="1",
        LSAN_OPTIONS="suppressions=" + os.path.join(HERE, "lsan.supp") + ":print_suppressions=0",
    )
    return env


def state_file(home):
    return os.path.join(home, "config", "app.halvero.desktop", ".window-state.json")


class CountingListener:
    """A TCP listener on 127.0.0.1 that only counts the connections reaching it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.socket.setblocking(False)
        self.url = "http://127.0.0.1:%d/" % self.socket.getsockname()[1]
        self.hits = 0

    def count(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except BlockingIOError:
                return self.hits
            connection.close()
            self.hits += 1

    def close(self):
        self.socket.close()


# The shortest bound of any wait: waits only stop a hung test, and a page step that takes a moment
# on a quiet machine can take many on a busy one.
MIN_WAIT = 30


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it returns something true, and returns that. Fails after `timeout`
    seconds, or MIN_WAIT if that is longer, naming `what` (a text, or a function that gives the
    text then, to show the state at the failure) and the last value seen."""
    timeout = max(timeout, MIN_WAIT)
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %d s waiting for %s (last value %.200r)"
                                 % (timeout, what() if callable(what) else what, value))
        time.sleep(0.05)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Driver:
    """One WebKitWebDriver process and one session on the program.

    The driver runs in a process group of its own, with the program it starts and the program's
    web processes, so that `close` leaves nothing running."""

    def __init__(self, home, log_path, args=()):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.process = None
        try:
            start_on_free_ports(lambda: self._start(home))
            capabilities = {"webkitgtk:browserOptions": {"binary": BINARY, "args": ["--automation", *args]}}
            answer = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
            if "sessionId" not in answer:
                raise AssertionError("no WebDriver session: %s\n%s" % (answer, read(log_path)))
            self.session = answer["sessionId"]
        except BaseException:
            if self.process is not None:
                stop_process(self.process)
            self.log.close()
            raise

    def _start(self, home):
        self.port = free_port()
        self.process = start(["WebKitWebDriver", "--port=%d" % self.port], stdout=self.log, stderr=self.log,
                             env=sandbox_env(home))
        try:
            wait_held(self.process, [self.port], "WebKitWebDriver", self.stderr)
        except BaseException:
            stop_process(self.process)
            raise

    def request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            return json.loads(error.read())["value"]

    def run(self, body, timeout=120):
        """Runs `body` as an async script in the page; it calls done(value) to answer."""
        script = "const done = arguments[arguments.length - 1];\n" + body
        self.request("POST", "/session/%s/timeouts" % self.session, {"script": timeout * 1000})
        return self.request("POST", "/session/%s/execute/async" % self.session, {"script": script, "args": []},
                            timeout=timeout + 30)

    def invoke(self, cmd, args=None):
        """[kind, value]: how the page's promise settled, "ok" or "err", and with what."""
        return self.run(
            "window.__HALVERO__.invoke(%s, %s).then(v => done(['ok', v]), e => done(['err', e]));"
            % (json.dumps(cmd), json.dumps(args if args is not None else {})))

    def run_script(self, code, kind="post", context=SCRIPT_CONTEXT):
        """Runs a user script through the page's own sandbox (loaded on first use, a fresh worker per
        run) and answers its result; needs the test hooks' entry point."""
        return self.run("""
            const [kind, code, context] = %s;
            const start = () => window.__HALVERO_TEST__
              ? window.__HALVERO_TEST__.runScript(kind, code, context).then(done, e => done({threw: String(e)}))
              : setTimeout(start, 20);
            start();""" % json.dumps([kind, code, context]))

    def stderr(self):
        return read(self.log_path)

    def wait_until_interactive(self):
        return wait_for(lambda: INTERACTIVE.search(self.stderr()), 60, "the page's app_ready")

    def close(self):
        """Ends the session (and with it the program); fails if the sanitizers reported anything."""
        try:
            self.request("DELETE", "/session/%s" % self.session, timeout=60)
        except (OSError, ValueError):
            pass
        # The driver, then what is left of its group: the program and its web processes.
        stop_process(self.process, grace=30)
        self.log.close()
        report = SANITIZER_REPORT.search(self.stderr())
        if report:
            raise AssertionError("the program's sanitizers reported:\n" + self.stderr()[report.start():][:4000])


def setUpModule():
    missing = [tool for tool in ("WebKitWebDriver", "import", "convert", "xwininfo") if not shutil.which(tool)]
    if not BINARY or not os.path.exists(BINARY):
        raise unittest.SkipTest("HALVERO_BINARY does not name the built program")
    if not os.environ.get("DISPLAY"):
        raise AssertionError("no DISPLAY: run this under xvfb-run -a")
    if missing:
        raise AssertionError("missing tools (scripts/install-deps.sh test): " + ", ".join(missing))


class WindowTest(unittest.TestCase):
    """One run of the program, shared by the tests that only look at it."""

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.home = tempfile.mkdtemp(prefix="halvero-window-")
        cls.addClassCleanup(shutil.rmtree, cls.home, ignore_errors=True)
        cls.workspace = os.path.join(cls.home, "requests")
        os.mkdir(cls.workspace)
        # The first argument that names a folder is the workspace to open.
        cls.driver = Driver(cls.home, os.path.join(cls.home, "stderr.log"), args=["--no-such-flag", cls.workspace])
        cls.addClassCleanup(cls.driver.close)
        cls.driver.wait_until_interactive()
        # What the page's own boot called, before any test calls anything: its last step opens the
        # folder named at launch.
        cls.boot_calls = None
        if TEST_HOOKS:
            cls.boot_calls = wait_for(
                lambda: (lambda calls: "open_workspace" in calls and calls)(cls.driver.invoke("__test_calls")[1]),
                30, "the page to open the folder named at launch")

    def test_start_up_writes_its_timing_lines(self):
        timing = [line for line in self.driver.stderr().splitlines() if line.startswith("[timing] ")]
        self.assertEqual(timing[0], "[timing] starting")
        ready = INTERACTIVE.search(self.driver.stderr())
        launch_ms, page_ms = int(ready.group(1)), int(ready.group(2))
        self.assertGreater(launch_ms, 0)
        self.assertLessEqual(page_ms, launch_ms)
        print("\nstart-up: interactive %d ms after launch (page itself %d ms)" % (launch_ms, page_ms))

    def test_program_commands_answer_through_the_bridge(self):
        kind, value = self.driver.invoke("app_ready", {"uiMs": 1})
        self.assertEqual(kind, "ok")
        self.assertIsInstance(value, int)
        self.assertEqual(self.driver.invoke("initial_folder"), ["ok", os.path.realpath(self.workspace)])
        self.assertEqual(self.driver.invoke("cancel_request", {"id": "none"}), ["ok", False])
        self.assertEqual(self.driver.invoke("cancel_request", {}),
                         ["err", "invalid args `id` for command `cancel_request`: "
                                 "command cancel_request missing required key id"])

    def test_shell_operations_pass_the_capability_check(self):
        self.assertEqual(self.driver.invoke("plugin:window|set_title", {"title": "x"}),
                         ["err", "Command plugin:window|set_title not allowed by ACL"])
        self.assertEqual(self.driver.invoke("plugin:updater|check"),
                         ["err", "Command plugin:updater|check not allowed by ACL"])
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|clear"),
                         ["err", "Command plugin:clipboard-manager|clear not allowed by ACL"])
        self.assertEqual(self.driver.invoke("plugin:window|is_decorated"), ["ok", False])
        self.assertEqual(self.driver.invoke("plugin:app|version"), ["ok", "1.0.1"])
        # Granted, but not something this shell does.
        self.assertEqual(self.driver.invoke("plugin:menu|new"),
                         ["err", "plugin:menu|new is not supported by this shell"])
        self.assertEqual(self.driver.invoke("plugin:path|resolve_directory", {"directory": "home"}), ["ok", self.home])

    def test_unknown_commands_and_foreign_calls_are_refused(self):
        self.assertEqual(self.driver.invoke("no_such_command"), ["err", "command no_such_command not found"])
        self.assertEqual(self.driver.invoke("App_ready", {"uiMs": 1}), ["err", "command App_ready not found"])
        # A call that does not carry the key (anything but the injected script) is refused.
        reply = self.driver.run(
            "window.webkit.messageHandlers.halvero.postMessage("
            "JSON.stringify({key: '00000000000000000000000000000000', cmd: 'initial_folder', args: {}}))"
            ".then(text => done(JSON.parse(text)), e => done(['threw', String(e)]));")
        self.assertEqual(reply, {"err": "the call did not come from this window's page", "events": {}})

    def test_clipboard_text_round_trips(self):
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|write_text", {"text": "héllo ✓"}),
                         ["ok", None])
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|read_text"), ["ok", "héllo ✓"])

    def test_channel_messages_arrive_in_order_before_the_answer(self):
        if not TEST_HOOKS:
            # Without the test hooks the command must not exist at all.
            self.assertEqual(self.driver.invoke("__test_stream", {"count": 1}),
                             ["err", "command __test_stream not found"])
            return
        result = self.driver.run("""
            const seen = [];
            const channel = new window.__HALVERO__.Channel(m => seen.push(m.n));
            window.__HALVERO__.invoke('__test_stream', {count: 5000, onEvent: channel}).then(
              answer => done({answer, count: seen.length, ordered: seen.every((n, i) => n === i)}),
              e => done({error: e}));""")
        self.assertEqual(result, {"answer": 5000, "count": 5000, "ordered": True})

    def test_a_100_mib_answer_arrives_whole_without_freezing_the_window(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        result = self.driver.run("""
            const bridge = window.__HALVERO__;
            bridge.invoke('__test_stall', {}).then(() => {
              const started = performance.now();
              return bridge.invoke('__test_blob', {mib: 100}).then(text => {
                const ms = performance.now() - started;
                return bridge.invoke('__test_stall', {}).then(stall =>
                  done({length: text.length, whole: text.lastIndexOf('x') === text.length - 1, ms, stall}));
              });
            }).catch(e => done({error: String(e)}));""", timeout=180)
        self.assertEqual(result.get("length"), 100 * 1024 * 1024, result)
        self.assertTrue(result["whole"])
        # The program's main loop measured its stalls through the answer and answered again after
        # it; how long the longest was is bench/response_bench.py's figure, not a test's.
        self.assertIsInstance(result["stall"], (int, float))
        self.assertEqual(self.driver.invoke("initial_folder"), ["ok", os.path.realpath(self.workspace)])
        print("\n100 MiB answer: %.0f ms round trip, longest main-loop stall %.0f ms" % (result["ms"], result["stall"]))

    def test_window_opens_at_its_size_and_keeps_its_minimum(self):
        self.assertEqual(self.driver.invoke("plugin:window|scale_factor"), ["ok", 1])
        self.assertEqual(self.driver.invoke("plugin:window|inner_size"), ["ok", {"width": 1440, "height": 900}])
        try:
            self.assertEqual(self.driver.invoke("plugin:window|set_size", {"width": 1000, "height": 700}), ["ok", None])
            wait_for(lambda: self.driver.invoke("plugin:window|inner_size")[1] == {"width": 1000, "height": 700}, 10,
                     "the window to take 1000x700")
            self.driver.invoke("plugin:window|set_size", {"width": 400, "height": 300})
            wait_for(lambda: self.driver.invoke("plugin:window|inner_size")[1] == {"width": 900, "height": 560}, 10,
                     "the window to stop at its minimum 900x560")
        finally:
            self.driver.invoke("plugin:window|set_size", {"width": 1440, "height": 900})
            wait_for(lambda: self.driver.invoke("plugin:window|inner_size")[1] == {"width": 1440, "height": 900}, 10,
                     "the window to return to 1440x900")

    def test_pages_carry_the_policy_with_every_script_hash(self):
        scripts = sorted(name for name in os.listdir(os.path.join(UI_DIST, "assets")) if name.endswith(".js"))
        self.assertTrue(scripts)
        result = self.driver.run("""
            const inline = document.createElement('script');
            inline.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(inline);
            fetch('/index.html').then(r => r.headers.get('content-security-policy')).then(policy =>
              setTimeout(() => done({policy, inlineRan: window.__inlineRan === true,
                                     rendered: document.getElementById('root').childElementCount > 0}), 200));""")
        self.assertTrue(result["rendered"], "the main script did not render the interface")
        self.assertFalse(result["inlineRan"], "an inline script ran despite the policy")
        policy = result["policy"]
        self.assertTrue(policy.startswith("default-src 'self' ipc: http://ipc.localhost 'sha256-"), policy)
        for name in scripts:
            with open(os.path.join(UI_DIST, "assets", name), "rb") as f:
                digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
            self.assertIn("'sha256-%s'" % digest, policy, name)

    def test_the_webview_stays_on_the_programs_pages(self):
        self.driver.run("location.href = 'https://example.invalid/'; done(null);")
        time.sleep(0.5)
        self.assertEqual(self.driver.run("done(location.href);"), "halvero://localhost/index.html")
        self.assertEqual(self.driver.invoke("initial_folder")[0], "ok")

    def test_the_opener_keeps_to_its_allow_list(self):
        for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/"):
            self.assertEqual(self.driver.invoke("plugin:opener|open_url", {"url": url}),
                             ["err", "Not allowed to open url " + url])
        self.assertEqual(self.driver.invoke("plugin:opener|open_path", {"path": "/"}),
                         ["err", "Command plugin:opener|open_path not allowed by ACL"])

    def test_window_events_reach_the_pages_listeners(self):
        result = self.driver.run("""
            const bridge = window.__HALVERO__;
            const events = [];
            const channel = new bridge.Channel(m => events.push(m));
            const until = (test) => new Promise(resolve => {
              const poll = () => test() ? resolve() : setTimeout(poll, 20);
              poll();
            });
            (async () => {
              const resized = await bridge.invoke('plugin:event|listen', {event: 'resized', handler: channel});
              const closing = await bridge.invoke('plugin:event|listen', {event: 'close-requested', handler: channel});
              await bridge.invoke('plugin:window|set_size', {width: 1200, height: 800});
              await until(() => events.some(e => e.event === 'resized' && e.payload.width === 1200));
              // With a listener the page decides: the window stays open.
              await bridge.invoke('plugin:window|close', {});
              await until(() => events.some(e => e.event === 'close-requested'));
              await bridge.invoke('plugin:event|unlisten', {event: 'resized', eventId: resized});
              await bridge.invoke('plugin:event|unlisten', {event: 'close-requested', eventId: closing});
              done({events, resized});
            })().catch(e => done({error: String(e)}));""")
        self.assertNotIn("error", result)
        resize = next(e for e in result["events"] if e["event"] == "resized" and e["payload"]["width"] == 1200)
        self.assertEqual(resize, {"event": "resized", "id": result["resized"],
                                  "payload": {"width": 1200, "height": 800}})
        closing = [e for e in result["events"] if e["event"] == "close-requested"]
        self.assertEqual(len(closing), 1)
        self.assertIsNone(closing[0]["payload"])
        # The window is still open: the page decides what a close request does.
        self.driver.invoke("plugin:window|set_size", {"width": 1440, "height": 900})
        wait_for(lambda: self.driver.invoke("plugin:window|inner_size")[1] == {"width": 1440, "height": 900}, 10,
                 "the window to return to 1440x900")

    def test_the_boot_loads_settings_then_asks_for_the_folder_and_reports_ready(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        commands = [name for name in self.boot_calls if not name.startswith("plugin:")]
        # Settings first, then the folder named at launch, then that folder is opened; nothing
        # else, and no error report. When the page reports ready is its own frames' business.
        self.assertEqual([name for name in commands if name != "app_ready"],
                         ["load_settings", "initial_folder", "open_workspace"], self.boot_calls)
        self.assertEqual(commands.count("app_ready"), 1, self.boot_calls)

    def test_the_script_sandbox_is_not_part_of_the_first_load(self):
        with open(os.path.join(UI_DIST, "index.html"), encoding="utf-8") as f:
            loaded = re.findall(r'(?:src|href)="/(assets/[^"]+\.js)"', f.read())
        self.assertTrue(loaded)

        def holds_the_sandbox(path):
            with open(os.path.join(UI_DIST, path), encoding="utf-8") as f:
                return "is not available in Halvero scripts" in f.read()

        self.assertFalse([path for path in loaded if holds_the_sandbox(path)])
        chunks = ["assets/" + name for name in os.listdir(os.path.join(UI_DIST, "assets")) if name.endswith(".js")]
        self.assertTrue([path for path in chunks if holds_the_sandbox(path)], "no chunk carries the sandbox")
        if not TEST_HOOKS:
            self.assertEqual(self.driver.run("done(typeof window.__HALVERO_TEST__);"), "undefined")

    def test_a_script_runs_its_tests_and_assertion_checks_in_a_fresh_blob_worker(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        # The assertion lines exactly as the effective request writes them for `# @assert` rows.
        code = "\n".join([
            'client.test("res.status eq 200", function () { var __e = halvero.check(response.status, "eq", 200); '
            'if (__e) throw new Error(__e); });',
            'client.test("res.body.$.items length 3", function () { var __e = halvero.check(halvero.get('
            'response.body, "$.items"), "length", 3); if (__e) throw new Error(__e); });',
            'client.global.set("seen", response.body.items);',
            'request.variables.set("n", 7);',
            'console.log(location.protocol, typeof self.leftOver);',
            "self.leftOver = 1;",
        ])
        result = self.driver.run_script(code)
        self.assertEqual(result["error"], None, result)
        self.assertEqual(result["tests"], [
            {"name": "res.status eq 200", "passed": True},
            {"name": "res.body.$.items length 3", "passed": False, "error": "expected [1,2] length 3", "line": 2},
        ])
        self.assertEqual(result["globals"], {"token": "abc", "seen": "[1,2]"})
        self.assertEqual(result["requestVars"], {"n": "7"})
        self.assertEqual(result["logs"], [{"level": "log", "text": "blob: undefined"}])
        # The next run starts from nothing: what the last one left on its global is gone.
        again = self.driver.run_script("console.log(typeof self.leftOver);")
        self.assertEqual(again["logs"], [{"level": "log", "text": "undefined"}], again)

    def test_a_script_reaches_no_network(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        listener = CountingListener()
        try:
            code = "var url = %s;\n%s" % (json.dumps(listener.url), "\n".join(
                'client.test("%s", function () { self.%s(url); });' % (name, name) for name in NETWORK_GLOBALS))
            result = self.driver.run_script(code)
            self.assertIsNone(result["error"], result)
            self.assertEqual(result["tests"], [
                {"name": name, "passed": False, "error": name + " is not available in Halvero scripts (no network access)",
                 "line": line} for line, name in enumerate(NETWORK_GLOBALS, start=2)])
            # Outside a test the same refusal is the script's error, at its line.
            self.assertEqual(self.driver.run_script('fetch("%s");' % listener.url)["error"],
                             {"message": "fetch is not available in Halvero scripts (no network access)", "line": 1})
            # A module import is syntax no lock-down can reach: the page's policy, which the blob:
            # worker inherits, refuses it, and string evaluation with it. Seen on a bare worker
            # started as the sandbox starts its own, which can wait for the import to settle.
            outcome = self.driver.run("""
                const source = `var out = {};
                  try { eval("1"); out.eval = "ran"; } catch (e) { out.eval = e.name; }
                  try { new Function("return 1")(); out.Function = "ran"; } catch (e) { out.Function = e.name; }
                  import(%s).then(function () { out.import = "loaded"; postMessage(out); },
                    function (e) { out.import = e.name; postMessage(out); });`;
                const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
                const worker = new Worker(url);
                worker.onmessage = e => { worker.terminate(); URL.revokeObjectURL(url); done(e.data); };
                worker.onerror = e => done({error: e.message});""" % json.dumps(listener.url + "x.js"))
            self.assertEqual(outcome, {"eval": "EvalError", "Function": "EvalError", "import": "TypeError"})
            self.assertEqual(listener.count(), 0)
        finally:
            listener.close()

    def test_a_script_cannot_evaluate_strings(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        result = self.driver.run_script('client.test("eval", function () { eval("1 + 1"); });\n'
                                        'client.test("Function", function () { new Function("return 1")(); });')
        self.assertIsNone(result["error"], result)
        self.assertEqual([(t["name"], t["passed"], t.get("line")) for t in result["tests"]],
                         [("eval", False, 1), ("Function", False, 2)], result)
        for test in result["tests"]:
            self.assertRegex(test["error"], r"unsafe-eval|Content Security Policy|EvalError", result)

    def test_script_errors_point_at_the_users_lines(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        cases = [
            # (code, the error's message in WebKit's words, its line)
            ("client.log(1);\n\nvar = 3;\nclient.log(2);", r"^SyntaxError: ", 3),
            ("var body = null;\n// a comment\n\nclient.log(body.items.length);",
             r"^null is not an object \(evaluating 'body\.items'\)$", 4),
            ("\n\nnull.x;", r"^null is not an object \(evaluating 'null\.x'\)$", 3),
        ]
        for code, message, line in cases:
            with self.subTest(code=code):
                result = self.driver.run_script(code)
                self.assertRegex(result["error"]["message"], message, result)
                self.assertNotRegex(result["error"]["message"], r"^Uncaught")
                self.assertEqual(result["error"].get("line"), line, result)
        asserted = self.driver.run_script("client.assert(false);")
        self.assertIsNone(asserted["error"], asserted)
        self.assertEqual(asserted["tests"], [{"name": "Assertion", "passed": False, "error": "Assertion failed", "line": 1}])

    def test_an_endless_script_is_stopped_and_the_next_run_works(self):
        if not TEST_HOOKS:
            self.skipTest("the program was built without HALVERO_TEST_HOOKS")
        started = time.monotonic()
        stopped = self.driver.run_script('client.global.set("token", "changed");\nwhile (true) {}')
        waited = time.monotonic() - started
        self.assertEqual({key: value for key, value in stopped.items() if key != "ms"}, {
            "kind": "post", "tests": [], "logs": [], "globals": {"token": "abc"}, "requestVars": {},
            "error": {"message": "The script was stopped after 5 s. Is there an endless loop?"}})
        print("\nendless script stopped after %d ms (%.1f s seen by the test)" % (stopped["ms"], waited))
        after = self.driver.run_script('client.log("alive");', kind="pre")
        self.assertEqual((after["kind"], after["error"], after["logs"]), ("pre", None, [{"level": "log", "text": "alive"}]))

    def test_the_window_paints_its_view(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        windows = [tuple(int(v) for v in match.groups()) for match in WINDOW_LINE.finditer(tree)]
        self.assertTrue(windows, tree)
        width, height, x, y = max(windows, key=lambda w: w[0] * w[1])
        self.assertEqual((width, height), (1440, 900))
        os.makedirs(ARTIFACTS, exist_ok=True)
        root = os.path.join(ARTIFACTS, "root.png")
        window = os.path.join(ARTIFACTS, "window.png")

        def colours():
            subprocess.run(["import", "-window", "root", root], check=True)
            subprocess.run(["convert", root, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", window],
                           check=True)
            os.remove(root)
            return int(subprocess.run(["identify", "-format", "%k", window], capture_output=True, text=True,
                                      check=True).stdout)

        # A blank or unpainted window has one or two colours; the view of the opened folder has
        # text, the title bar and the mark. Painting lags the page's own readiness.
        wait_for(lambda: colours() > 50, 30, "the window to show its view (see %s)" % window)
        print("\nscreenshot: " + window)


class ScriptDialogTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halvero-dialog-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.driver = Driver(self.home, os.path.join(self.home, "stderr.log"))
        self.addCleanup(self.driver.close)
        self.driver.wait_until_interactive()

    def program_windows(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
        return WINDOW_LINE.findall(tree)

    def test_alert_shows_a_native_box_without_holding_the_page(self):
        before = len(self.program_windows())
        # Nobody closes the box: the script gets past alert() only if the page is not held until then.
        self.assertEqual(self.driver.run("alert('Saved.'); done('went on');", timeout=60), "went on")
        wait_for(lambda: len(self.program_windows()) == before + 1, 10, "the message box")


class WindowStateTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halvero-state-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def test_size_is_kept_for_the_next_start(self):
        first = Driver(self.home, os.path.join(self.home, "first.log"))
        try:
            first.wait_until_interactive()
            first.invoke("plugin:window|set_size", {"width": 1000, "height": 700})
            wait_for(lambda: first.invoke("plugin:window|inner_size")[1] == {"width": 1000, "height": 700}, 10,
                     "the window to take 1000x700")
            # The page goes with the window: the script does not wait for the answer.
            first.run("window.__HALVERO__.invoke('plugin:window|destroy'); done(null);")

            def saved_at_new_size():
                # The file is also written while the window changes; wait for the final state.
                saved = json.loads(read(state_file(self.home)) or "null")
                main = saved and saved.get("main")
                return main if main and (main["width"], main["height"]) == (1000, 700) else None

            saved = wait_for(saved_at_new_size, 20, "the state file to hold 1000x700")
        finally:
            first.close()
        self.assertEqual(saved["decorated"], False)
        self.assertEqual(saved["maximized"], False)

        second = Driver(self.home, os.path.join(self.home, "second.log"))
        try:
            second.wait_until_interactive()
            self.assertEqual(second.invoke("plugin:window|inner_size"), ["ok", {"width": 1000, "height": 700}])
        finally:
            second.close()


class ProcessTest(unittest.TestCase):
    """The program started directly, as a user starts it."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="halvero-process-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def stop_after(self, started):
        """Starts the program, waits for the page's app_ready, calls started() and sends SIGTERM;
        fails when the program does not exit with 0 or the sanitizers reported anything."""
        log_path = os.path.join(self.home, "stderr.log")
        with open(log_path, "w") as log:
            process = start([BINARY], stdout=log, stderr=log, env=sandbox_env(self.home))
            try:
                wait_for(lambda: INTERACTIVE.search(read(log_path)), 60, "the page's app_ready")
                started()
                process.send_signal(signal.SIGTERM)
                status = process.wait(timeout=120)
            finally:
                stop_process(process)  # also its web processes, if the program did not end them
        stderr = read(log_path)
        # Under the sanitizers a leak or a memory error in the program makes this fail.
        self.assertEqual(status, 0, stderr)
        self.assertIsNone(SANITIZER_REPORT.search(stderr), stderr)

    def test_stop_signal_closes_the_window_saves_its_state_and_exits_cleanly(self):
        def window_state_saved():
            # The state is saved a moment after the window opened; that file goes: the close
            # must write it anew.
            wait_for(lambda: os.path.exists(state_file(self.home)), 30, "the state saved after the window opened")
            os.remove(state_file(self.home))

        self.stop_after(window_state_saved)
        saved = json.loads(read(state_file(self.home)))
        self.assertEqual((saved["main"]["width"], saved["main"]["height"]), (1440, 900))

    def test_stop_signal_while_the_pages_first_calls_are_answered_exits_cleanly(self):
        # Answers still queued for the main loop when it ends are dropped: what they hold must be
        # freed with them (the sanitizers' leak check reported it otherwise, seen under load).
        self.stop_after(lambda: None)

    def test_without_a_display_the_start_fails_with_the_shells_reason(self):
        env = sandbox_env(self.home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 101)
        self.assertIn("error while running Halvero: cannot open the display", result.stderr)
        self.assertTrue(result.stderr.startswith("[timing] starting\n"), result.stderr)


if __name__ == "__main__":
    unittest.main()
