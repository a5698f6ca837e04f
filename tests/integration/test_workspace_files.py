"""The workspace's request, folder, path and file commands through halvero-invoke on scratch
workspaces, the guard that keeps writes inside a workspace whose links point outside, and the
body bytes that send_request puts on the wire for file and multipart bodies."""

import base64
import json
import os
import unittest

from invoke import err, ok
from peers import WireServer, writes
from test_dispatcher import Sandbox

OUTSIDE = "path is outside the workspace: "


def content(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def request(name="", url="http://example.test/", method="GET", body=None, headers=()):
    return {"name": name, "method": method, "url": url, "body": body,
            "headers": [{"name": n, "value": v, "enabled": True} for n, v in headers]}


class WorkspaceCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.tool = self.box.session()
        self.tool.__enter__()
        self.addCleanup(self.tool.__exit__, None, None, None)

    def call(self, command, **args):
        return self.tool.answer(self.tool.send(command, args))

    def ok(self, command, **args):
        return ok(self.call(command, **args))

    def err(self, command, **args):
        return err(self.call(command, **args))

    def ws(self, rel=""):
        return os.path.join(self.box.ws, rel)

    def write(self, rel, text):
        os.makedirs(os.path.dirname(self.ws(rel)), exist_ok=True)
        with open(self.ws(rel), "w") as f:
            f.write(text)


class RequestFileTest(WorkspaceCase):
    def test_save_read_and_keep_the_other_requests(self):
        self.write("api/two.http", "### first\nGET http://a/\n\n### second\nPOST http://b/\n")
        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="api/two.http",
                                  spec=request("edited", "http://c/")))
        text = content(self.ws("api/two.http"))
        self.assertIn("http://c/", text)
        self.assertIn("### second\nPOST http://b/", text)
        self.assertNotIn("http://a/", text)
        self.assertFalse(os.path.exists(self.ws("api/two.http.tmp")))

        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="new/deep/x.http", spec=request()))
        self.assertTrue(os.path.isfile(self.ws("new/deep/x.http")))

        self.write("orders.http", "GET http://o/\n")
        got = self.ok("read_request", root=self.box.ws, rel="orders.http")
        self.assertEqual((got["name"], got["method"], got["url"]), ("orders", "GET", "http://o/"))

    def test_byte_order_mark_and_variable_lines(self):
        text = ("\ufeff@baseUrl = http://127.0.0.1:9\r\n\r\n### Authenticate\r\n@Email=admin@localhost  \r\n"
                "POST {{baseUrl}}/connect/token\r\n\r\nemail={{Email}}\r\n\r\n### Second\r\nGET {{baseUrl}}/b\r\n")
        with open(self.ws("auth.http"), "wb") as f:
            f.write(text.encode("utf-8"))
        with open(self.ws("mark.http"), "wb") as f:
            f.write(b"\xef\xbb\xbf")
        tree = {node["path"]: node["method"] for node in self.ok("open_workspace", root=self.box.ws)["tree"]}
        self.assertEqual((tree["auth.http"], tree["mark.http"]), ("POST", None))
        self.assertEqual(self.err("read_request", root=self.box.ws, rel="mark.http"), "mark.http has no request in it")

        got = self.ok("read_request", root=self.box.ws, rel="auth.http")
        self.assertEqual((got["name"], got["method"], got["url"], got["headers"], got["body"]),
                         ("Authenticate", "POST", "{{baseUrl}}/connect/token", [], "email={{Email}}"))
        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="auth.http", spec=got))
        self.assertEqual(content(self.ws("auth.http"), "rb").decode("utf-8"),
                         "\ufeff@baseUrl = http://127.0.0.1:9\n\n### Authenticate\n@Email=admin@localhost  \n"
                         "POST {{baseUrl}}/connect/token\n\nemail={{Email}}\n\n### Second\nGET {{baseUrl}}/b\n")

        # Variable lines give templates no value: the send names what is missing.
        options = {"timeoutMs": 10000, "followRedirects": False, "maxRedirects": 0, "verifyTls": True,
                   "http2": False, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
        error = err(self.call("send_request", id="v", spec=got, variables={}, options=options,
                              onProgress="$channel"))
        self.assertEqual((error["code"], error["message"]),
                         ("EVARS", "No value for {{baseUrl}}, {{Email}} in this environment"))

    def test_read_failures(self):
        self.write("empty.http", "")
        self.assertEqual(self.err("read_request", root=self.box.ws, rel="empty.http"),
                         "empty.http has no request in it")
        self.assertEqual(self.err("read_request", root=self.box.ws, rel="../x.http"), OUTSIDE + "../x.http")
        self.assertIn("No such file or directory", self.err("read_request", root=self.box.ws, rel="nope.http"))

    def test_create_and_duplicate_pick_free_names(self):
        self.assertEqual(self.ok("create_request", root=self.box.ws, dir="", spec=request("New")), "new.http")
        self.assertEqual(self.ok("create_request", root=self.box.ws, dir="", spec=request("New")), "new-1.http")
        self.assertEqual(self.ok("read_request", root=self.box.ws, rel="new-1.http")["name"], "New")
        self.assertEqual(self.err("create_request", root=self.box.ws, dir="/etc", spec=request("x")),
                         OUTSIDE + "/etc/x.http")

        self.write("api/users/list.http", "### List\nGET http://l/\n\n### Other\nGET http://o/\n")
        first = self.ok("duplicate_request", root=self.box.ws, rel="api/users/list.http")
        self.assertEqual(first, "api/users/list-copy.http")
        copy = self.ok("read_request", root=self.box.ws, rel=first)
        self.assertEqual((copy["name"], copy["url"]), ("List copy", "http://l/"))
        self.assertNotIn("Other", content(self.ws(first)))
        self.assertEqual(self.ok("duplicate_request", root=self.box.ws, rel="api/users/list.http"),
                         "api/users/list-copy-1.http")
        self.assertEqual(self.ok("duplicate_request", root=self.box.ws, rel="get.http"), "get-copy.http")

    def test_effective_request_merges_folder_settings(self):
        self.write(".folder.json", json.dumps({"variables": {"b": "2", "a": "1"},
                                               "headers": [{"name": "X-Root", "value": "r"}]}))
        got = self.ok("effective_request", root=self.box.ws, rel="get.http", spec=request("g"))
        self.assertEqual(list(got["vars"].items()), [("a", "1"), ("b", "2")])
        self.assertIn({"name": "X-Root", "value": "r", "enabled": True}, got["spec"]["headers"])


class FolderAndPathTest(WorkspaceCase):
    def test_create_folder(self):
        self.assertIsNone(self.ok("create_folder", root=self.box.ws, rel="a/b/c"))
        self.assertTrue(os.path.isdir(self.ws("a/b/c")))
        self.assertIsNone(self.ok("create_folder", root=self.box.ws, rel="a/b"))
        self.assertEqual(self.err("create_folder", root=self.box.ws, rel="a/../../x"), OUTSIDE + "a/../../x")

    def test_rename_moves_and_refuses_existing_targets(self):
        self.assertEqual(self.err("rename_path", root=self.box.ws, **{"from": "get.http", "to": "ren.http"}),
                         "ren.http already exists")
        self.assertEqual(self.err("rename_path", root=self.box.ws, **{"from": "get.http", "to": "get.http"}),
                         "get.http already exists")
        self.assertTrue(os.path.exists(self.ws("get.http")))
        self.assertIsNone(self.ok("rename_path", root=self.box.ws, **{"from": "get.http", "to": "new/dir/g.http"}))
        self.assertFalse(os.path.exists(self.ws("get.http")))
        self.assertEqual(content(self.ws("new/dir/g.http")), "GET http://example.test/items\n")
        self.assertIn("No such file or directory",
                      self.err("rename_path", root=self.box.ws, **{"from": "gone.http", "to": "x.http"}))

    def test_trash_moves_to_the_desktop_trash(self):
        for rel in ("", ".", "./", " "):
            self.assertEqual(self.err("trash_path", root=self.box.ws, rel=rel),
                             "Refusing to delete the workspace folder", rel)
        self.assertEqual(self.err("trash_path", root=self.box.ws, rel=".."), OUTSIDE + "..")
        self.assertIsNone(self.ok("trash_path", root=self.box.ws, rel="trash.http"))
        self.assertFalse(os.path.exists(self.ws("trash.http")))
        trash = os.path.join(self.box.env["XDG_DATA_HOME"], "Trash")
        self.assertEqual(content(os.path.join(trash, "files", "trash.http")),
                         "GET http://example.test/trash\n")
        self.assertTrue(os.path.isfile(os.path.join(trash, "info", "trash.http.trashinfo")))
        self.assertTrue(self.err("trash_path", root=self.box.ws, rel="gone.http")
                        .startswith("Error during a `trash` operation: "))

    def test_order_and_folder_settings(self):
        os.makedirs(self.ws("api"))
        self.assertIsNone(self.ok("set_order", root=self.box.ws, dir="api", names=["b.http", "a.http"]))
        order = os.path.join(self.box.ws, ".halvero", "order.json")
        self.assertEqual(json.loads(content(order)), {"api": ["b.http", "a.http"]})
        self.assertIsNone(self.ok("set_order", root=self.box.ws, dir="api", names=[]))
        self.assertFalse(os.path.exists(order))

        settings = {"headers": [{"name": "X", "value": "1", "enabled": False}], "auth": None,
                    "variables": {"v": "w"}, "preScript": None, "postScript": "done()", "docs": None}
        self.assertIsNone(self.ok("write_folder", root=self.box.ws, dir="api", settings=settings))
        self.assertEqual(self.ok("read_folder", root=self.box.ws, dir="api"), settings)
        self.write("api/.folder.json", "{")
        self.assertTrue(self.err("read_folder", root=self.box.ws, dir="api")
                        .startswith("api/.folder.json is not valid JSON: "))
        self.assertEqual(self.err("read_folder", root=self.box.ws, dir="../x"), OUTSIDE + "../x")


class FileUtilityTest(WorkspaceCase):
    def test_read_text_file_limit_and_errors(self):
        limit = 5 * 1024 * 1024
        self.box.write("at-limit.txt", "a" * limit)
        self.box.write("over.txt", "a" * (limit + 1))
        self.assertEqual(len(self.ok("read_text_file", path=self.box.at("at-limit.txt"))), limit)
        self.assertEqual(self.err("read_text_file", path=self.box.at("over.txt")), "That file is larger than 5 MB")
        with open(self.box.at("latin1.txt"), "wb") as f:
            f.write(b"caf\xe9")
        self.assertIn("not valid UTF-8", self.err("read_text_file", path=self.box.at("latin1.txt")))
        self.assertIn("No such file", self.err("read_text_file", path=self.box.at("nope.txt")))

    def test_save_bytes(self):
        target = self.box.at("out.bin")
        self.assertIsNone(self.ok("save_bytes", path=target, base64=base64.b64encode(b"\x00\xffok").decode(),
                                  text="ignored"))
        self.assertEqual(content(target, "rb"), b"\x00\xffok")
        self.assertIsNone(self.ok("save_bytes", path=target))
        self.assertEqual(content(target, "rb"), b"")
        self.assertIsNone(self.ok("save_bytes", path=target, text="h\u00e9", base64=None))
        self.assertEqual(content(target, "rb"), "h\u00e9".encode())
        unpadded = self.box.at("unpadded.bin")
        self.assertTrue(self.err("save_bytes", path=unpadded, base64="YQ"))
        self.assertFalse(os.path.exists(unpadded))
        self.assertIn("No such file", self.err("save_bytes", path=self.box.at("no/dir/x"), text="x"))

    def test_paths_exist_and_body_files(self):
        self.assertEqual(self.ok("paths_exist", paths=[self.box.ws, self.box.at("notes.txt"), self.box.at("nope")]),
                         [True, False, False])
        with open(self.box.at("a.png"), "wb") as f:
            f.write(b"12345")
        self.assertEqual(self.ok("body_files", baseDir=self.box.path, body="\n< ./a.png\n\n"),
                         [{"path": "./a.png", "size": 5}])
        two = "x=1\n< ./a.png\n< ./gone\n"
        self.assertEqual(self.ok("body_files", baseDir=self.box.path, body=two), [])
        self.assertEqual(self.ok("body_files", baseDir=self.box.path, body=two,
                                 contentType="multipart/form-data; boundary=B"),
                         [{"path": "./a.png", "size": 5}, {"path": "./gone", "size": None}])

    def test_schema_cache(self):
        self.assertIsNone(self.ok("schema_cache_read", root=self.box.ws, key="api1"))
        self.assertIsNone(self.ok("schema_cache_write", root=self.box.ws, key="api1", text='{"s":1}'))
        folder = os.path.join(self.box.ws, ".halvero", "schemas")
        self.assertEqual(sorted(os.listdir(folder)), [".gitignore", "api1.json"])
        self.assertEqual(content(os.path.join(folder, ".gitignore"), "rb"),
                         b"# Cached GraphQL schemas, made by Halvero\n*\n")
        self.assertEqual(self.ok("schema_cache_read", root=self.box.ws, key="api1"), '{"s":1}')
        self.assertIsNone(self.ok("schema_cache_read", root=self.box.ws, key="a-b"))
        self.assertEqual(self.err("schema_cache_write", root=self.box.ws, key="a-b", text="x"), "bad schema key")


class LinksOutsideTest(WorkspaceCase):
    """Links in the workspace that lead outside: writes through them fail, the outside stays."""

    def setUp(self):
        super().setUp()
        self.outside = self.box.mkdir("outside")
        self.box.write("outside/victim.http", "GET http://victim/\n")
        os.symlink(self.outside, self.ws("out"))
        os.symlink(self.box.at("outside/victim.http"), self.ws("victim.http"))
        os.makedirs(self.ws("api"))
        os.symlink(self.ws("api"), self.ws("inner"))

    def outside_tree(self):
        found = {}
        for folder, _, files in os.walk(self.outside):
            for name in files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.outside)] = content(path, "rb")
        return found

    def test_writes_through_outside_links_fail(self):
        before = self.outside_tree()
        calls = [
            ("save_request", {"rel": "out/x.http", "spec": request()}, "out/x.http"),
            ("save_request", {"rel": "out/victim.http", "spec": request()}, "out/victim.http"),
            ("create_request", {"dir": "out", "spec": request("n")}, "out/n.http"),
            ("duplicate_request", {"rel": "out/victim.http"}, "out/victim-copy.http"),
            ("create_folder", {"rel": "out/new"}, "out/new"),
            ("rename_path", {"from": "get.http", "to": "out/moved.http"}, "out/moved.http"),
            ("rename_path", {"from": "out/victim.http", "to": "stolen.http"}, "out/victim.http"),
            ("trash_path", {"rel": "out/victim.http"}, "out/victim.http"),
            ("write_folder", {"dir": "out", "settings": {"docs": "d"}}, "out"),
        ]
        for command, args, rel in calls:
            with self.subTest(command=command, rel=rel):
                self.assertEqual(self.err(command, root=self.box.ws, **args), OUTSIDE + rel)
        self.assertEqual(self.outside_tree(), before)
        self.assertTrue(os.path.exists(self.ws("get.http")))

    def test_links_at_the_target_are_replaced_and_inner_links_work(self):
        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="victim.http", spec=request("mine")))
        self.assertFalse(os.path.islink(self.ws("victim.http")))
        self.assertEqual(content(self.box.at("outside/victim.http")), "GET http://victim/\n")

        # Links planted under the temporary names are replaced too, not written through.
        os.symlink(self.box.at("outside/victim.http"), self.ws("planted.http.tmp"))
        os.symlink(self.box.at("outside/victim.http"), self.ws(".folder.json.tmp"))
        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="planted.http", spec=request("p")))
        self.assertIsNone(self.ok("write_folder", root=self.box.ws, dir="", settings={"docs": "d"}))
        self.assertEqual(self.ok("read_request", root=self.box.ws, rel="planted.http")["name"], "p")
        self.assertEqual(content(self.box.at("outside/victim.http")), "GET http://victim/\n")

        self.assertIsNone(self.ok("save_request", root=self.box.ws, rel="inner/x.http", spec=request()))
        self.assertTrue(os.path.isfile(self.ws("api/x.http")))
        self.assertIsNone(self.ok("create_folder", root=self.box.ws, rel="inner/sub"))
        self.assertTrue(os.path.isdir(self.ws("api/sub")))

    def test_workspace_state_folders_that_lead_outside(self):
        os.symlink(self.outside, self.ws(".halvero"))
        self.assertEqual(self.err("set_order", root=self.box.ws, dir="", names=["get.http"]), OUTSIDE + ".halvero")
        self.assertEqual(self.err("schema_cache_write", root=self.box.ws, key="k", text="x"),
                         OUTSIDE + ".halvero/schemas")
        self.assertEqual(self.outside_tree(), {"victim.http": b"GET http://victim/\n"})


class SendBodyFilesTest(WorkspaceCase):
    def send(self, spec, base_dir, **options):
        send_options = {"timeoutMs": 10000, "followRedirects": False, "maxRedirects": 0, "verifyTls": True,
                        "http2": False, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
        send_options.update(options)
        return self.call("send_request", id="s", spec=spec, variables={}, baseDir=base_dir,
                         options=send_options, onProgress="$channel")

    def sent_body(self, spec, base_dir):
        server = WireServer(writes(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"))
        self.addCleanup(server.close)
        spec = dict(spec, url=server.url)
        # The request is kept before the answer goes out, so it is there once the answer is.
        self.assertEqual(ok(self.send(spec, base_dir))["response"]["status"], 204)
        self.assertEqual(len(server.received), 1)
        return server.received[0][1]

    def test_a_lone_reference_sends_the_file(self):
        payload = bytes(range(256)) * 4
        with open(self.box.at("blob.bin"), "wb") as f:
            f.write(payload)
        self.assertEqual(self.sent_body(request(method="POST", body="\n< ./blob.bin\n"), self.box.path), payload)

    def test_a_multipart_body_gets_the_file_bytes_and_a_type(self):
        with open(self.box.at("a.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        body = ("--X\nContent-Disposition: form-data; name=title\n\nHello\n"
                "--X\nContent-Disposition: form-data; name=file; filename=a.png\n\n< ./a.png\n--X--\n")
        spec = request(method="POST", body=body, headers=[("Content-Type", "multipart/form-data; boundary=X")])
        self.assertEqual(self.sent_body(spec, self.box.path),
                         b"--X\r\nContent-Disposition: form-data; name=title\r\n\r\nHello\r\n"
                         b"--X\r\nContent-Disposition: form-data; name=file; filename=a.png\r\n"
                         b"Content-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\n\r\n--X--\r\n")

    def test_file_problems_refuse_the_send(self):
        with open(self.box.at("big.bin"), "wb") as f:
            f.write(b"x" * 2048)
        cases = [
            ("< ./gone.bin", {}, f"The body refers to ./gone.bin, which doesn't exist (looked in {self.box.path})"),
            ("< ./big.bin", {"maxUploadBytes": 1024},
             "./big.bin is 2 KB, over the 1 KB limit for request bodies (change it in Settings \u2192 Requests)"),
        ]
        for body, options, message in cases:
            with self.subTest(body=body):
                error = err(self.send(request(method="POST", url="http://127.0.0.1:9/", body=body),
                                      self.box.path, **options))
                self.assertEqual((error["phase"], error["code"], error["message"]), ("invalid", "EFILE", message))


if __name__ == "__main__":
    unittest.main()
