"""send_request over HTTP/1.1 through halvero-invoke, against nginx with TLS and against small
socket servers that misbehave on purpose. Answers and progress events are compared whole; only
measured durations and the server's clock-dependent header values are normalised first.
"""

import base64
import os
import socket
import tempfile
import unittest
import zlib

from invoke import err, ok
from peers import Nginx, Pki, RefusedPort, WireServer, writes
from test_dispatcher import Sandbox

HELLO = "hello\n" * 40
# Over the size from which the window takes a body apart from its answer: halvero-invoke prints it inside.
BIG_TEXT = ("quote \" backslash \\ tab \t control \x01 caf\u00e9 \U0001F600 line\n" * 50000)[:2 * 1024 * 1024 + 7]
BIG_BYTES = 50 * 1024 * 1024
VOLATILE_HEADERS = {"date", "last-modified", "etag"}


def options(**changes):
    base = {"timeoutMs": 10000, "followRedirects": True, "maxRedirects": 10, "verifyTls": True,
            "http2": False, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
    base.update(changes)
    return base


def spec(url, method="GET", headers=(), body=None):
    return {"method": method, "url": url, "body": body,
            "headers": [{"name": n, "value": v, "enabled": True} for n, v in headers]}


def normalised_response(response):
    """The response with durations reduced to whether they were measured and the values of
    clock-dependent headers blanked (in the list and in the raw head)."""
    result = dict(response)
    result["timing"] = {k: v is not None for k, v in response["timing"].items()}
    result["headers"] = [dict(h, value="*") if h["name"] in VOLATILE_HEADERS else h for h in response["headers"]]
    lines = response["rawResponseHead"].split("\n")
    result["rawResponseHead"] = "\n".join(
        f"{line.split(':')[0]}: *" if line.split(":")[0] in VOLATILE_HEADERS else line for line in lines)
    return result


def event_list(messages):
    """Progress events as (phase, done, detail), checking that a duration comes with every end."""
    for m in messages:
        assert (m["durationUs"] is not None) == m["done"], m
    return [(m["phase"], m["done"], m["detail"]) for m in messages]


def phases(*names, details=None):
    details = details or {}
    return [event for name in names for event in ((name, False, None), (name, True, details.get(name)))]


def header_list(pairs):
    return [{"name": n, "value": v, "enabled": True} for n, v in pairs]


class SendCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def send(self, request, send_options, timeout=60):
        """Sends one request; returns (answer line, progress events)."""
        with self.box.session() as tool:
            call = tool.send("send_request", {"id": "s", "spec": request, "variables": {},
                                              "options": send_options, "onProgress": "$channel"})
            line = tool.answer(call, timeout=timeout)
            messages = tool.messages(call, "onProgress")
            self.assertEqual(tool.finish(), 0, tool.stderr)
        return line, messages


class NginxCase(SendCase):
    """Tests against one nginx for the whole class, serving hello.txt and what `add_files` adds,
    started with `nginx_args`."""

    nginx_args = {}

    @classmethod
    def add_files(cls, root):
        pass

    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.root = tempfile.TemporaryDirectory(prefix="halvero-root-")
        cls.addClassCleanup(cls.root.cleanup)
        with open(os.path.join(cls.root.name, "hello.txt"), "w") as f:
            f.write(HELLO)
        cls.add_files(cls.root.name)
        cls.pki = Pki()
        cls.addClassCleanup(cls.pki.cleanup)
        cls.nginx = Nginx(cls.root.name, cls.pki, **cls.nginx_args)
        cls.addClassCleanup(cls.nginx.stop)


class NginxTest(NginxCase):
    @classmethod
    def add_files(cls, root):
        with open(os.path.join(root, "big.txt"), "w", encoding="utf-8") as f:
            f.write(BIG_TEXT)

    def url(self, port, path="/hello.txt", scheme="https", host="127.0.0.1"):
        return f"{scheme}://{host}:{port}{path}"

    def test_https_get_verified_with_the_ca_file(self):
        port = self.nginx.https_port
        url = self.url(port)
        request = spec(url, headers=[("x-request-id", "r1")])
        line, messages = self.send(request, options(caCertPath=self.pki.file("ca.pem")))
        answer = ok(line)
        self.assertEqual(answer["resolved"]["url"], url)
        self.assertEqual(normalised_response(answer["response"]), {
            "status": 200, "statusText": "OK", "httpVersion": "HTTP/1.1",
            "headers": header_list([("server", "nginx/1.22.1"), ("date", "*"), ("content-type", "text/plain"),
                                    ("content-length", str(len(HELLO))), ("last-modified", "*"),
                                    ("connection", "keep-alive"), ("etag", "*"), ("accept-ranges", "bytes")]),
            "bodyText": HELLO, "bodyBase64": None, "sizeBytes": len(HELLO), "decodedBytes": len(HELLO),
            "truncated": False, "contentType": "text/plain",
            "timing": {"dnsUs": False, "connectUs": True, "tlsUs": True, "sendUs": True, "ttfbUs": True,
                       "downloadUs": True, "totalUs": True},
            "remoteAddr": f"127.0.0.1:{port}", "tlsVersion": "TLS 1.3", "alpn": "http/1.1",
            "finalUrl": url, "redirects": [],
            "rawRequest": f"GET /hello.txt HTTP/1.1\nHost: 127.0.0.1:{port}\nx-request-id: r1\n"
                          "User-Agent: halvero-tests\nAccept: */*\n",
            "rawResponseHead": "HTTP/1.1 200 OK\nserver: nginx/1.22.1\ndate: *\ncontent-type: text/plain\n"
                               f"content-length: {len(HELLO)}\nlast-modified: *\nconnection: keep-alive\n"
                               "etag: *\naccept-ranges: bytes\n",
        })
        self.assertEqual(event_list(messages), phases("connect", "tls", "send", "ttfb", "download", details={
            "connect": f"127.0.0.1:{port}", "tls": "TLS 1.3", "download": f"{len(HELLO)} bytes"}))
        # Each end event carries the duration the answer reports.
        ends = {m["phase"]: m["durationUs"] for m in messages if m["done"]}
        timing = answer["response"]["timing"]
        self.assertEqual(ends, {p: timing[p + "Us"] for p in ("connect", "tls", "send", "ttfb", "download")})

    def test_a_big_text_body_is_printed_inside_the_answer_in_its_place(self):
        url = self.url(self.nginx.http_port, "/big.txt", scheme="http")
        small = ok(self.send(spec(self.url(self.nginx.http_port, scheme="http")), options())[0])
        big = ok(self.send(spec(url), options(maxBodyBytes=4 * len(BIG_TEXT)))[0])
        self.assertEqual(big["response"]["bodyText"], BIG_TEXT)
        self.assertEqual(big["response"]["decodedBytes"], len(BIG_TEXT.encode()))
        self.assertEqual((list(big), list(big["response"])), (list(small), list(small["response"])))

    def test_a_name_is_resolved_and_its_addresses_tried_in_turn(self):
        # localhost may resolve to ::1 first, where nothing listens: the next address is tried.
        port = self.nginx.https_port
        line, messages = self.send(spec(self.url(port, host="localhost")),
                                   options(caCertPath=self.pki.file("ca.pem")))
        response = ok(line)["response"]
        self.assertEqual((response["status"], response["remoteAddr"]), (200, f"127.0.0.1:{port}"))
        self.assertEqual(event_list(messages)[:2], [("dns", False, None), ("dns", True, event_list(messages)[1][2])])
        self.assertIsNotNone(response["timing"]["dnsUs"])

    def test_certificate_problems(self):
        ca = self.pki.file("ca.pem")
        cases = [
            ("a certificate for another name", self.nginx.wrong_port, options(caCertPath=ca),
             "TLS handshake with 127.0.0.1 failed: invalid peer certificate: IP address mismatch"),
            ("an issuer not trusted", self.nginx.https_port, options(),
             "TLS handshake with 127.0.0.1 failed: invalid peer certificate: unable to get local issuer certificate"),
        ]
        for label, port, send_options, message in cases:
            with self.subTest(label):
                line, messages = self.send(spec(self.url(port)), send_options)
                failure = err(line)
                self.assertEqual((failure["phase"], failure["code"], failure["message"]), ("tls", "CERT_INVALID", message))
                self.assertEqual((failure["host"], failure["port"], failure["remoteAddr"]),
                                 ("127.0.0.1", port, f"127.0.0.1:{port}"))
                self.assertEqual(event_list(messages)[2:], [("tls", False, None)])
        with self.subTest("checks switched off"):
            line, _ = self.send(spec(self.url(self.nginx.wrong_port)), options(verifyTls=False))
            self.assertEqual(ok(line)["response"]["bodyText"], HELLO)

    def test_client_certificate_chosen_by_host(self):
        ca, cert, key = (self.pki.file(n) for n in ("ca.pem", "client.pem", "client.key"))
        cases = [
            ("none offered", [], 400, "no client certificate\n"),
            ("for this host", [{"host": "127.0.0.1", "cert": cert, "key": key}], 200, "hello CN=halvero-client\n"),
            ("for another host", [{"host": "*.example.com", "cert": cert, "key": key}], 400,
             "no client certificate\n"),
        ]
        for label, certs, status, body in cases:
            with self.subTest(label):
                line, _ = self.send(spec(self.url(self.nginx.mtls_port, "/")), options(caCertPath=ca, clientCerts=certs))
                response = ok(line)["response"]
                self.assertEqual((response["status"], response["bodyText"]), (status, body))

    def test_gzip_body_is_decoded_and_head_has_no_body(self):
        url = self.url(self.nginx.http_port, scheme="http")
        line, _ = self.send(spec(url, headers=[("Accept-Encoding", "gzip")]), options())
        response = ok(line)["response"]
        compressed = response["sizeBytes"]
        self.assertEqual((response["bodyText"], response["decodedBytes"]), (HELLO, len(HELLO)))
        self.assertLess(compressed, len(HELLO))
        self.assertIn({"name": "content-encoding", "value": "gzip", "enabled": True}, response["headers"])

        line, messages = self.send(spec(url, method="HEAD"), options())
        response = ok(line)["response"]
        self.assertEqual((response["status"], response["bodyText"], response["sizeBytes"], response["decodedBytes"]),
                         (200, "", 0, 0))
        self.assertIn({"name": "content-length", "value": str(len(HELLO)), "enabled": True}, response["headers"])
        self.assertEqual(event_list(messages)[-2:], [("download", False, None), ("download", True, "0 bytes")])
        self.assertTrue(response["rawRequest"].startswith("HEAD /hello.txt HTTP/1.1\n"))

    def test_a_closed_port_is_refused(self):
        refused = RefusedPort()
        self.addCleanup(refused.close)
        port = refused.port
        line, messages = self.send(spec(f"http://127.0.0.1:{port}/"), options())
        failure = err(line)
        self.assertEqual({k: v for k, v in failure.items() if k != "timing"}, {
            "phase": "connect", "code": "ECONNREFUSED", "message": f"Nothing is listening on 127.0.0.1:{port}",
            "host": "127.0.0.1", "port": port, "remoteAddr": f"127.0.0.1:{port}"})
        self.assertEqual(failure["timing"], {"dnsUs": None, "connectUs": None, "tlsUs": None, "sendUs": None,
                                             "ttfbUs": None, "downloadUs": None, "totalUs": failure["timing"]["totalUs"]})
        self.assertEqual(event_list(messages), [("connect", False, None)])


class Http2Test(NginxCase):
    """HTTP/2 through nginx, chosen by ALPN when the options offer it."""

    nginx_args = {"http2": True, "extra": "location = /drop { return 444; }"}

    @classmethod
    def add_files(cls, root):
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(bytes(range(256)) * (BIG_BYTES // 256))

    def url(self, path):
        return f"https://127.0.0.1:{self.nginx.https_port}{path}"

    def h2_options(self, **changes):
        return options(http2=True, caCertPath=self.pki.file("ca.pem"), **changes)

    def test_get_over_http2_strips_connection_headers(self):
        port = self.nginx.https_port
        request = spec(self.url("/hello.txt"), headers=[("Connection", "keep-alive"), ("X-Request-Id", "r2"),
                                                         ("Upgrade", "h2c"), ("Host", "elsewhere")])
        line, messages = self.send(request, self.h2_options())
        response = ok(line)["response"]
        self.assertEqual((response["status"], response["httpVersion"], response["alpn"], response["tlsVersion"]),
                         (200, "HTTP/2", "h2", "TLS 1.3"))
        self.assertEqual(response["bodyText"], HELLO)
        self.assertEqual(response["rawRequest"],
                         f"GET /hello.txt HTTP/2\nhost: 127.0.0.1:{port}\nx-request-id: r2\n"
                         "user-agent: halvero-tests\naccept: */*\n")
        self.assertTrue(response["rawResponseHead"].startswith("HTTP/2 200 OK\nserver: nginx/1.22.1\n"))
        self.assertEqual(event_list(messages), phases("connect", "tls", "send", "ttfb", "download", details={
            "connect": f"127.0.0.1:{port}", "tls": "TLS 1.3", "download": f"{len(HELLO)} bytes"}))

    def test_large_and_truncated_bodies(self):
        # 50 MiB through TLS in the sanitizer build takes seconds on a busy machine; the deadline
        # is not what this test is about.
        line, _ = self.send(spec(self.url("/big.bin")), self.h2_options(maxBodyBytes=2 * BIG_BYTES, timeoutMs=120000),
                            timeout=180)
        response = ok(line)["response"]
        self.assertEqual((response["sizeBytes"], response["decodedBytes"], response["truncated"]),
                         (BIG_BYTES, BIG_BYTES, False))
        self.assertEqual(base64.b64decode(response["bodyBase64"])[:512], bytes(range(256)) * 2)

        line, _ = self.send(spec(self.url("/big.bin")), self.h2_options(maxBodyBytes=100000))
        response = ok(line)["response"]
        self.assertEqual((response["decodedBytes"], response["truncated"]), (100000, True))
        self.assertGreaterEqual(response["sizeBytes"], 100000)
        self.assertLess(response["sizeBytes"], BIG_BYTES)

    def test_without_http2_the_same_server_speaks_http1(self):
        line, _ = self.send(spec(self.url("/hello.txt")), options(caCertPath=self.pki.file("ca.pem")))
        response = ok(line)["response"]
        self.assertEqual((response["httpVersion"], response["alpn"]), ("HTTP/1.1", "http/1.1"))

    def test_a_stream_the_server_drops(self):
        line, _ = self.send(spec(self.url("/drop")), self.h2_options())
        failure = err(line)
        # nginx answers 444 on HTTP/2 by resetting the stream.
        self.assertEqual((failure["phase"], failure["code"], failure["message"]),
                         ("ttfb", "EHTTP", "http2 error: stream reset by the server with PROTOCOL_ERROR"))


def reset(conn, _stop):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")


def silent(conn, stop):
    stop.wait(30)


def gzip_bomb(expanded_mib):
    block = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    data = b"".join(block.compress(zeros) for _ in range(expanded_mib)) + block.flush()
    return data


class WireCaseTest(SendCase):
    def serve(self, answer):
        server = WireServer(answer)
        self.addCleanup(server.close)
        return server

    def test_answers_of_odd_servers(self):
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"
        cases = [
            ("early hints are skipped",
             writes(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n", head + b"hello"),
             200, "hello", [("content-type", "text/plain"), ("content-length", "5")]),
            ("repeated names are grouped by first appearance",
             writes(b"HTTP/1.1 201 Made\r\nX-A: 1\r\nX-B: 2\r\nx-a: 3\r\nContent-Length: 0\r\n\r\n"),
             201, "", [("x-a", "1"), ("x-a", "3"), ("x-b", "2"), ("content-length", "0")]),
            ("an HTTP/1.0 answer ends with the connection",
             writes(b"HTTP/1.0 299 Whatever\r\nContent-Type: text/plain\r\n\r\nuntil close"),
             299, "until close", [("content-type", "text/plain")]),
        ]
        for label, answer, status, body, headers in cases:
            with self.subTest(label):
                server = self.serve(answer)
                line, _ = self.send(spec(server.url), options())
                response = ok(line)["response"]
                self.assertEqual((response["status"], response["bodyText"], response["headers"]),
                                 (status, body, header_list(headers)))
                self.assertEqual(response["httpVersion"], "HTTP/1.1")
                status_line = f"HTTP/1.1 {status} {response['statusText']}\n"
                self.assertEqual(response["rawResponseHead"],
                                 status_line + "".join(f"{n}: {v}\n" for n, v in headers))
        self.assertEqual(response["statusText"], "")

    def test_a_slow_body_is_read_to_its_end(self):
        server = self.serve(writes(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", b"ab", b"cd", b"ef", b"gh",
                                   b"ij", delay=0.06))
        line, messages = self.send(spec(server.url), options())
        response = ok(line)["response"]
        self.assertEqual((response["bodyText"], response["sizeBytes"]), ("abcdefghij", 10))
        # The server wrote the last part 5 x 60 ms after it read the request, which the send had
        # started before: the send's total holds that, however a busy machine splits it into phases.
        self.assertGreaterEqual(response["timing"]["totalUs"], 300000, response["timing"])
        self.assertEqual(event_list(messages)[-1], ("download", True, "10 bytes"))

    def test_failures_while_waiting_and_reading(self):
        cases = [
            # The deadline counts from the start of the send: long enough that a busy machine
            # has connected and sent by then, so it passes while waiting for the first byte.
            ("a silent server", silent, options(timeoutMs=3000),
             ("timeout", "ETIMEDOUT", "No response within 3 s while waiting for the first byte")),
            ("a reset", reset, options(),
             ("ttfb", "EHTTP", "connection error: Connection reset by peer")),
            ("a bad status line", writes(b"HTTP/1.1 abc OK\r\n\r\n"), options(),
             ("ttfb", "EPROTO", "invalid HTTP status-code parsed")),
            ("a body cut short", writes(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"), options(),
             ("download", "ECONNRESET", "connection closed before message completed")),
        ]
        for label, answer, send_options, expected in cases:
            with self.subTest(label):
                server = self.serve(answer)
                line, _ = self.send(spec(server.url), send_options)
                failure = err(line)
                self.assertEqual((failure["phase"], failure["code"], failure["message"]), expected)
                self.assertEqual(failure["remoteAddr"], f"127.0.0.1:{server.port}")

    def test_a_gzip_bomb_is_cut_at_the_body_limit(self):
        def serve_gzip(expanded_mib):
            bomb = gzip_bomb(expanded_mib)
            head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: gzip\r\n"
                    b"Content-Length: " + str(len(bomb)).encode() + b"\r\n\r\n")
            return self.serve(writes(head + bomb)), len(bomb)

        exact, exact_size = serve_gzip(1)
        bomb, bomb_size = serve_gzip(100)
        self.assertLess(bomb_size, 200 * 1024)
        with self.box.session() as tool:
            def send(server):
                call = tool.send("send_request", {"id": "b", "spec": spec(server.url), "variables": {},
                                                  "options": options(), "onProgress": "$channel"})
                return ok(tool.answer(call, timeout=60))["response"]

            # The same answer size without truncation first, so that what is measured next is
            # only what the bomb adds.
            first = send(exact)
            before = peak_rss_kib(tool.proc.pid)
            response = send(bomb)
            growth_mib = (peak_rss_kib(tool.proc.pid) - before) / 1024
            self.assertEqual(tool.finish(), 0, tool.stderr)
        self.assertEqual((first["truncated"], first["sizeBytes"], first["decodedBytes"]), (False, exact_size, 1048576))
        self.assertEqual((response["truncated"], response["sizeBytes"], response["decodedBytes"]),
                         (True, bomb_size, 1048576))
        self.assertEqual(response["bodyBase64"], base64.b64encode(bytes(1048576)).decode())
        # 100 MiB of output under a 1 MiB limit must not cost more than a few MiB on top.
        self.assertLess(growth_mib, 16, f"peak memory grew by {growth_mib:.0f} MiB")


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


if __name__ == "__main__":
    unittest.main()
