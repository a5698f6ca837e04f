"""Secrets through halvero-invoke: the keychain commands and keychain references against a real
gnome-keyring on a private D-Bus session bus, client-certificate passphrases from the keychain
against nginx asking for a client certificate, Vault and the AWS, Azure and Google endpoints
as python3 stubs (the cloud ones behind a recording CONNECT proxy, with a certificate from the
test CA), and fake `op`, `az` and `gcloud` tools on a test PATH.
"""

import base64
import json
import os
import re
import select
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from invoke import Session, err, ok
from peers import START_TIMEOUT, Nginx, Pki, start, stop_process
from test_dispatcher import Sandbox
from test_prepare import EchoServer

# The verifier is Debian's package; another Python first on PATH may not have it.
sys.path.insert(0, "/usr/lib/python3/dist-packages")
from botocore.auth import SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

MASK = "********"
# A secret with a space, a double quote and a non-ASCII character: the URL serialiser writes it
# percent-encoded, so masking must find that form too.
AWKWARD = 'pa ss"w\u00f6rd'
AWS_KEYS = {"AWS_ACCESS_KEY_ID": "AKIDHALVEROTEST", "AWS_SECRET_ACCESS_KEY": "test/secret+key"}
CLOUD_NAMES = ("secretsmanager.eu-west-1.amazonaws.com", "*.vault.azure.net", "secretmanager.googleapis.com")


def options(**changes):
    base = {"timeoutMs": 10000, "followRedirects": True, "maxRedirects": 10, "verifyTls": True,
            "http2": True, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}
    base.update(changes)
    return base


def spec(url, headers=(), body=None, method="GET"):
    return {"method": method, "url": url, "body": body,
            "headers": [{"name": n, "value": v, "enabled": True} for n, v in headers]}


def written_forms(secret):
    """The secret as written and the percent-encoded forms a URL may hold it in."""
    return {secret, urllib.parse.quote(secret, safe=""), urllib.parse.quote(secret, safe="/:@'"),
            urllib.parse.quote_plus(secret)}


# --- the keychain: a private session bus, with or without gnome-keyring ----------------------

class SessionBus:
    """dbus-daemon with no service folders, so nothing is started on demand. With `keyring`,
    gnome-keyring serves the Secret Service on it, unlocked with a password."""

    def __init__(self, keyring=True):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-bus-")
        self.path = self._dir.name
        self.home = os.path.join(self.path, "home")
        os.mkdir(self.home)
        conf = os.path.join(self.path, "session.conf")
        with open(conf, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={self.path}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        self.daemon = start(["dbus-daemon", "--config-file", conf, "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.keyring = None
        try:
            self.address = self._read_address()
            self.env = {"PATH": os.environ["PATH"], "HOME": self.home, "DBUS_SESSION_BUS_ADDRESS": self.address,
                        "XDG_RUNTIME_DIR": self.path}
            if keyring:
                self.keyring = start(
                    ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
                self.keyring.stdin.write(b"test-keyring-password")
                self.keyring.stdin.close()
                self._wait_for_default_keyring()
        except BaseException:
            self.stop()
            raise

    def _read_address(self):
        ready, _, _ = select.select([self.daemon.stdout], [], [], START_TIMEOUT)
        address = self.daemon.stdout.readline().decode().strip() if ready else ""
        if not address:
            raise RuntimeError(f"dbus-daemon printed no address within {START_TIMEOUT} s "
                               f"(exit status {self.daemon.poll()})")
        return address

    def _dbus(self, *args):
        return subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=self.env,
                              capture_output=True, text=True, timeout=START_TIMEOUT)

    def _wait_for_default_keyring(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.keyring.poll() is not None:
                raise RuntimeError(f"gnome-keyring-daemon exited with status {self.keyring.returncode}")
            found = self._dbus("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service.ReadAlias", "string:default")
            if found.returncode == 0 and "/collection/" in found.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError(f"gnome-keyring did not open its default keyring within {START_TIMEOUT} s")

    def lock(self):
        self._dbus("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                   "array:objpath:/org/freedesktop/secrets/collection/login")

    def lookup(self, account):
        """What another Secret Service client reads under the service and account."""
        found = subprocess.run(["secret-tool", "lookup", "service", "Halvero", "account", account], env=self.env,
                               capture_output=True, timeout=START_TIMEOUT)
        return found.stdout.decode() if found.returncode == 0 else None

    def stop(self):
        if self.keyring is not None:
            stop_process(self.keyring)
        stop_process(self.daemon)
        self.daemon.stdout.close()
        self._dir.cleanup()


# --- the cloud: an HTTPS stub for the three providers' hosts, reached through a proxy ---------

class CloudHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self._answer(b"")

    def do_POST(self):
        self._answer(self.rfile.read(int(self.headers.get("Content-Length") or 0)))

    def _answer(self, body):
        got = {"method": self.command, "target": self.path, "host": self.headers["Host"],
               "headers": list(self.headers.items()), "body": body.decode()}
        self.server.received.append(got)
        status, payload = self.server.route(got)
        data = payload.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class CloudStub:
    """One TLS server that stands for every cloud host; `route(received)` gives (status, body)."""

    def __init__(self, pki, route):
        pki.issue("cloud", "/CN=cloud", "subjectAltName=" + ",".join("DNS:" + n for n in CLOUD_NAMES))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki.file("cloud.pem"), pki.file("cloud.key"))
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), CloudHandler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.received = []
        self.httpd.route = route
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


class TunnelProxy:
    """An HTTP proxy that records each CONNECT authority and tunnels every one to `port`."""

    def __init__(self, port):
        self.target = port
        self.authorities = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            self.authorities.append(head.split(b" ")[1].decode())
            with socket.create_connection(("127.0.0.1", self.target)) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                back = threading.Thread(target=self._pump, args=(upstream, client), daemon=True)
                back.start()
                self._pump(client, upstream)
                back.join(10)

    @staticmethod
    def _pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.server.close()
        self.thread.join(5)


def aws_signature_holds(got):
    """Whether botocore computes the signature the request carries, over the headers it names."""
    headers = dict((n.lower(), v) for n, v in got["headers"])
    authorization = headers["authorization"]
    signed = re.search(r"SignedHeaders=([^,]+),", authorization).group(1).split(";")
    request = AWSRequest(method=got["method"], url=f"https://{got['host']}{got['target']}", data=got["body"])
    for name in signed:
        request.headers[name] = headers[name]
    request.context["timestamp"] = headers["x-amz-date"]
    signer = SigV4Auth(Credentials(AWS_KEYS["AWS_ACCESS_KEY_ID"], AWS_KEYS["AWS_SECRET_ACCESS_KEY"],
                                   headers.get("x-amz-security-token")), "secretsmanager", "eu-west-1")
    expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
    return authorization.endswith("Signature=" + expected)


def cloud_route(got):
    host, target = got["host"], got["target"]
    headers = dict((n.lower(), v) for n, v in got["headers"])
    if host == "secretsmanager.eu-west-1.amazonaws.com":
        if not aws_signature_holds(got):
            return 403, json.dumps({"message": "The request signature we calculated does not match"})
        secret_id = json.loads(got["body"])["SecretId"]
        if secret_id == "denied":
            return 400, json.dumps({"__type": "AccessDeniedException", "Message": "Access denied"})
        return 200, json.dumps({"Name": secret_id, "SecretString": json.dumps({"password": "aws-" + secret_id})})
    if host == "kv.vault.azure.net":
        if headers.get("authorization") != "Bearer az-token" or target != "/secrets/db/?api-version=7.4":
            return 401, "{}"
        return 200, json.dumps({"value": "azure-secret", "id": "https://kv.vault.azure.net/secrets/db/1"})
    if host == "secretmanager.googleapis.com":
        if headers.get("authorization") != "Bearer gcloud-token":
            return 401, "{}"
        if target == "/v1/projects/proj/secrets/db/versions/latest:access":
            return 200, json.dumps({"payload": {"data": base64.b64encode("gcp-secret".encode()).decode()}})
        return 404, json.dumps({"error": {"code": 404}})
    return 404, "{}"


class VaultHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.received.append((self.path, self.headers.get("X-Vault-Token")))
        if self.headers.get("X-Vault-Token") != "vault-token":
            status, body = 403, {"errors": ["permission denied"]}
        elif self.path == "/v1/secret/data/app":
            status, body = 200, {"data": {"data": {"password": "vault-secret", "port": 5432}}}
        else:
            status, body = 404, {"errors": []}
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


# --- fake command-line tools ------------------------------------------------------------------

def write_tool(folder, name, script):
    """A shell script named `name` that first appends its arguments to `name`.log."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{path}.log"\n{script}')
    os.chmod(path, stat.S_IRWXU)
    return path


def tool_runs(folder, name):
    try:
        with open(os.path.join(folder, name + ".log")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class SecretsCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        self.bin = self.box.mkdir("bin")

    def run_calls(self, calls, extra_env=None, env=None):
        """Runs the calls in one tool process, in order; returns their answer lines and the
        progress events of each call."""
        session = self.box.session(extra_env=extra_env) if env is None else Session(env=env)
        with session as tool:
            lines, events = [], []
            for cmd, args in calls:
                call = tool.send(cmd, args)
                lines.append(tool.answer(call, timeout=60))
                events.append(tool.messages(call, "onProgress"))
            self.assertEqual(tool.finish(), 0, tool.stderr)
        return lines, events

    def send_args(self, request, variables, send_options=None, call_id="s"):
        return ("send_request", {"id": call_id, "spec": request, "variables": variables,
                                 "options": send_options or options(), "onProgress": "$channel"})

    def tools_env(self, **more):
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"]}
        env.update(more)
        return env


class KeychainCommands(SecretsCase):
    def setUp(self):
        super().setUp()
        self.bus = SessionBus()
        self.addCleanup(self.bus.stop)
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.address}

    def test_secrets_are_set_replaced_and_deleted(self):
        calls = [
            ("secret_exists", {"name": "team/api"}),
            ("secret_set", {"name": "team/api", "value": "first"}),
            ("secret_set", {"name": "team/api", "value": "second value"}),
            ("secret_exists", {"name": "team/api"}),
            ("secret_set", {"name": "gone", "value": "x"}),
            ("secret_delete", {"name": "gone"}),
            ("secret_exists", {"name": "gone"}),
            ("secret_delete", {"name": "never-stored"}),
            ("cert_passphrase_set", {"host": " Api.Example:8443", "passphrase": "p12 pass"}),
            ("cert_passphrase_set", {"host": "other.example", "passphrase": "x"}),
            ("cert_passphrase_set", {"host": "other.example", "passphrase": ""}),
            ("cert_passphrase_set", {"host": "never.example", "passphrase": ""}),
            ("secret_set", {"name": "bad\u0000name", "value": "x"}),
        ]
        lines, _ = self.run_calls(calls, self.env)
        self.assertEqual([line.get("ok", line.get("err")) for line in lines],
                         [False, None, None, True, None, None, False, None, None, None, None, None,
                          "Keychain entry names must be UTF-8 text without NUL characters"])
        # Other Secret Service clients see the same entries.
        self.assertEqual(self.bus.lookup("team/api"), "second value")
        self.assertEqual(self.bus.lookup("client-cert: Api.Example:8443"), "p12 pass")
        self.assertIsNone(self.bus.lookup("client-cert:other.example"))
        self.assertIsNone(self.bus.lookup("gone"))

    def test_locked_keychain(self):
        self.run_calls([("secret_set", {"name": "api", "value": "v"})], self.env)
        self.bus.lock()
        lines, _ = self.run_calls([
            ("secret_exists", {"name": "api"}),
            ("secret_set", {"name": "api", "value": "w"}),
            ("secret_delete", {"name": "api"}),
            self.send_args(spec("http://127.0.0.1:9/"), {"token": "secret://keychain/api"}),
        ], self.env)
        self.assertEqual(ok(lines[0]), False)
        self.assertEqual(err(lines[1]), "The desktop keychain is locked")
        self.assertEqual(err(lines[2]), "The desktop keychain is locked")
        self.assertEqual(err(lines[3])["message"], "{{token}}: The keychain refused: The desktop keychain is locked")


class KeychainUnavailable(SecretsCase):
    def check_unavailable(self, env, reason):
        calls = [
            ("secret_set", {"name": "api", "value": "v"}),
            ("secret_delete", {"name": "api"}),
            ("secret_exists", {"name": "api"}),
            self.send_args(spec("http://127.0.0.1:9/"), {"token": "secret://keychain/api"}),
        ]
        lines, events = self.run_calls(calls, env=env)
        text = "The desktop keychain is unavailable: " + reason
        self.assertEqual([err(lines[0]), err(lines[1]), ok(lines[2])], [text, text, False])
        refusal = err(lines[3])
        self.assertEqual((refusal["phase"], refusal["code"], refusal["message"]),
                         ("invalid", "ESECRET", "{{token}}: The keychain refused: " + text))
        self.assertEqual(events[3], [])

    def test_no_dbus_at_all(self):
        env = {k: v for k, v in self.box.env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.box.mkdir("runtime")
        self.check_unavailable(env, "there is no D-Bus session bus")

    def test_bus_without_a_secret_service(self):
        bus = SessionBus(keyring=False)
        self.addCleanup(bus.stop)
        env = dict(self.box.env, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.check_unavailable(env, "no Secret Service (such as GNOME Keyring) runs on the session bus")


class KeychainReferences(SecretsCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.echo.stop()

    def setUp(self):
        super().setUp()
        self.bus = SessionBus()
        self.addCleanup(self.bus.stop)
        self.echo.received.clear()

    def test_secret_reaches_the_wire_and_is_masked_in_every_form_shown(self):
        url = f"http://127.0.0.1:{self.echo.port}/items/{{{{token}}}}?key={{{{token}}}}"
        request = spec(url, headers=[("X-Token", "{{token}}"), ("Authorization", "Basic ann {{token}}")],
                       body="token={{token}}", method="POST")
        variables = {"token": "  secret://keychain/team api ", "plain": "visible"}
        lines, events = self.run_calls([
            ("secret_set", {"name": "team api", "value": AWKWARD}),
            self.send_args(request, variables),
        ], {"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        answer = ok(lines[1])

        received = self.echo.received[-1]
        quoted = urllib.parse.quote(AWKWARD, safe="")
        self.assertEqual(received["target"], f"/items/{quoted}?key={quoted}")
        # http.server reads header bytes as Latin-1.
        self.assertIn(["x-token", AWKWARD.encode().decode("latin-1")], received["headers"])
        self.assertIn(["authorization", "Basic " + base64.b64encode(f"ann:{AWKWARD}".encode()).decode()],
                      received["headers"])
        self.assertEqual(received["body"], "token=" + AWKWARD)

        response, resolved = answer["response"], answer["resolved"]
        self.assertEqual(resolved["url"], f"http://127.0.0.1:{self.echo.port}/items/{MASK}?key={MASK}")
        self.assertEqual(response["finalUrl"], resolved["url"])
        self.assertEqual([(h["name"], h["value"]) for h in resolved["headers"]],
                         [("X-Token", MASK), ("Authorization", "Basic " + MASK)])
        self.assertEqual(resolved["body"], "token=" + MASK)
        self.assertTrue(response["rawRequest"].startswith(f"POST /items/{MASK}?key={MASK} HTTP/1.1\n"),
                        response["rawRequest"])
        shown = [resolved["url"], resolved["body"], response["rawRequest"], response["finalUrl"]]
        shown += [h["value"] for h in resolved["headers"]] + [json.dumps(e, ensure_ascii=False) for e in events[1]]
        for form in written_forms(AWKWARD) | {base64.b64encode(f"ann:{AWKWARD}".encode()).decode()}:
            for text in shown:
                self.assertNotIn(form, text)
        self.assertTrue(events[1], "the send reports its phases")
        # What the server answered is shown as it came.
        self.assertIn(quoted, response["bodyText"])

    def test_missing_entry(self):
        lines, _ = self.run_calls([self.send_args(spec("http://127.0.0.1:9/"), {"dbPassword": "secret://keychain/db"})],
                                  {"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        self.assertEqual(err(lines[0])["message"], '{{dbPassword}}: The keychain has no Halvero secret named "db". '
                                                   "Set it in the environment editor.")


class CertificatePassphrases(SecretsCase):
    def test_pkcs12_passphrase_comes_from_the_keychain(self):
        bus = SessionBus()
        self.addCleanup(bus.stop)
        with Pki() as pki:
            p12 = pki.file("client.p12")
            subprocess.run(["openssl", "pkcs12", "-export", "-in", pki.file("client.pem"), "-inkey",
                            pki.file("client.key"), "-out", p12, "-passout", "pass:p12 secret"], check=True)
            with Nginx(self.box.path, pki) as nginx:
                url = f"https://127.0.0.1:{nginx.mtls_port}/"
                certs = [{"host": "127.0.0.1", "pfx": " " + p12 + " "}]
                send_options = options(caCertPath=pki.file("ca.pem"), clientCerts=certs)
                lines, _ = self.run_calls([
                    ("cert_passphrase_set", {"host": "127.0.0.1", "passphrase": "p12 secret"}),
                    self.send_args(spec(url), {}, send_options, "with"),
                    ("cert_passphrase_set", {"host": "127.0.0.1", "passphrase": ""}),
                    self.send_args(spec(url), {}, send_options, "without"),
                ], {"DBUS_SESSION_BUS_ADDRESS": bus.address})
        response = ok(lines[1])["response"]
        self.assertEqual((response["status"], response["bodyText"]), (200, "hello CN=halvero-client\n"))
        failure = err(lines[3])
        self.assertIn(f"Couldn't open {p12} (wrong passphrase?)", failure["message"])


class ToolProviders(SecretsCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.echo.stop()

    def test_op_runs_once_per_minute_across_sends(self):
        write_tool(self.bin, "op", 'printf "op-secret\\r\\n"\n')
        request = spec(f"http://127.0.0.1:{self.echo.port}/", headers=[("X-Op", "{{a}}|{{b}}")])
        variables = {"a": "secret://op/Private/My Login/password", "b": "secret://op/Private/My Login/password"}
        lines, _ = self.run_calls([self.send_args(request, variables, call_id="1"),
                                   self.send_args(request, variables, call_id="2")], self.tools_env())
        for line in lines:
            self.assertEqual(ok(line)["resolved"]["headers"][0]["value"], f"{MASK}|{MASK}")
        self.assertEqual([dict(r["headers"])["x-op"] for r in self.echo.received[-2:]], ["op-secret|op-secret"] * 2)
        # One run for two variables and two sends; the reference went as one argument.
        self.assertEqual(tool_runs(self.bin, "op"), ["read op://Private/My Login/password"])

    def test_tool_failures(self):
        write_tool(self.bin, "gcloud", 'echo "ERROR: (gcloud.auth) no active account" >&2; exit 1\n')
        lines, _ = self.run_calls([
            self.send_args(spec("http://127.0.0.1:9/"), {"v": "secret://op/a/b/c"}),
            self.send_args(spec("http://127.0.0.1:9/"), {"v": "secret://gcp/proj/db"}),
        ], self.tools_env())
        self.assertEqual(err(lines[0])["message"], "{{v}}: `op` isn't installed or isn't on the PATH")
        self.assertEqual(err(lines[1])["message"], "{{v}}: gcloud failed: ERROR: (gcloud.auth) no active account")


class Vault(SecretsCase):
    @classmethod
    def setUpClass(cls):
        cls.echo = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.echo.stop()

    def setUp(self):
        super().setUp()
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), VaultHandler)
        self.httpd.received = []
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.addCleanup(self.httpd.server_close)
        self.addCleanup(self.httpd.shutdown)
        self.address = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def test_vault_answers_and_failures(self):
        with open(os.path.join(self.box.home, ".vault-token"), "w") as f:
            f.write("vault-token\n")
        echo = spec(f"http://127.0.0.1:{self.echo.port}/", headers=[("X-V", "{{v}}")])
        cases = [
            ("secret://vault/secret/data/app#password", "vault-secret"),
            ("secret://vault//secret/data/app#port", "5432"),
            ("secret://vault/secret/data/app#user", '{{v}}: The Vault secret secret/data/app has no field "user"'),
            ("secret://vault/secret/data/other#f", "{{v}}: Vault answered HTTP 404 for secret/data/other"),
            ("secret://vault/secret/data/app", "{{v}}: Vault references look like secret://vault/<path>#<field>"),
        ]
        # An empty VAULT_TOKEN counts as unset: the token file is read.
        lines, _ = self.run_calls([self.send_args(echo, {"v": ref}) for ref, _ in cases],
                                  {"VAULT_ADDR": self.address, "VAULT_TOKEN": ""})
        for (reference, expected), line in zip(cases, lines):
            with self.subTest(reference):
                if expected.startswith("{{v}}"):
                    self.assertEqual(err(line)["message"], expected)
                else:
                    self.assertEqual(ok(line)["resolved"]["headers"][0]["value"], MASK)
        self.assertEqual([dict(r["headers"])["x-v"] for r in self.echo.received[-2:]], ["vault-secret", "5432"])
        self.assertEqual(self.httpd.received[0], ("/v1/secret/data/app", "vault-token"))

        lines, _ = self.run_calls([self.send_args(echo, {"v": cases[0][0]})], {"VAULT_TOKEN": "wrong"})
        self.assertEqual(err(lines[0])["message"], "{{v}}: Set VAULT_ADDR to your Vault server's address")
        lines, _ = self.run_calls([self.send_args(echo, {"v": cases[0][0]})],
                                  {"VAULT_ADDR": self.address, "VAULT_TOKEN": "wrong"})
        self.assertEqual(err(lines[0])["message"], "{{v}}: Vault answered HTTP 403 for secret/data/app")


class CloudProviders(SecretsCase):
    @classmethod
    def setUpClass(cls):
        # Class cleanups run even when a later step here fails.
        cls.pki = Pki()
        cls.addClassCleanup(cls.pki.cleanup)
        cls.cloud = CloudStub(cls.pki, cloud_route)
        cls.addClassCleanup(cls.cloud.stop)
        cls.proxy = TunnelProxy(cls.cloud.port)
        cls.addClassCleanup(cls.proxy.stop)
        cls.echo = EchoServer()
        cls.addClassCleanup(cls.echo.stop)

    def setUp(self):
        super().setUp()
        self.proxy.authorities.clear()
        self.cloud.received.clear()
        self.echo.received.clear()
        write_tool(self.bin, "az", 'echo az-token\n')
        write_tool(self.bin, "gcloud", 'echo gcloud-token\n')

    def resolve_all(self, variables, extra_env=None):
        """Sends one request carrying every variable in a header of its own (through the proxy,
        as the providers' calls go); returns the answer line."""
        headers = [(f"X-{name}", "{{" + name + "}}") for name in sorted(variables)]
        send_options = options(caCertPath=self.pki.file("ca.pem"), proxy=f"http://127.0.0.1:{self.proxy.port}",
                               noProxy=["127.0.0.1"])
        env = self.tools_env(**(extra_env or {}))
        lines, _ = self.run_calls([self.send_args(spec(f"http://127.0.0.1:{self.echo.port}/", headers), variables,
                                                  send_options)], env)
        return lines[0]

    def test_each_provider_through_its_endpoint(self):
        line = self.resolve_all({
            "awsArn": "secret://aws/arn:aws:secretsmanager:eu-west-1:123:secret:db#password",
            "awsName": "secret://aws/app",
            "azure": "secret://azure/kv/db",
            "gcp": "secret://gcp/proj/db",
        }, dict(AWS_KEYS, AWS_REGION="eu-west-1", AWS_SESSION_TOKEN="session-token"))
        ok(line)
        wire = dict(self.echo.received[-1]["headers"])
        self.assertEqual((wire["x-awsarn"], wire["x-awsname"], wire["x-azure"], wire["x-gcp"]),
                         ("aws-arn:aws:secretsmanager:eu-west-1:123:secret:db", '{"password": "aws-app"}',
                          "azure-secret", "gcp-secret"))
        self.assertEqual(sorted(self.proxy.authorities),
                         ["kv.vault.azure.net:443", "secretmanager.googleapis.com:443",
                          "secretsmanager.eu-west-1.amazonaws.com:443", "secretsmanager.eu-west-1.amazonaws.com:443"])
        aws = [r for r in self.cloud.received if r["host"].startswith("secretsmanager")]
        self.assertEqual([dict((n.lower(), v) for n, v in r["headers"])["x-amz-security-token"] for r in aws],
                         ["session-token"] * 2)
        self.assertEqual(tool_runs(self.bin, "az"),
                         ["account get-access-token --resource https://vault.azure.net --query accessToken -o tsv"])
        self.assertEqual(tool_runs(self.bin, "gcloud"), ["auth print-access-token"])

    def test_provider_errors(self):
        cases = [
            ({"v": "secret://aws/denied"}, dict(AWS_KEYS, AWS_REGION="eu-west-1"),
             "{{v}}: AWS Secrets Manager answered HTTP 400: Access denied"),
            ({"v": "secret://aws/db"}, {"AWS_REGION": "eu-west-1", "AWS_ACCESS_KEY_ID": "AKIDHALVEROTEST",
                                        "AWS_SECRET_ACCESS_KEY": "wrong"},
             "{{v}}: AWS Secrets Manager answered HTTP 403: The request signature we calculated does not match"),
            ({"v": "secret://gcp/proj/other"}, {}, "{{v}}: Google Secret Manager answered HTTP 404 for proj/other"),
            ({"v": "secret://azure/kv/db"}, {"AZURE_ACCESS_TOKEN": "stale"},
             "{{v}}: Azure Key Vault answered HTTP 401 for kv/db"),
        ]
        for variables, env, message in cases:
            with self.subTest(message):
                self.assertEqual(err(self.resolve_all(variables, env))["message"], message)

    def test_references_that_would_pick_the_host_are_refused_before_any_call(self):
        cases = [
            ({"v": "secret://azure/evil.example/db"},
             "{{v}}: Azure references look like secret://azure/<vault>/<name>[/<version>]"),
            ({"v": "secret://aws/arn:aws:secretsmanager:evil.example#:1:secret:db"},
             "{{v}}: AWS references look like secret://aws/<name or ARN>[#<field>]"),
            ({"v": "secret://gcp/../db"}, "{{v}}: GCP references look like secret://gcp/<project>/<name>[/<version>]"),
        ]
        for variables, message in cases:
            with self.subTest(message):
                self.assertEqual(err(self.resolve_all(variables, AWS_KEYS))["message"], message)
        self.assertEqual(self.proxy.authorities, [])
        self.assertEqual(tool_runs(self.bin, "az") + tool_runs(self.bin, "gcloud"), [])


if __name__ == "__main__":
    unittest.main()
