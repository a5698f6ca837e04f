"""send_request prepares the request before it sends it: references to stored runs, {{name}}
templates with dynamic values, Basic credentials and GraphQL bodies. A small echo server on
127.0.0.1 answers with the request it received, so each test sees what went on the wire next to
what the answer reports. Refusals happen before anything is sent.
"""

import base64
import json
import re
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from invoke import err, ok
from test_dispatcher import Sandbox

EMPTY_TIMING = {"dnsUs": None, "connectUs": None, "tlsUs": None, "sendUs": None, "ttfbUs": None,
                "downloadUs": None, "totalUs": 0}
OPTIONS = {"timeoutMs": 10000, "followRedirects": True, "maxRedirects": 10, "verifyTls": True,
           "http2": False, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}


class EchoHandler(BaseHTTPRequestHandler):
    """Answers every request with a JSON object describing it."""

    protocol_version = "HTTP/1.1"

    def _echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        received = {"method": self.command, "target": self.path,
                    "headers": [[name.lower(), value] for name, value in self.headers.items()], "body": body}
        self.server.received.append(received)
        payload = json.dumps(received).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = _echo

    def log_message(self, *args):
        pass


class EchoServer:
    def __init__(self):
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
        self.httpd.received = []
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def received(self):
        return self.httpd.received

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(5)


def header(name, value, enabled=True):
    return {"name": name, "value": value, "enabled": enabled}


def run_snapshot(status, headers, body, request_url):
    return {"status": status, "headers": headers, "body": body,
            "request": {"method": "POST", "url": request_url, "headers": [], "body": None}}


def wire_header(received, name):
    values = [v for n, v in received["headers"] if n == name]
    return values[0] if len(values) == 1 else values


class PrepareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.server.received.clear()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.port}{path}"

    def send(self, spec, variables, runs=None):
        """Sends one request; returns (answer line, progress events)."""
        args = {"id": "p", "spec": spec, "variables": variables, "options": OPTIONS, "onProgress": "$channel"}
        if runs is not None:
            args["runs"] = runs
        with self.box.session() as tool:
            call = tool.send("send_request", args)
            line = tool.answer(call, timeout=60)
            messages = tool.messages(call, "onProgress")
            self.assertEqual(tool.finish(), 0, tool.stderr)
        return line, messages

    def test_references_variables_and_dynamic_values_reach_the_wire(self):
        runs = {"Login": run_snapshot(201, [header("X-Token", "t-1"), header("x-token", "t-2", False)],
                                      json.dumps({"user": {"id": 42, "tags": ["a", "b"]}}), self.url("/login"))}
        spec = {
            "name": "Profile", "method": "POST",
            "url": self.url("/users/{{Login.response.body.$.user.id}}?env={{ env }}"),
            "headers": [header("X-Trace", "{{$uuid}}"), header("X-Status", "{{Login.response.status}}"),
                        header("Authorization", "Basic {{user}} {{password}}"),
                        header("X-Off", "{{never}}", False), header("X-Nested", "{{greeting}}")],
            "body": "tokens={{Login.response.headers.x-token}}&n={{$randomInt}}&tags={{Login.response.body.$.user.tags}}",
            "operationName": "{{kept}}",
        }
        variables = {"env": "prod", "user": "ann", "password": "pa ss", "greeting": "hello {{user}}"}
        line, messages = self.send(spec, variables, runs)
        answer = ok(line)

        received = self.server.received[-1]
        self.assertEqual((received["method"], received["target"]), ("POST", "/users/42?env=prod"))
        self.assertRegex(wire_header(received, "x-trace"), r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(wire_header(received, "x-status"), "201")
        self.assertEqual(wire_header(received, "authorization"), "Basic " + base64.b64encode(b"ann:pa ss").decode())
        self.assertEqual(wire_header(received, "x-nested"), "hello ann")
        self.assertEqual(wire_header(received, "x-off"), [])
        self.assertRegex(received["body"], r'^tokens=t-1, t-2&n=(0|[1-9][0-9]{0,2})&tags=\["a","b"\]$')

        # The answer reports the request as prepared; with no secret values nothing is masked.
        resolved = answer["resolved"]
        self.assertEqual(resolved["url"], self.url("/users/42?env=prod"))
        self.assertEqual([(h["name"], h["value"], h["enabled"]) for h in resolved["headers"]], [
            ("X-Trace", wire_header(received, "x-trace"), True), ("X-Status", "201", True),
            ("Authorization", wire_header(received, "authorization"), True), ("X-Nested", "hello ann", True)])
        self.assertEqual(resolved["body"], received["body"])
        self.assertEqual(resolved["operationName"], "{{kept}}")
        self.assertIn(f"\nAuthorization: {wire_header(received, 'authorization')}\n", answer["response"]["rawRequest"])
        self.assertEqual(answer["response"]["finalUrl"], self.url("/users/42?env=prod"))
        self.assertTrue(messages, "a send that goes out reports its phases")

    def test_graphql_post_and_get(self):
        document = "query Me($id: ID) { user(id: $id) { name } }\nquery Other { x }"
        body = document + "\n\n{\"id\": {{uid}}, \"note\": \"{{note}}\"}"
        variables = {"uid": "7", "note": "a & b"}

        line, _ = self.send({"method": "graphql", "url": self.url("/graphql"), "headers": [], "body": body,
                             "operationName": "Other"}, variables)
        post = self.server.received[-1]
        self.assertEqual(post["method"], "POST")
        self.assertEqual(wire_header(post, "content-type"), "application/json")
        self.assertEqual(wire_header(post, "accept"), "application/graphql-response+json, application/json")
        self.assertEqual(json.loads(post["body"]), {"query": document, "variables": {"id": 7, "note": "a & b"},
                                                    "operationName": "Other"})
        self.assertEqual(ok(line)["resolved"]["method"], "POST")

        line, _ = self.send({"method": "GET", "url": self.url("/graphql?v=1"),
                             "headers": [header("X-Request-Type", "GraphQL")], "body": body}, variables)
        get = self.server.received[-1]
        path, _, query = get["target"].partition("?")
        self.assertEqual((get["method"], path, get["body"]), ("GET", "/graphql", ""))
        self.assertEqual(urllib.parse.parse_qsl(query), [
            ("v", "1"), ("query", document), ("variables", '{"id":7,"note":"a & b"}'), ("operationName", "Me")])
        self.assertEqual(wire_header(get, "x-request-type"), [])
        self.assertEqual(wire_header(get, "content-type"), [])
        resolved = ok(line)["resolved"]
        self.assertEqual(resolved["url"], self.url("/graphql?" + query))
        self.assertIsNone(resolved["body"])

    def test_refusals_answer_before_anything_is_sent(self):
        runs = {"Login": run_snapshot(200, [], "<html>", self.url("/login"))}
        cases = [
            ("EVARS", {"method": "GET", "url": self.url("/{{a}}"), "headers": [header("X-B", "{{b}}{{a}}")]}, None,
             "No value for {{a}}, {{b}} in this environment"),
            ("EREF", {"method": "GET", "url": self.url("/{{Login.response.status}}")}, None,
             '{{Login.response.status}}: "Login" has no stored response yet. Send it first'),
            ("EREF", {"method": "GET", "url": self.url("/"), "body": "{{Login.response.body.$.id}}"}, runs,
             '{{Login.response.body.$.id}}: the body of "Login" is not JSON, so $.id can\'t be read from it'),
            ("EREF", {"method": "GET", "url": self.url("/"), "body": "{{Login.response.headers.x-id}}"}, runs,
             '{{Login.response.headers.x-id}}: nothing at header x-id in the last response of "Login"'),
            ("EGRAPHQL", {"method": "graphql", "url": self.url("/"), "body": "  \n"}, None,
             "The request has no GraphQL query"),
            ("EGRAPHQL", {"method": "graphql", "url": self.url("/"), "body": "{ a }\n\n{\"id\": {{missing.inner}}}"},
             None, None),
        ]
        variables = {"missing.inner": "{{gone}}"}
        for code, spec, case_runs, message in cases:
            with self.subTest(code=code, spec=spec):
                line, messages = self.send(spec, variables, case_runs)
                error = err(line)
                if message is None:
                    self.assertRegex(error["message"], r"^The GraphQL variables aren't valid JSON: .+ at line 1 column \d+$")
                    message = error["message"]
                self.assertEqual(list(error), ["phase", "code", "message", "host", "port", "remoteAddr", "timing"])
                self.assertEqual(error, {"phase": "invalid", "code": code, "message": message, "host": None,
                                         "port": None, "remoteAddr": None, "timing": EMPTY_TIMING})
                self.assertEqual(messages, [])
        self.assertEqual(self.server.received, [])


if __name__ == "__main__":
    unittest.main()
