"""Authentication through send_request, checked by independent verifiers and real peers: AWS
signatures recomputed by botocore, OAuth 1 signatures checked by oauthlib's server side, HTTP
Digest against lighttpd's mod_auth with an htdigest file, WSSE and Digest answers recomputed
here. A recording socket server shows the exact requests that went out.
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import parse_qsl

from invoke import err, ok
from peers import WireServer, free_port, start, start_on_free_ports, stop_process, wait_held
from test_dispatcher import Sandbox

# The verifiers are Debian's packages; another Python first on PATH may hold other versions.
sys.path.insert(0, "/usr/lib/python3/dist-packages")
from botocore.auth import S3SigV4Auth, SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402
from oauthlib.oauth1 import RequestValidator  # noqa: E402
from oauthlib.oauth1.rfc5849.endpoints.base import BaseEndpoint  # noqa: E402

OK_ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"


def options(**changes):
    base = {"timeoutMs": 10000, "followRedirects": False, "maxRedirects": 10, "verifyTls": True,
            "http2": True, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
    base.update(changes)
    return base


def spec(url, auth=None, method="GET", headers=(), body=None):
    return {"method": method, "url": url, "body": body, "auth": auth,
            "headers": [{"name": n, "value": v, "enabled": True} for n, v in headers]}


def answer_always(data):
    def answer(conn, stop):
        conn.sendall(data)
    return answer


class Received:
    """One request as the server read it."""

    def __init__(self, head, body):
        lines = head.decode().split("\r\n")
        self.method, self.target, _ = lines[0].split(" ")
        self.headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        self.body = body

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        assert len(values) == 1, (name, self.headers)
        return values[0]

    def names(self):
        """Header names in order, in lower case (the engine writes its own letter case)."""
        return [n.lower() for n, _ in self.headers]


class AuthCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)

    def server(self, answer=answer_always(OK_ANSWER)):
        server = WireServer(answer)
        self.addCleanup(server.close)
        return server

    def send(self, request, send_options=None):
        """Sends one request; returns (answer line, progress events)."""
        with self.box.session() as tool:
            call = tool.send("send_request", {"id": "a", "spec": request, "variables": {},
                                              "options": send_options or options(), "onProgress": "$channel"})
            line = tool.answer(call, timeout=60)
            messages = tool.messages(call, "onProgress")
            self.assertEqual(tool.finish(), 0, tool.stderr)
        return line, messages

    def received(self, server):
        return [Received(head, body) for head, body in server.received]


class AddedHeaders(AuthCase):
    def test_each_kind_adds_its_headers_in_order(self):
        server = self.server()
        base = f"http://127.0.0.1:{server.port}"
        cases = [
            (None, "/p?x=1", ["host", "x-mine", "user-agent", "accept"]),
            ({"kind": "none", "params": {"key": "k"}}, "/p?x=1", ["host", "x-mine", "user-agent", "accept"]),
            ({"kind": "inherit", "params": {}}, "/p?x=1", ["host", "x-mine", "user-agent", "accept"]),
            ({"kind": "apikey", "params": {"key": "X-Api-Key", "value": " v "}}, "/p?x=1",
             ["host", "x-mine", "x-api-key", "user-agent", "accept"]),
            ({"kind": "apikey", "params": {"key": "api key", "value": "a/b c", "in": "query"}},
             "/p?x=1&api%20key=a%2Fb%20c", ["host", "x-mine", "user-agent", "accept"]),
            ({"kind": "wsse", "params": {"username": "bob", "password": "pw"}}, "/p?x=1",
             ["host", "x-mine", "x-wsse", "authorization", "user-agent", "accept"]),
            ({"kind": "oauth1", "params": {"consumer_key": "ck"}}, "/p?x=1",
             ["host", "x-mine", "authorization", "user-agent", "accept"]),
            ({"kind": "aws", "params": {"access_key": "AK", "secret_key": "SK", "service": "s3",
                                        "session_token": "ST"}}, "/p?x=1",
             ["host", "x-mine", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token", "authorization",
              "user-agent", "accept"]),
        ]
        for auth, target, names in cases:
            with self.subTest(auth=auth):
                before = len(server.received)
                line, _ = self.send(spec(base + "/p?x=1", auth, headers=[("X-Mine", "1"),
                                                                         ("authorization", "stale")]))
                self.assertEqual(ok(line)["response"]["status"], 200)
                [got] = self.received(server)[before:]
                self.assertEqual(got.target, target)
                expected = names if auth and auth["kind"] in ("wsse", "oauth1", "aws") else \
                    names[:2] + ["authorization"] + names[2:]
                self.assertEqual(got.names(), expected)
                if auth and auth["kind"] == "apikey" and target == "/p?x=1":
                    self.assertEqual(got.header("X-Api-Key"), "v")
                if expected.count("authorization") and auth and auth["kind"] in ("none", "inherit", "apikey"):
                    self.assertEqual(got.header("Authorization"), "stale")

    def test_wsse_digest_recomputed(self):
        server = self.server()
        line, _ = self.send(spec(f"http://127.0.0.1:{server.port}/w",
                                 {"kind": "wsse", "params": {"username": "bob", "password": "s3cret"}}))
        ok(line)
        [got] = self.received(server)
        self.assertEqual(got.header("Authorization"), 'WSSE profile="UsernameToken"')
        match = re.fullmatch(r'UsernameToken Username="bob", PasswordDigest="([^"]+)", Nonce="([^"]+)", '
                             r'Created="(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"', got.header("X-WSSE"))
        self.assertIsNotNone(match, got.header("X-WSSE"))
        digest, nonce, created = match.groups()
        nonce_text = base64.b64decode(nonce)
        self.assertRegex(nonce_text.decode(), r"^[A-Za-z0-9]{16}$")
        expected = base64.b64encode(hashlib.sha1(nonce_text + created.encode() + b"s3cret").digest()).decode()
        self.assertEqual(digest, expected)


class Refusals(AuthCase):
    KNOWN = "(use apikey, digest, oauth2, aws, oauth1, wsse, inherit, none)"

    def test_every_refusal_sends_nothing(self):
        server = self.server()
        url = f"http://127.0.0.1:{server.port}/r"
        cases = [
            ({"kind": "basic", "params": {}}, f'Unknown auth type "basic" {self.KNOWN}'),
            ({"kind": "Inherit", "params": {}}, f'Unknown auth type "Inherit" {self.KNOWN}'),
            ({"kind": "NTLM", "params": {}}, f'Unknown auth type "NTLM" {self.KNOWN}'),
            ({"kind": "ntlm", "params": {}}, "NTLM isn't supported: it needs one connection kept open across "
                                             "three requests, which Halvero's engine doesn't do yet"),
            ({"kind": "apikey", "params": {"key": " "}}, "API key auth needs key"),
            ({"kind": "apikey", "params": {"key": "k", "in": "cookie"}},
             "API key auth: in= must be header or query, not cookie"),
            ({"kind": "aws", "params": {"access_key": "a", "service": "s3"}}, "AWS auth needs secret_key"),
            ({"kind": "oauth1", "params": {}}, "OAuth 1 auth needs consumer_key"),
            ({"kind": "oauth1", "params": {"consumer_key": "k", "signature_method": "hmac-sha1"}},
             "OAuth 1: signature method hmac-sha1 isn't supported (HMAC-SHA1, HMAC-SHA256, PLAINTEXT)"),
            ({"kind": "wsse", "params": {}}, "WSSE auth needs username"),
        ]
        for auth, message in cases:
            with self.subTest(auth=auth):
                line, events = self.send(spec(url, auth))
                error = err(line)
                self.assertEqual((error["phase"], error["code"], error["message"]), ("invalid", "EAUTH", message))
                self.assertEqual((error["host"], error["port"], error["remoteAddr"]), (None, None, None))
                self.assertEqual(events, [])
        self.assertEqual(server.received, [])

    def test_bad_digest_challenge_ends_after_one_send(self):
        server = self.server(answer_always(
            b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm="r"\r\n'
            b"Content-Length: 0\r\nConnection: close\r\n\r\n"))
        line, _ = self.send(spec(f"http://127.0.0.1:{server.port}/d", {"kind": "digest", "params": {}}))
        self.assertEqual(err(line)["message"], "The Digest challenge has no nonce")
        self.assertEqual(err(line)["code"], "EAUTH")
        self.assertEqual(len(server.received), 1)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class DigestRetry(AuthCase):
    def test_a_401_with_a_digest_challenge_is_answered_once(self):
        challenge = (b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="b"\r\n'
                     b'WWW-Authenticate: Digest realm="r \\"q\\"", nonce="n1", qop="auth-int,auth", opaque="op"\r\n'
                     b"Content-Length: 0\r\nConnection: close\r\n\r\n")

        def answer(conn, stop):
            conn.sendall(challenge if len(server.received) == 1 else OK_ANSWER)

        server = self.server(answer)
        url = f"http://127.0.0.1:{server.port}/dir/x?b=1&a=%20"
        line, events = self.send(spec(url, {"kind": "digest", "params": {"username": "u", "password": "p w"}},
                                      method="post", body="data"))
        self.assertEqual(ok(line)["response"]["status"], 200)
        first, second = self.received(server)
        self.assertNotIn("Authorization", first.names())
        value = second.header("Authorization")
        cnonce = re.search(r'cnonce="([A-Za-z0-9]{16})"', value).group(1)
        uri = "/dir/x?b=1&a=%20"
        ha1 = md5('u:r "q":p w')
        response = md5(f"{ha1}:n1:00000001:{cnonce}:auth:{md5('POST:' + uri)}")
        self.assertEqual(value, f'Digest username="u", realm="r \\"q\\"", nonce="n1", uri="{uri}", algorithm=MD5, '
                                f'response="{response}", qop=auth, nc=00000001, cnonce="{cnonce}", opaque="op"')
        # Both sends report their phases on the same channel.
        self.assertEqual([e["phase"] for e in events if e["phase"] == "connect" and e["done"]], ["connect"] * 2)

    def test_without_a_401_or_a_digest_challenge_one_send(self):
        cases = [
            b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="b"\r\nContent-Length: 0\r\n'
            b"Connection: close\r\n\r\n",
            b'HTTP/1.1 200 OK\r\nWWW-Authenticate: Digest realm="r", nonce="n"\r\nContent-Length: 0\r\n'
            b"Connection: close\r\n\r\n",
        ]
        for data in cases:
            with self.subTest(data=data):
                server = self.server(answer_always(data))
                line, _ = self.send(spec(f"http://127.0.0.1:{server.port}/", {"kind": "digest", "params": {}}))
                self.assertIn(ok(line)["response"]["status"], (200, 401))
                self.assertEqual(len(server.received), 1)


class Lighttpd:
    """lighttpd with mod_auth over an htdigest file made by htdigest, in a scratch folder."""

    def __init__(self, realm, user, password):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-lighttpd-")
        folder = self._dir.name
        os.makedirs(os.path.join(folder, "www"))
        with open(os.path.join(folder, "www", "secret.txt"), "w") as f:
            f.write("the secret\n")
        users = os.path.join(folder, "users")
        # htdigest asks for the password on the terminal, or on standard input without one.
        subprocess.run(["htdigest", "-c", users, realm, user], input=f"{password}\n{password}\n".encode(),
                       check=True, capture_output=True, start_new_session=True)
        self.access_log = os.path.join(folder, "access.log")
        self._users = users
        try:
            start_on_free_ports(lambda: self._start(folder, realm))
        except BaseException:
            self._dir.cleanup()
            raise

    def _start(self, folder, realm):
        self.port = free_port()
        config = os.path.join(folder, "lighttpd.conf")
        with open(config, "w") as f:
            f.write(f'''
server.modules = ("mod_auth", "mod_authn_file", "mod_accesslog")
mimetype.assign = (".txt" => "text/plain")
server.document-root = "{folder}/www"
server.bind = "127.0.0.1"
server.port = {self.port}
accesslog.filename = "{self.access_log}"
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "{self._users}"
auth.require = ("/" => ("method" => "digest", "algorithm" => "MD5", "realm" => "{realm}",
                        "require" => "valid-user"))
''')
        output = os.path.join(folder, "output.log")
        with open(output, "wb") as log:
            self.proc = start(["lighttpd", "-D", "-f", config], stdout=log, stderr=subprocess.STDOUT)

        def printed():
            with open(output, errors="replace") as f:
                return f.read()

        try:
            wait_held(self.proc, [self.port], "lighttpd", printed)
        except BaseException:
            stop_process(self.proc)
            raise

    def stop(self):
        """Stops the server (which writes out its buffered access log) and returns the status of
        each request it logged, in order."""
        if self.proc.poll() is None:
            stop_process(self.proc)
        with open(self.access_log) as f:
            return [int(re.search(r'" (\d{3}) ', line).group(1)) for line in f if line.strip()]

    def cleanup(self):
        stop_process(self.proc)
        self._dir.cleanup()


class DigestServer(AuthCase):
    def test_lighttpd_accepts_the_answer(self):
        server = Lighttpd("halvero", "alice", "wonder land")
        self.addCleanup(server.cleanup)
        url = f"http://127.0.0.1:{server.port}/secret.txt?x=1"
        line, _ = self.send(spec(url, {"kind": "digest", "params": {"username": "alice", "password": "wonder land"}}))
        response = ok(line)["response"]
        self.assertEqual((response["status"], response["bodyText"]), (200, "the secret\n"))
        self.assertIn("qop=auth,", response["rawRequest"])

        line, _ = self.send(spec(url, {"kind": "digest", "params": {"username": "alice", "password": "wrong"}}))
        self.assertEqual(ok(line)["response"]["status"], 401)
        self.assertEqual(server.stop(), [401, 200, 401, 401])


AWS = {"access_key": "AKIDEXAMPLE", "secret_key": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "region": "eu-west-3"}


def botocore_signature(got, port, service, region):
    """The signature botocore computes for the request as received, over the headers it names."""
    auth_value = got.header("Authorization")
    signed = re.search(r"SignedHeaders=([^,]+),", auth_value).group(1).split(";")
    # botocore builds the canonical query from the decoded parameters, as AWS does.
    path, _, query = got.target.partition("?")
    params = parse_qsl(query, keep_blank_values=True)
    request = AWSRequest(method=got.method, url=f"http://127.0.0.1:{port}{path}", data=got.body, params=params)
    for name, value in got.headers:
        if name.lower() in signed:
            request.headers[name] = value  # a repeated name adds a second value
    request.context["timestamp"] = got.header("x-amz-date")
    token = dict((n.lower(), v) for n, v in got.headers).get("x-amz-security-token")
    credentials = Credentials(AWS["access_key"], AWS["secret_key"], token)
    signer = (S3SigV4Auth if service == "s3" else SigV4Auth)(credentials, service, region)
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request), auth_value


class AwsSignature(AuthCase):
    def test_botocore_computes_the_same_signature(self):
        server = self.server()
        base = f"http://127.0.0.1:{server.port}"
        cases = [
            ("execute-api", "GET", "/stage/a b/c%2Fd/~x+y/", "b=2&a=1&a=0&q=x%20y&flag&plus=a+b", [], None, None),
            ("execute-api", "POST", "/p//q/./r/../%41", "z=%2F%3D&Z=1", [("X-Test", "  two   words "),
                                                                         ("x-test", "b")], "{}", None),
            ("s3", "PUT", "/bucket/key%20with%20space.txt", "uploads&partNumber=2", [("Content-Type", "text/plain")],
             "file body", "SESSION/TOKEN"),
            ("s3", "GET", "/bucket/", None, [("Host", "bucket.s3.example")], None, None),
            ("sts", "GET", "/", "Action=GetCallerIdentity&Version=2011-06-15", [("Host", "sts.example:8443")],
             None, None),
        ]
        for service, method, path, query, headers, body, token in cases:
            with self.subTest(service=service, path=path, headers=headers):
                params = dict(AWS, service=service)
                if token:
                    params["session_token"] = token
                url = base + path + (f"?{query}" if query is not None else "")
                before = len(server.received)
                line, _ = self.send(spec(url, {"kind": "aws", "params": params}, method=method, headers=headers,
                                         body=body))
                self.assertEqual(ok(line)["response"]["status"], 200)
                [got] = self.received(server)[before:]
                expected, auth_value = botocore_signature(got, server.port, service, AWS["region"])
                self.assertTrue(auth_value.startswith(
                    f"AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/{got.header('x-amz-date')[:8]}/eu-west-3/{service}/"
                    "aws4_request, SignedHeaders="), auth_value)
                self.assertIn("host", re.search(r"SignedHeaders=([^,]+),", auth_value).group(1).split(";"))
                self.assertEqual(auth_value.rsplit("Signature=", 1)[1], expected)
                if service == "s3":
                    self.assertEqual(got.header("x-amz-content-sha256"),
                                     hashlib.sha256((body or "").encode()).hexdigest())
                if headers and headers[0][0] == "Host":
                    self.assertEqual(got.header("Host"), headers[0][1])


    def test_a_file_body_is_hashed_as_sent(self):
        server = self.server()
        self.box.write("upload.bin", "bytes from the file\n")
        with self.box.session() as tool:
            call = tool.send("send_request", {
                "id": "f", "variables": {}, "options": options(), "onProgress": "$channel", "baseDir": self.box.path,
                "spec": spec(f"http://127.0.0.1:{server.port}/bucket/upload.bin",
                             {"kind": "aws", "params": dict(AWS, service="s3")}, method="PUT",
                             body="< ./upload.bin")})
            self.assertEqual(ok(tool.answer(call, timeout=60))["response"]["status"], 200)
            self.assertEqual(tool.finish(), 0, tool.stderr)
        [got] = self.received(server)
        self.assertEqual(got.body, b"bytes from the file\n")
        self.assertEqual(got.header("x-amz-content-sha256"), hashlib.sha256(got.body).hexdigest())
        expected, auth_value = botocore_signature(got, server.port, "s3", AWS["region"])
        self.assertEqual(auth_value.rsplit("Signature=", 1)[1], expected)


class OAuth1Validator(RequestValidator):
    def get_client_secret(self, client_key, request):
        return "consumer secret"

    def get_access_token_secret(self, client_key, token, request):
        return "token&secret"


class OAuth1Signature(AuthCase):
    def test_oauthlib_accepts_the_signature(self):
        server = self.server()
        base = f"http://127.0.0.1:{server.port}"
        form = [("Content-Type", "application/x-www-form-urlencoded; charset=utf-8")]
        cases = [
            ("HMAC-SHA1", "GET", "/r?b=2&a=x+y&a=1&empty=&flag", [], None),
            ("HMAC-SHA1", "POST", "/form?a=2", form, "a=1&name=J%C3%BCrgen+M&a=0"),
            ("HMAC-SHA256", "post", "/Path%20x/", form, "z=1"),
            ("HMAC-SHA1", "POST", "/multipart", [("Content-Type", "multipart/form-data; boundary=x")], "a=1"),
            ("PLAINTEXT", "GET", "/plain", [], None),
        ]
        endpoint = BaseEndpoint(OAuth1Validator())
        for method_name, method, target, headers, body in cases:
            with self.subTest(method_name=method_name, target=target):
                params = {"consumer_key": "key with space", "consumer_secret": "consumer secret",
                          "token": "tok", "token_secret": "token&secret", "signature_method": method_name,
                          "realm": "Photos"}
                before = len(server.received)
                line, _ = self.send(spec(base + target, {"kind": "oauth1", "params": params}, method=method,
                                         headers=headers, body=body))
                self.assertEqual(ok(line)["response"]["status"], 200)
                [got] = self.received(server)[before:]
                self.assertTrue(got.header("Authorization").startswith('OAuth realm="Photos", '
                                                                       'oauth_consumer_key="key%20with%20space"'))
                request = endpoint._create_request(base + got.target, got.method, got.body.decode(),
                                                   dict(got.headers))
                self.assertEqual(request.signature_method, method_name)
                self.assertTrue(endpoint._check_signature(request), got.header("Authorization"))
                # A changed body no longer verifies, so the form pairs are part of what is signed.
                if body and "urlencoded" in headers[0][1]:
                    tampered = endpoint._create_request(base + got.target, got.method, got.body.decode() + "&x=1",
                                                        dict(got.headers))
                    self.assertFalse(endpoint._check_signature(tampered))


if __name__ == "__main__":
    unittest.main()
