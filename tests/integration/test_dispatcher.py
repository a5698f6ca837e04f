"""The command dispatcher, driven through halvero-invoke exactly as the window drives it.

Every tool run gets a sandbox: its own HOME and XDG folders, a session-bus address that leads
nowhere (so keychain commands fail instead of touching a real keychain) and no proxy variables.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from invoke import Session, err, ok, run_calls, tool_path
from peers import RefusedPort, free_port

NOT_AVAILABLE = "`{}` is not available in this build yet"
NO_KEYCHAIN = "The desktop keychain is unavailable: there is no D-Bus session bus"

# Commands whose feature is not built yet. Each one that lands leaves this set, so the table
# below starts checking its real answer.
NOT_BUILT_YET = {
    "ws_connect", "ws_send", "ws_close",
    "sse_connect", "grpc_describe", "grpc_schema", "grpc_example", "grpc_call", "grpc_send",
    "grpc_cancel", "mock_routes_openapi", "mock_start", "mock_stop", "git_status", "git_log",
    "git_diff", "git_commit", "git_init", "git_pull", "git_push", "git_switch", "git_remote_add",
    "git_remote_remove", "git_remote_set_url", "git_save_token", "import_preview",
    "import_read_bruno", "import_apply", "parse_curl", "openapi_sync", "export_collection",
    "to_curl", "update_check", "update_install",
}
STRIPPED_VARIABLES = (
    "HALVERO_TIMING",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "ALL_PROXY",
    "NO_PROXY",
    "http_proxy",
    "https_proxy",
    "all_proxy",
    "no_proxy",
    "DBUS_SESSION_BUS_ADDRESS",
)


def invalid_args(key, command, message):
    return f"invalid args `{key}` for command `{command}`: {message}"


def missing_key(key, command):
    return invalid_args(key, command, f"command {command} missing required key {key}")


def unknown_command_text(name):
    """What the shell answers for a name the dispatcher does not handle."""
    return f"command {name} not found"


class Sandbox:
    """A scratch folder with a small workspace, and the environment for the tool."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-dispatch-")
        self.path = os.path.realpath(self._dir.name)
        self.home = self.mkdir("home")
        self.ws = self.mkdir("ws")
        self.write("ws/get.http", "GET http://example.test/items\n")
        self.write("ws/ren.http", "GET http://example.test/ren\n")
        self.write("ws/trash.http", "GET http://example.test/trash\n")
        self.write("notes.txt", "some notes\n")
        self.env = {k: v for k, v in os.environ.items() if k not in STRIPPED_VARIABLES}
        self.env.update(
            HOME=self.home,
            XDG_CONFIG_HOME=self.mkdir("home/.config"),
            XDG_DATA_HOME=self.mkdir("home/.local/share"),
            XDG_CACHE_HOME=self.mkdir("home/.cache"),
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.path, "no-bus"),
            GIT_CONFIG_NOSYSTEM="1",
        )

    def at(self, rel):
        return os.path.join(self.path, rel)

    def mkdir(self, rel):
        os.makedirs(self.at(rel), exist_ok=True)
        return self.at(rel)

    def write(self, rel, text):
        with open(self.at(rel), "w") as f:
            f.write(text)
        return self.at(rel)

    def read(self, rel):
        with open(self.at(rel)) as f:
            return f.read()

    def session(self, process_args=(), extra_env=None, cwd=None):
        return Session(process_args, env=self.env, extra_env=extra_env, cwd=cwd)

    def cleanup(self):
        self._dir.cleanup()


# --- checks on an answer line; the table below names one per command -------------------------


def decoded(test, line):
    """Any answer at all: the arguments decoded, the body's outcome depends on the machine."""


def resolves(value):
    def check(test, line):
        test.assertEqual(ok(line), value)

    return check


def resolves_to(predicate, what):
    def check(test, line):
        test.assertTrue(predicate(ok(line)), f"expected {what}, got {line!r}")

    return check


def rejects(value):
    def check(test, line):
        test.assertEqual(err(line), value)

    return check


def all_of(*checks):
    def check(test, line):
        for one in checks:
            one(test, line)

    return check


def object_with(*keys):
    return resolves_to(lambda v: isinstance(v, dict) and list(v)[: len(keys)] == list(keys),
                       f"an object with the keys {keys} in that order")


def valid_calls(box, refused_port, mock_port):
    """A minimal valid argument set for each of the 73 commands, keys in decoding order,
    and what the answer must look like when the command's body is in this build."""
    spec = {"method": "GET", "url": f"http://127.0.0.1:{refused_port}/"}
    ws_spec = {"method": "GET", "url": f"ws://127.0.0.1:{refused_port}/"}
    openapi = "openapi: 3.0.0\ninfo: {title: t, version: '1'}\npaths: {}\n"
    empty_plan = {"kind": "curl", "name": "empty", "folders": [], "requests": [], "shared": [],
                  "environments": [], "order": {}, "warnings": []}
    git_init_root = box.mkdir("git-init")
    has_git = shutil.which("git") is not None

    def refused(test, line):
        failure = err(line)
        test.assertIsInstance(failure, dict, line)
        test.assertEqual(failure["code"], "ECONNREFUSED")
        test.assertEqual(failure["message"], f"Nothing is listening on 127.0.0.1:{refused_port}")

    def exists(rel):
        return lambda test, line: test.assertTrue(os.path.exists(box.at(rel)), rel)

    def git_initialised(test, line):
        if has_git:
            test.assertIs(ok(line)["ok"], True, line)
            test.assertTrue(os.path.isdir(os.path.join(git_init_root, ".git")))

    # (command, runs as a task, arguments, check)
    return [
        ("app_ready", False, {"uiMs": 5}, resolves_to(lambda v: type(v) is int and v >= 0, "whole ms")),
        ("js_error", False, {"message": "boom"}, resolves(None)),
        ("initial_folder", False, {}, resolves(None)),
        ("send_request", True, {"id": "t1", "spec": spec, "variables": {}, "onProgress": "$channel"},
         refused),
        ("cancel_request", False, {"id": "nobody"}, resolves(False)),
        # The sandbox's session bus leads nowhere: the keychain is unavailable.
        ("secret_exists", False, {"name": "halvero-test-absent"}, resolves(False)),
        ("secret_set", False, {"name": "halvero-test", "value": "v"}, rejects(NO_KEYCHAIN)),
        ("secret_delete", False, {"name": "halvero-test"}, rejects(NO_KEYCHAIN)),
        ("cert_passphrase_set", False, {"host": "example.test", "passphrase": ""}, rejects(NO_KEYCHAIN)),
        ("oauth_status", False, {"spec": spec, "variables": {}}, decoded),
        ("oauth_token", True, {"spec": spec, "variables": {}, "forget": False}, decoded),
        ("open_workspace", False, {"root": box.ws},
         object_with("root", "name", "tree", "environments", "envError")),
        ("read_request", False, {"root": box.ws, "rel": "get.http"},
         resolves_to(lambda v: v["method"] == "GET" and v["url"] == "http://example.test/items",
                     "the request of get.http")),
        ("save_request", False, {"root": box.ws, "rel": "saved.http", "spec": spec},
         all_of(resolves(None), exists("ws/saved.http"))),
        ("create_request", False, {"root": box.ws, "dir": "", "spec": dict(spec, name="created")},
         resolves_to(lambda v: isinstance(v, str) and v.endswith(".http"), "a relative path")),
        ("duplicate_request", False, {"root": box.ws, "rel": "get.http"},
         resolves_to(lambda v: isinstance(v, str) and v != "get.http", "a new relative path")),
        ("create_folder", False, {"root": box.ws, "rel": "sub"},
         all_of(resolves(None), exists("ws/sub"))),
        ("rename_path", False, {"root": box.ws, "from": "ren.http", "to": "ren2.http"},
         all_of(resolves(None), exists("ws/ren2.http"))),
        ("trash_path", False, {"root": box.ws, "rel": "trash.http"}, decoded),
        ("create_workspace", False, {"parent": box.path, "name": "fresh"},
         resolves_to(lambda v: isinstance(v, str) and os.path.isdir(v), "the new folder's path")),
        ("read_folder", False, {"root": box.ws, "dir": ""}, resolves_to(lambda v: isinstance(v, dict),
                                                                        "folder settings")),
        ("write_folder", False, {"root": box.ws, "dir": "", "settings": {}}, resolves(None)),
        ("effective_request", False, {"root": box.ws, "rel": "get.http", "spec": spec},
         object_with("spec", "vars")),
        ("read_env_doc", False, {"root": box.ws}, object_with("names", "public", "private")),
        ("write_env_doc", False, {"root": box.ws, "doc": {"names": [], "public": {}, "private": {}}},
         resolves(None)),
        ("set_env_var", False,
         {"root": box.ws, "env": "dev", "name": "a", "value": "1", "private": False}, resolves(None)),
        ("set_order", False, {"root": box.ws, "dir": "", "names": ["get.http"]}, resolves(None)),
        ("paths_exist", False, {"paths": [box.ws, box.at("nope")]}, resolves([True, False])),
        ("read_text_file", False, {"path": box.at("notes.txt")}, resolves("some notes\n")),
        ("save_bytes", False, {"path": box.at("saved.bin"), "text": "hi"},
         all_of(resolves(None), lambda test, line: test.assertEqual(box.read("saved.bin"), "hi"))),
        ("body_files", False, {"baseDir": box.path, "body": "plain"}, resolves([])),
        ("schema_cache_read", False, {"root": box.ws, "key": "k"}, resolves(None)),
        ("schema_cache_write", False, {"root": box.ws, "key": "k", "text": "t"}, resolves(None)),
        ("ws_connect", True,
         {"id": "w1", "spec": ws_spec, "variables": {}, "onEvent": "$channel"}, decoded),
        ("ws_send", False, {"id": "nobody", "text": "x", "binary": False, "variables": {}},
         rejects("Not connected")),
        ("ws_close", False, {"id": "nobody"}, decoded),
        ("sse_connect", True, {"id": "s1", "spec": spec, "variables": {}, "onEvent": "$channel"},
         decoded),
        ("sse_close", False, {"id": "nobody"}, resolves(None)),
        ("grpc_describe", True, {"spec": spec, "variables": {}}, decoded),
        ("grpc_schema", False, {"descriptors": ""}, decoded),
        ("grpc_example", False, {"descriptors": "", "message": "x.Y"}, decoded),
        ("grpc_call", True,
         {"id": "g1", "spec": spec, "variables": {}, "descriptors": "", "onEvent": "$channel"},
         decoded),
        ("grpc_send", False, {"id": "nobody", "text": "{}", "variables": {}}, decoded),
        ("grpc_end", False, {"id": "nobody"}, resolves(None)),
        ("grpc_cancel", False, {"id": "nobody"}, decoded),
        ("mock_routes_openapi", False, {"text": openapi},
         resolves_to(lambda v: isinstance(v, list), "a list of routes")),
        ("mock_start", True, {"routes": [], "port": mock_port, "onHit": "$channel"},
         resolves(mock_port)),
        ("mock_stop", True, {}, resolves(None)),
        ("git_status", True, {"root": box.ws}, decoded),
        ("git_log", True, {"root": box.ws}, decoded),
        ("git_diff", True, {"root": box.ws, "path": "get.http", "staged": False}, decoded),
        ("git_commit", True, {"root": box.ws, "paths": [], "message": "m"}, decoded),
        ("git_init", True, {"root": git_init_root}, git_initialised),
        ("git_pull", True, {"root": box.ws}, decoded),
        ("git_push", True, {"root": box.ws}, decoded),
        ("git_switch", True, {"root": box.ws, "branch": "b", "create": True}, decoded),
        ("git_remote_add", True, {"root": box.ws, "name": "o", "url": "https://example.test/r.git"},
         decoded),
        ("git_remote_remove", True, {"root": box.ws, "name": "o"}, decoded),
        ("git_remote_set_url", True,
         {"root": box.ws, "name": "o", "url": "https://example.test/r.git"}, decoded),
        ("git_save_token", True,
         {"root": box.ws, "host": "example.test", "username": "u", "token": "t"}, decoded),
        ("import_preview", False, {"files": [{"name": "c.txt", "text": "curl http://example.test/x"}]},
         resolves_to(lambda v: isinstance(v, dict) and "kind" in v, "an import plan")),
        ("import_read_bruno", False, {"path": box.at("no-bruno")}, decoded),
        ("import_apply", False, {"root": box.ws, "target": "", "plan": empty_plan}, decoded),
        ("parse_curl", False, {"text": "curl http://example.test/x"},
         resolves_to(lambda v: v["method"] == "GET" and v["url"] == "http://example.test/x",
                     "a GET of http://example.test/x")),
        ("openapi_sync", False, {"root": box.ws, "dir": "", "text": openapi}, decoded),
        ("export_collection", False,
         {"root": box.ws, "dir": "", "format": "postman", "path": box.at("export.json")}, decoded),
        ("to_curl", False, {"spec": spec, "variables": {}},
         resolves_to(lambda v: isinstance(v, str) and v.startswith("curl"), "a curl command line")),
        ("load_settings", False, {}, all_of(object_with("path", "settings"),
                                           resolves_to(lambda v: v["settings"] is None, "no settings"))),
        ("save_settings", False, {"settings": {"theme": "dark"}}, resolves(None)),
        ("update_check", True, {}, decoded),
        ("update_install", True, {}, decoded),
        # Nothing named halvero lies beside the tool, so there is no command-line tool to link
        # and cli_install must refuse before it touches /usr/local/bin.
        ("cli_status", False, {},
         all_of(object_with("bundled", "link", "linkTarget", "installed"),
                resolves_to(lambda v: v["bundled"] is None and v["link"] == "/usr/local/bin/halvero",
                            "no bundled tool"))),
        ("cli_install", False, {}, rejects("This build of Halvero doesn't include the command-line tool")),
    ]


class DispatcherTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def run_all(self, calls, timeout=60):
        session = run_calls(calls, timeout=timeout, env=self.box.env)
        self.assertEqual(session.garbage, [], "output lines that are not call lines")
        self.assertEqual(session.proc.returncode, 0, session.stderr)
        return session

    def the_answer(self, session, index):
        answers = session.answers(index)
        self.assertEqual(len(answers), 1, f"call {index} must answer exactly once: {answers!r}")
        return answers[0]

    def refused_port(self):
        refused = RefusedPort()
        self.addCleanup(refused.close)
        return refused.port

    def test_every_command_decodes_a_minimal_valid_call_and_answers_once(self):
        table = valid_calls(self.box, self.refused_port(), free_port())
        self.assertEqual(len({name for name, *_ in table}), 73)
        self.assertEqual(sum(1 for _, task, *_ in table if task), 22)
        # git runs and the update endpoint may take a while on a slow machine.
        session = self.run_all([(name, args) for name, _, args, _ in table], timeout=180)
        stubs = []
        for index, (name, _, args, check) in enumerate(table):
            with self.subTest(command=name):
                line = self.the_answer(session, index)
                if line.get("err") == NOT_AVAILABLE.format(name):
                    stubs.append(name)
                    continue
                failure = line.get("err")
                self.assertFalse(isinstance(failure, str) and failure.startswith("invalid args"),
                                 f"{name} refused valid arguments: {failure}")
                check(self, line)
                channel_keys = {l["channel"] for l in session.lines(index) if "channel" in l}
                self.assertLessEqual(channel_keys, {k for k, v in args.items() if v == "$channel"})
        self.assertEqual(set(stubs), NOT_BUILT_YET)

    def test_the_first_missing_key_decides_the_rejection(self):
        table = [(name, next(iter(args))) for name, _, args, _ in
                 valid_calls(self.box, self.refused_port(), free_port()) if args]
        session = self.run_all([(name, {}) for name, _ in table])
        for index, (name, key) in enumerate(table):
            with self.subTest(command=name):
                self.assertEqual(err(self.the_answer(session, index)), missing_key(key, name))

    def test_values_that_do_not_decode_are_rejected_for_their_key(self):
        spec = {"method": "GET", "url": "http://127.0.0.1:9/"}
        cases = [
            ("app_ready", {"uiMs": "fast"}, "uiMs", 'invalid type: string "fast", expected f64'),
            ("js_error", {"message": None}, "message", "invalid type: null, expected a string"),
            ("cancel_request", {"id": 5}, "id", "invalid type: integer `5`, expected a string"),
            ("ws_close", {"id": "x", "code": 70000}, "code",
             "invalid value: integer `70000`, expected u16"),
            ("ws_close", {"id": "x", "code": "1000"}, "code",
             'invalid type: string "1000", expected u16'),
            ("ws_close", {"code": "1000"}, "id", "command ws_close missing required key id"),
            ("set_env_var", {"root": "/r", "env": "e", "name": "n", "value": "v", "private": "yes"},
             "private", 'invalid type: string "yes", expected a boolean'),
            ("paths_exist", {"paths": "a"}, "paths", 'invalid type: string "a", expected a sequence'),
            ("write_folder", {"root": "/r", "dir": ""}, "settings",
             "command write_folder missing required key settings"),
            ("send_request", {"id": "x", "spec": spec, "variables": {"a": 1}, "onProgress": "$channel"},
             "variables", "invalid type: integer `1`, expected a string"),
            ("send_request", {"id": "x", "spec": spec, "variables": {}}, "onProgress",
             "command send_request missing required key onProgress"),
            ("mock_start", {"routes": [], "port": -1, "onHit": "$channel"}, "port",
             "invalid value: integer `-1`, expected u16"),
            ("git_diff", {"root": "/r", "path": "p", "staged": "no"}, "staged",
             'invalid type: string "no", expected a boolean'),
        ]
        session = self.run_all([(name, args) for name, args, _, _ in cases])
        for index, (name, args, key, message) in enumerate(cases):
            with self.subTest(command=name, args=args):
                self.assertEqual(err(self.the_answer(session, index)), invalid_args(key, name, message))

    def test_a_channel_argument_must_be_the_channel_reference(self):
        spec = {"method": "GET", "url": "http://127.0.0.1:9/"}
        session = self.run_all([
            ("send_request", {"id": "x", "spec": spec, "variables": {}, "onProgress": value})
            for value in (5, "channel")
        ])
        expectation = 'expected the channel reference "$channel"'
        self.assertEqual(err(self.the_answer(session, 0)), invalid_args(
            "onProgress", "send_request", f"invalid type: integer `5`, {expectation}"))
        self.assertEqual(err(self.the_answer(session, 1)), invalid_args(
            "onProgress", "send_request", f'invalid value: string "channel", {expectation}'))

    def test_optional_keys_take_null_and_extra_keys_change_nothing(self):
        calls = [
            ("save_bytes", {"path": self.box.at("empty.bin"), "base64": None, "text": None}),
            ("body_files", {"baseDir": self.box.path, "body": "plain", "contentType": None}),
            ("ws_close", {"id": "nobody", "code": None, "reason": None}),
            ("cancel_request", {"id": "nobody", "inflight": {"nobody": 1}, "extra": [1, 2]}),
            ("sse_close", {"id": "nobody", "streams": 5}),
            ("cancel_request", ["id"]),
            ("initial_folder", "not an object"),
            ("initial_folder", None),
        ]
        session = self.run_all(calls)
        answers = [self.the_answer(session, i) for i in range(len(calls))]
        for line in answers[:3]:
            failure = line.get("err")
            self.assertFalse(isinstance(failure, str) and failure.startswith("invalid args"), line)
        self.assertIs(ok(answers[3]), False)
        self.assertIn(answers[4], [{"call": 4, "ok": None},
                                   {"call": 4, "err": NOT_AVAILABLE.format("sse_close")}])
        self.assertEqual(err(answers[5]), missing_key("id", "cancel_request"))
        self.assertIsNone(ok(answers[6]))
        self.assertIsNone(ok(answers[7]))

    def test_raw_bytes_are_refused_for_the_first_key(self):
        def bytes_payload(name, key):
            return invalid_args(key, name, f"command {name} expected a value for key {key} "
                                           "but the IPC call used a bytes payload")

        with self.box.session() as tool:
            calls = [
                tool.send_bytes("cancel_request", b'{"id":"x"}'),
                tool.send_bytes("git_status", b'{"root":"/"}'),
                tool.send_bytes("initial_folder", b"\x00\xff"),
                tool.send_bytes("js_error", b""),
            ]
            self.assertEqual(tool.finish(), 0, tool.stderr)
            self.assertEqual(err(tool.answer(calls[0])), bytes_payload("cancel_request", "id"))
            self.assertEqual(err(tool.answer(calls[1])), bytes_payload("git_status", "root"))
            self.assertIsNone(ok(tool.answer(calls[2])))
            self.assertEqual(err(tool.answer(calls[3])), bytes_payload("js_error", "message"))

    def test_unknown_names_are_rejected_by_the_shell_naming_them(self):
        names = ["nope", "Send_request", "send_request ", "APP_READY", ""]
        session = self.run_all([(name, {}) for name in names])
        for index, name in enumerate(names):
            with self.subTest(name=name):
                self.assertEqual(err(self.the_answer(session, index)), unknown_command_text(name))


class ToolTest(unittest.TestCase):
    """The driver itself: its input lines, its output lines and when it exits."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def test_each_call_starts_as_its_line_arrives(self):
        with self.box.session() as tool:
            first = tool.send("cancel_request", {"id": "nobody"})
            self.assertEqual(tool.answer(first), {"call": 0, "ok": False})
            second = tool.send("initial_folder")
            self.assertEqual(tool.answer(second), {"call": 1, "ok": None})
            self.assertIsNone(tool.proc.poll(), "the tool must wait for the end of input")
            self.assertEqual(tool.finish(), 0, tool.stderr)

    def test_bad_lines_are_answered_by_index_and_do_not_stop_the_tool(self):
        bad_lines = [
            "not json",
            "",
            "[1, 2]",
            '{"args": {}}',
            '{"cmd": 5}',
            '{"cmd": "initial_folder", "args": {}, "bytes": ""}',
            '{"cmd": "initial_folder", "bytes": "***"}',
            '{"cmd": "initial_folder", "bytes": 7}',
        ]
        with self.box.session() as tool:
            for text in bad_lines:
                tool.send_line(text)
            last = tool.send("cancel_request", {"id": "nobody"})
            self.assertEqual(tool.finish(), 0, tool.stderr)
            self.assertEqual(tool.garbage, [])
            for index, text in enumerate(bad_lines):
                with self.subTest(line=text):
                    answers = tool.answers(index)
                    self.assertEqual(len(answers), 1, answers)
                    self.assertTrue(err(answers[0]).startswith("halvero-invoke: "), answers)
            self.assertEqual(tool.answers(last), [{"call": last, "ok": False}])
            self.assertIn("not valid JSON", err(tool.answer(0)))
            self.assertIn('"cmd"', err(tool.answer(4)))
            self.assertIn("base64", err(tool.answer(6)))

    def test_options_before_the_separator_are_a_usage_error(self):
        done = subprocess.run([tool_path(), "/some/folder"], input=b"", capture_output=True,
                              env=self.box.env, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")
        self.assertIn(b"usage: halvero-invoke [-- ARG...]", done.stderr)

    def test_end_of_input_with_nothing_sent_exits_at_once(self):
        with self.box.session() as tool:
            self.assertEqual(tool.finish(), 0, tool.stderr)


class InitialFolderTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def test_the_first_existing_folder_after_the_separator_is_answered(self):
        folder = self.box.mkdir("open me")
        self.box.mkdir("open me/inner")
        link = self.box.at("link")
        os.symlink(folder, link)
        notes = self.box.at("notes.txt")
        cases = [
            ([], None),
            (["--flag", folder], folder),
            (["-", notes, folder], folder),
            (["", self.box.at("missing"), folder], folder),
            ([link], folder),
            ([os.path.join(folder, "inner", "..")], folder),
            (["open me"], folder),  # relative to the working folder
            ([self.box.at("missing"), notes, "--", "-x"], None),
        ]
        for process_args, expected in cases:
            with self.subTest(args=process_args):
                with self.box.session(process_args, cwd=self.box.path) as tool:
                    n = tool.send("initial_folder", {})
                    self.assertEqual(tool.finish(), 0, tool.stderr)
                    self.assertEqual(ok(tool.answer(n)), expected)


class DiagnosticsTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def diagnostics(self, calls, extra_env=None):
        """Runs the calls; returns their answers, the diagnostic lines, and how long in ms the
        tool's run lasted as seen from here (from before its start to after its exit)."""
        started = time.monotonic()
        session = run_calls(calls, env=self.box.env, extra_env=extra_env)
        seen_ms = (time.monotonic() - started) * 1000
        self.assertEqual(session.proc.returncode, 0, session.stderr)
        answers = [session.answer(i) for i in range(len(calls))]
        lines = [l for l in session.stderr.split("\n") if l.startswith(("[timing]", "[ui error]"))]
        return answers, lines, seen_ms

    def test_with_timing_on_app_ready_and_js_error_write_their_lines(self):
        answers, lines, seen_ms = self.diagnostics(
            [
                ("app_ready", {"uiMs": 1234.56}),
                ("app_ready", {"uiMs": 2.5}),
                ("app_ready", {"uiMs": 40}),
                ("app_ready", {"uiMs": "soon"}),
                ("js_error", {"message": "boom at app.js:3:7"}),
                ("js_error", {"message": ""}),
                ("js_error", {}),
            ],
            extra_env={"HALVERO_TIMING": ""},
        )
        # Milliseconds since the tool started, taken as each call arrives: within the time this
        # side saw the tool run, and in the calls' order.
        elapsed = [ok(a) for a in answers[:3]]
        for ms in elapsed:
            self.assertIs(type(ms), int)
            self.assertTrue(0 <= ms <= seen_ms, (ms, seen_ms))
        self.assertLessEqual(elapsed[0], elapsed[1])
        self.assertLessEqual(elapsed[1], elapsed[2])
        self.assertTrue(err(answers[3]).startswith("invalid args `uiMs`"))
        self.assertIsNone(ok(answers[4]))
        self.assertIsNone(ok(answers[5]))
        self.assertEqual(err(answers[6]), missing_key("message", "js_error"))
        self.assertEqual(lines, [
            f"[timing] interactive {elapsed[0]} ms after launch (page itself: 1235 ms)",
            f"[timing] interactive {elapsed[1]} ms after launch (page itself: 2 ms)",
            f"[timing] interactive {elapsed[2]} ms after launch (page itself: 40 ms)",
            "[ui error] boom at app.js:3:7",
            "[ui error] ",
        ])

    def test_with_timing_off_nothing_is_written(self):
        answers, lines, _ = self.diagnostics(
            [("app_ready", {"uiMs": 12.5}), ("js_error", {"message": "boom"})])
        self.assertIs(type(ok(answers[0])), int)
        self.assertIsNone(ok(answers[1]))
        self.assertEqual(lines, [])


class BlackHole:
    """A TCP listener that accepts connections and never answers."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        self.connections = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(conn)

    def close(self):
        self.server.close()
        for conn in self.connections:
            conn.close()


class CancelTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.hole = BlackHole()
        self.addCleanup(self.hole.close)

    def test_cancel_request_stops_a_running_send(self):
        spec = {"method": "GET", "url": f"http://127.0.0.1:{self.hole.port}/slow"}
        with self.box.session() as tool:
            send = tool.send("send_request",
                             {"id": "slow", "spec": spec, "variables": {}, "onProgress": "$channel"})
            first = tool.wait_message(send)
            if "send_request" in NOT_BUILT_YET:
                self.assertEqual(err(first), NOT_AVAILABLE.format("send_request"))
                cancel = tool.send("cancel_request", {"id": "slow"})
                self.assertIs(ok(tool.answer(cancel)), False)
                self.assertEqual(tool.finish(), 0, tool.stderr)
                return
            self.assertIn("channel", first, "a send to a silent server must not answer yet")
            self.assertEqual(first["channel"], "onProgress")
            # The send registers itself just after its task starts: a cancel in that window
            # finds nothing and answers false, so ask again until it lands.
            deadline = time.monotonic() + 60
            while not ok(tool.answer(tool.send("cancel_request", {"id": "slow"}))):
                self.assertLess(time.monotonic(), deadline, "cancel_request never found the running send in 60 s")
                time.sleep(0.05)
            failure = err(tool.answer(send))
            self.assertEqual((failure["phase"], failure["code"], failure["message"]),
                             ("cancelled", "ECANCELED", "You cancelled the request"))
            self.assertEqual(ok(tool.answer(tool.send("cancel_request", {"id": "slow"}))), False)
            self.assertEqual(tool.finish(), 0, tool.stderr)
            self.assertEqual(len(tool.answers(send)), 1)

    def test_the_tool_waits_for_a_running_task_after_input_ends(self):
        spec = {"method": "GET", "url": f"http://127.0.0.1:{self.hole.port}/slow"}
        options = {"timeoutMs": 1500, "followRedirects": True, "maxRedirects": 10, "verifyTls": True,
                   "http2": False, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
        with self.box.session() as tool:
            send = tool.send("send_request", {"id": "t", "spec": spec, "variables": {},
                                              "options": options, "onProgress": "$channel"})
            tool.close_input()
            line = tool.answer(send)
            self.assertEqual(tool.finish(), 0, tool.stderr)
            if "send_request" in NOT_BUILT_YET:
                self.assertEqual(err(line), NOT_AVAILABLE.format("send_request"))
            else:
                failure = err(line)
                self.assertEqual((failure["phase"], failure["code"]), ("timeout", "ETIMEDOUT"), line)


if __name__ == "__main__":
    unittest.main()
