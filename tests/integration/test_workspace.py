"""Opening and creating workspaces and editing their environment files, through halvero-invoke
on scratch folders."""

import json
import os
import stat
import tempfile
import unittest

from invoke import err, ok, run_calls

PUBLIC = "http-client.env.json"
PRIVATE = "http-client.private.env.json"


class Scratch:
    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-workspace-")
        self.path = os.path.realpath(self._dir.name)
        self.ws = self.mkdir("ws")

    def at(self, rel):
        return os.path.join(self.path, rel)

    def mkdir(self, rel):
        os.makedirs(self.at(rel), exist_ok=True)
        return self.at(rel)

    def write(self, rel, text):
        os.makedirs(os.path.dirname(self.at(rel)), exist_ok=True)
        with open(self.at(rel), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, rel):
        with open(self.at(rel), encoding="utf-8") as f:
            return f.read()

    def mode(self, rel):
        return stat.S_IMODE(os.lstat(self.at(rel)).st_mode)

    def cleanup(self):
        self._dir.cleanup()


class WorkspaceTest(unittest.TestCase):
    def setUp(self):
        self.box = Scratch()
        self.addCleanup(self.box.cleanup)

    def call(self, *calls):
        """Answers of the (command, args) pairs, in order."""
        session = run_calls(list(calls))
        return [session.answer(index) for index in range(len(calls))]

    def one(self, cmd, args):
        return self.call((cmd, args))[0]


class OpenWorkspaceTest(WorkspaceTest):
    def test_tree_environments_and_name(self):
        box = self.box
        box.write("ws/api/login.http", "# @name login\nPOST http://x.test/login\n")
        box.write("ws/api/.folder.json", "{}")
        box.write("ws/b.http", "GET http://x.test/b\n")
        box.write("ws/A.rest", "")
        box.write("ws/notes.txt", "x")
        box.write("ws/node_modules/x.http", "GET http://x.test/\n")
        box.write("ws/.halvero/order.json", '{"": ["b.http"]}')
        box.write("ws/" + PUBLIC, '{"$shared": {"host": "h"}, "dev": {"port": 8080}}')
        box.write("ws/" + PRIVATE, '{"dev": {"token": "t"}}')
        root = box.ws + "/"
        answer = ok(self.one("open_workspace", {"root": root}))
        self.assertEqual(list(answer), ["root", "name", "tree", "environments", "envError"])
        self.assertEqual(answer["root"], root)
        self.assertEqual(answer["name"], "ws")
        self.assertIsNone(answer["envError"])
        self.assertEqual(answer["tree"], [
            {"name": "b", "path": "b.http", "isDir": False, "method": "GET", "refName": "b", "children": []},
            {"name": "api", "path": "api", "isDir": True, "method": None, "refName": None, "children": [
                {"name": "login", "path": "api/login.http", "isDir": False, "method": "POST",
                 "refName": "login", "children": []}]},
            {"name": "A", "path": "A.rest", "isDir": False, "method": None, "refName": "A", "children": []},
        ])
        self.assertEqual(answer["environments"], {
            "names": ["dev"],
            "vars": {"dev": {"host": "h", "port": "8080", "token": "t"}},
            "secret": {"dev": ["token"]},
            "shared": {"host": "h"},
        })

    def test_failures(self):
        box = self.box
        box.write("file.http", "GET http://x.test/\n")
        box.write("ws/" + PUBLIC, "[]")
        box.mkdir("ws/api")
        not_a_folder, missing, broken_env, root_name = self.call(
            ("open_workspace", {"root": box.at("file.http")}),
            ("open_workspace", {"root": box.at("missing")}),
            ("open_workspace", {"root": box.ws}),
            ("open_workspace", {"root": box.ws + "/api/.."}),
        )
        self.assertEqual(err(not_a_folder), box.at("file.http") + " is not a folder")
        self.assertEqual(err(missing), box.at("missing") + " is not a folder")
        opened = ok(broken_env)
        self.assertEqual(opened["environments"], {"names": [], "vars": {}, "secret": {}, "shared": {}})
        self.assertEqual(opened["envError"],
                         "http-client.env.json is not valid JSON: the top level is not an object")
        self.assertEqual(ok(root_name)["name"], box.ws + "/api/..")


class CreateWorkspaceTest(WorkspaceTest):
    def test_creates_the_starter_files_once(self):
        first, again = self.call(
            ("create_workspace", {"parent": self.box.path, "name": "  demo  "}),
            ("create_workspace", {"parent": self.box.path, "name": "demo"}),
        )
        path = self.box.at("demo")
        self.assertEqual(ok(first), path)
        self.assertEqual(sorted(os.listdir(path)), [".gitignore", "get-started.http", PUBLIC])
        self.assertEqual(err(again), path + " already exists and isn't empty")
        opened = ok(self.one("open_workspace", {"root": path}))
        self.assertEqual([node["path"] for node in opened["tree"]], ["get-started.http"])
        self.assertIsNone(opened["envError"])


class EnvironmentCommandsTest(WorkspaceTest):
    def test_read_write_round_trip_keeps_named_environments(self):
        box = self.box
        box.write("ws/" + PUBLIC, '{"dev": {}, "$shared": {"s": 1}}')
        doc = ok(self.one("read_env_doc", {"root": box.ws}))
        self.assertEqual(doc, {"names": ["dev"], "public": {"$shared": {"s": 1}, "dev": {}}, "private": {}})
        doc["public"]["prod"] = {"x": "dropped"}
        doc["private"]["dev"] = {"token": "t"}
        doc["names"].append("qa")
        self.assertIsNone(ok(self.one("write_env_doc", {"root": box.ws, "doc": doc})))
        self.assertEqual(json.loads(box.read("ws/" + PUBLIC)), {"$shared": {"s": 1}, "dev": {}, "qa": {}})
        self.assertEqual(box.read("ws/" + PRIVATE), '{\n  "dev": {\n    "token": "t"\n  }\n}\n')
        self.assertEqual(box.mode("ws/" + PRIVATE), 0o600)
        self.assertEqual(sorted(os.listdir(box.ws)), [PUBLIC, PRIVATE])

        os.chmod(box.at("ws/" + PRIVATE), 0o640)
        doc["private"]["dev"]["token"] = "t2"
        self.assertIsNone(ok(self.one("write_env_doc", {"root": box.ws, "doc": doc})))
        self.assertEqual(box.mode("ws/" + PRIVATE), 0o640)
        self.assertIn('"t2"', box.read("ws/" + PRIVATE))

    def test_empty_workspace_reads_as_an_empty_document(self):
        empty, missing = self.call(("read_env_doc", {"root": self.box.ws}),
                                   ("read_env_doc", {"root": self.box.at("nowhere")}))
        self.assertEqual(ok(empty), {"names": [], "public": {}, "private": {}})
        self.assertEqual(ok(missing), {"names": [], "public": {}, "private": {}})

    def test_set_env_var_in_both_files(self):
        box = self.box
        box.write("ws/" + PUBLIC, '{"dev": {"port": 8080, "host": "h"}}')
        answers = self.call(
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "port", "value": "9090", "private": False}),
            ("set_env_var", {"root": box.ws, "env": "$shared", "name": "s", "value": "1", "private": False}),
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "token", "value": "t", "private": True}),
        )
        for answer in answers:
            self.assertIsNone(ok(answer))
        self.assertEqual(list(json.loads(box.read("ws/" + PUBLIC)).items()),
                         [("dev", {"port": "9090", "host": "h"}), ("$shared", {"s": "1"})])
        self.assertEqual(box.mode("ws/" + PRIVATE), 0o600)
        environments = ok(self.one("open_workspace", {"root": box.ws}))["environments"]
        self.assertEqual(environments["vars"]["dev"], {"host": "h", "port": "9090", "s": "1", "token": "t"})

    def test_set_env_var_leaves_files_it_cannot_edit_alone(self):
        box = self.box
        box.write("ws/" + PUBLIC, '{"dev": "text"}')
        box.write("ws/" + PRIVATE, '{"dev": {"a": "\u00e9"}}')
        with open(box.at("ws/" + PRIVATE), "wb") as f:
            f.write(b'{"dev": {"a": "\xe9"}}')  # Latin-1, not UTF-8
        not_object, not_utf8 = self.call(
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "a", "value": "1", "private": False}),
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "a", "value": "1", "private": True}),
        )
        self.assertEqual(err(not_object), 'http-client.env.json is not valid JSON: "dev" is not an object')
        self.assertEqual(err(not_utf8), "http-client.private.env.json is not valid UTF-8 text")
        self.assertEqual(box.read("ws/" + PUBLIC), '{"dev": "text"}')
        with open(box.at("ws/" + PRIVATE), "rb") as f:
            self.assertEqual(f.read(), b'{"dev": {"a": "\xe9"}}')

    def test_links_out_of_the_workspace_are_replaced_not_written_through(self):
        box = self.box
        box.write("outside/public.json", '{"dev": {"a": "outside"}}')
        box.write("outside/private.json", '{"dev": {"t": "outside"}}')
        os.symlink(box.at("outside/public.json"), box.at("ws/" + PUBLIC))
        os.symlink(box.at("outside/private.json"), box.at("ws/" + PRIVATE))
        for temp in (PUBLIC, PRIVATE):
            os.symlink(box.at("outside/planted-" + temp), box.at("ws/" + temp + ".tmp"))
        doc = ok(self.one("read_env_doc", {"root": box.ws}))
        answers = self.call(
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "a", "value": "in", "private": False}),
            ("write_env_doc", {"root": box.ws, "doc": doc}),
            ("set_env_var", {"root": box.ws, "env": "dev", "name": "t", "value": "in", "private": True}),
        )
        for answer in answers:
            self.assertIsNone(ok(answer))
        self.assertEqual(sorted(os.listdir(box.at("outside"))), ["private.json", "public.json"])
        self.assertEqual(box.read("outside/public.json"), '{"dev": {"a": "outside"}}')
        self.assertEqual(box.read("outside/private.json"), '{"dev": {"t": "outside"}}')
        for name in (PUBLIC, PRIVATE):
            self.assertFalse(os.path.islink(box.at("ws/" + name)))
        self.assertEqual(json.loads(box.read("ws/" + PRIVATE)), {"dev": {"t": "in"}})
        self.assertEqual(box.mode("ws/" + PRIVATE), 0o600)


if __name__ == "__main__":
    unittest.main()
