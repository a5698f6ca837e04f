"""OAuth 2 through halvero-invoke against real peers on 127.0.0.1: a token endpoint and an
authorization endpoint served here, a fake `xdg-open` on the tool's PATH that records the URL
and then follows it like a browser (back to the program's loopback listener), and GNOME Keyring
on a private session bus for the token store.
"""

import base64
import hashlib
import json
import os
import signal
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit

from invoke import err, ok
from peers import RefusedPort, free_port, group_members
from test_dispatcher import Sandbox
from test_secrets import SessionBus

HERE = os.path.dirname(os.path.abspath(__file__))
EMPTY_STATUS = {"hasToken": False, "expiresAt": None, "scope": None, "hasRefresh": False}
OPTIONS = {"timeoutMs": 10000, "followRedirects": False, "maxRedirects": 10, "verifyTls": True,
           "http2": True, "maxBodyBytes": 1048576, "userAgent": "halvero-tests"}


class HttpPeer:
    """An HTTP/1.1 server on 127.0.0.1 that records each request and answers with
    `respond(request) -> (status, headers, body)`."""

    def __init__(self, respond):
        self.requests = []
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_one(self):
                length = int(self.headers.get("Content-Length") or 0)
                request = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                           "body": self.rfile.read(length).decode()}
                peer.requests.append(request)
                status, headers, body = respond(request)
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = handle_one

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def json_answer(status, value):
    return status, [("Content-Type", "application/json")], json.dumps(value)


class Tokens:
    """A token endpoint: numbered tokens (tok1, tok2, ...) with refresh tokens ref1, ref2, ..."""

    def __init__(self, expires_in=3600, refresh=True, refresh_answers_refresh=True):
        self.count = 0
        self.expires_in = expires_in
        self.refresh = refresh
        self.refresh_answers_refresh = refresh_answers_refresh

    def __call__(self, request):
        self.count += 1
        form = dict(parse_qsl(request["body"]))
        answer = {"access_token": f"tok{self.count}", "token_type": "bearer", "expires_in": self.expires_in,
                  "scope": form.get("scope", "granted")}
        if self.refresh and (form["grant_type"] != "refresh_token" or self.refresh_answers_refresh):
            answer["refresh_token"] = f"ref{self.count}"
        return json_answer(200, answer)


def cache_key(params):
    fields = [params.get(name, "").strip() for name in
              ("grant", "token_url", "auth_url", "client_id", "scope", "audience", "username")]
    return "oauth2-" + hashlib.sha256("|".join(fields).encode()).hexdigest()[:24]


class OAuthCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)
        # The fake browser: xdg-open records the URL and follows it in the background.
        self.bin = self.box.mkdir("bin")
        self.browser_log = self.box.at("browser.log")
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nexec /usr/bin/python3 {HERE}/fake_browser.py \"$@\"\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        self.extra_env = {"PATH": self.bin + ":" + os.environ["PATH"], "FAKE_BROWSER_LOG": self.browser_log}
        self.addCleanup(self.stop_browsers)

    def peer(self, respond):
        peer = HttpPeer(respond)
        self.addCleanup(peer.close)
        return peer

    def keyring(self):
        keyring = SessionBus()
        self.addCleanup(keyring.stop)
        self.extra_env["DBUS_SESSION_BUS_ADDRESS"] = keyring.address
        return keyring

    def session(self, **env):
        return self.box.session(extra_env={**self.extra_env, **env})

    def run_calls(self, calls, **env):
        """Runs the calls one after another in one tool; returns their answer lines."""
        lines = []
        with self.session(**env) as tool:
            for cmd, args in calls:
                lines.append(tool.answer(tool.send(cmd, args), timeout=60))
            self.assertEqual(tool.finish(), 0, tool.stderr)
        return lines

    def opened_urls(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [line for line in f.read().splitlines() if not line.startswith("page ")]

    def browser_page(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(self.browser_log):
                with open(self.browser_log) as f:
                    pages = [line[5:] for line in f.read().splitlines() if line.startswith("page ")]
                if pages:
                    return pages[0]
            time.sleep(0.05)
        self.fail("the fake browser wrote no page in 60 s")

    def stop_browsers(self):
        """Ends the fake browser's background loads that are still running (each runs in a session
        of its own, as a browser started by xdg-open does, and ends by itself within its 20 s)."""
        try:
            with open(self.browser_log + ".pids") as f:
                pids = [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return
        deadline = time.monotonic() + 30
        while any(group_members(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in pids:
            if group_members(pid):
                os.killpg(pid, signal.SIGKILL)


def token_call(params, forget=False, kind="oauth2"):
    return ("oauth_token", {"spec": {"method": "GET", "url": "http://x.test/", "auth": {"kind": kind, "params": params}},
                            "variables": {}, "options": OPTIONS, "forget": forget})


def status_call(params):
    return ("oauth_status", {"spec": {"method": "GET", "url": "http://x.test/", "auth": {"kind": "oauth2",
                                                                                         "params": params}},
                             "variables": {}})


def send_call(url, params, call_id="s"):
    return ("send_request", {"id": call_id, "spec": {"method": "GET", "url": url,
                                                     "auth": {"kind": "oauth2", "params": params}},
                             "variables": {}, "options": OPTIONS, "onProgress": "$channel"})


class TokenRequests(OAuthCase):
    def test_each_grant_and_client_form_on_the_wire(self):
        tokens = self.peer(Tokens(refresh=False))
        url = tokens.url + "/token"
        basic = base64.b64encode(b"app:a%3Ab%2Fc%20d").decode()
        cases = [
            ({"token_url": url, "client_id": "app", "client_secret": "s p", "scope": " read write ", "audience": "api"},
             [("grant_type", "client_credentials"), ("scope", "read write"), ("client_id", "app"),
              ("client_secret", "s p"), ("audience", "api")], None),
            ({"token_url": url, "client_id": "app", "client_secret": "a:b/c d", "client_auth": "basic",
              "scope": "x"}, [("grant_type", "client_credentials"), ("scope", "x")], "Basic " + basic),
            ({"token_url": url, "client_id": "app", "client_secret": "a:b/c d", "client_auth": "Basic",
              "scope": "y"}, [("grant_type", "client_credentials"), ("scope", "y"), ("client_id", "app"),
                              ("client_secret", "a:b/c d")], None),
            ({"token_url": url, "grant": "password", "username": "bob", "password": "p&w", "scope": "z",
              "client_id": " ", "client_secret": "never sent"},
             [("grant_type", "password"), ("username", "bob"), ("password", "p&w"), ("scope", "z")], None),
            ({"token_url": url, "grant": "refresh_token", "refresh_token": "r0", "client_id": "app"},
             [("grant_type", "refresh_token"), ("refresh_token", "r0"), ("client_id", "app")], None),
        ]
        asked = time.time()
        lines = self.run_calls([token_call(params) for params, _, _ in cases])
        answered = time.time()
        self.assertEqual(len(tokens.requests), len(cases))
        for (params, form, authorization), line, request in zip(cases, lines, tokens.requests):
            with self.subTest(params=params):
                status = ok(line)
                self.assertTrue(status["hasToken"])
                # expires_in counts from when the token came, which was while the calls ran.
                self.assertTrue(asked + 3600 - 1 <= status["expiresAt"] <= answered + 3600 + 1,
                                (asked, status["expiresAt"], answered))
                self.assertEqual((request["method"], request["path"]), ("POST", "/token"))
                self.assertEqual(parse_qsl(request["body"]), form)
                self.assertEqual(request["headers"]["Content-Type"], "application/x-www-form-urlencoded")
                self.assertEqual(request["headers"]["Accept"], "application/json")
                self.assertEqual(request["headers"].get("Authorization"), authorization)

    def test_failures_have_their_texts(self):
        refusing = self.peer(lambda request: json_answer(
            400, {"error": "invalid_client", "error_description": "Unknown client"}))
        refused = RefusedPort()
        self.addCleanup(refused.close)
        closed = f"http://127.0.0.1:{refused.port}/token"
        cases = [
            (token_call({"token_url": refusing.url}),
             "The token request failed: HTTP 400: invalid_client (Unknown client)"),
            (token_call({"token_url": closed}), None),
            (token_call({"client_id": "app"}), "OAuth 2 auth needs token_url"),
            (token_call({"client_id": "app"}, kind="apikey"), "OAuth 2 auth needs token_url"),
            (token_call({"token_url": refusing.url, "grant": "Client_credentials"}),
             "OAuth 2 grant Client_credentials isn't supported (authorization_code, client_credentials, password, "
             "refresh_token)"),
            (token_call({"token_url": refusing.url, "grant": "password", "password": "pw"}),
             "OAuth 2 password auth needs username"),
            (token_call({"token_url": refusing.url, "grant": "refresh_token"}),
             "OAuth 2 refresh auth needs refresh_token"),
            (token_call({"token_url": refusing.url, "grant": "authorization_code", "auth_url": "http://a.test/"}),
             "OAuth 2 authorization code auth needs client_id"),
        ]
        no_auth = {"spec": {"method": "GET", "url": "http://x.test/"}, "variables": {}, "forget": False}
        calls = [call for call, _ in cases] + [("oauth_token", no_auth), ("oauth_token", {**no_auth, "forget": True}),
                                               ("oauth_status", {"spec": no_auth["spec"], "variables": {}})]
        lines = self.run_calls(calls)
        for (call, text), line in zip(cases, lines):
            with self.subTest(call=call):
                if text is None:
                    self.assertRegex(err(line), r"^The token request failed: ECONNREFUSED: ")
                else:
                    self.assertEqual(err(line), text)
        self.assertEqual([err(line) for line in lines[-3:-1]], ["This request has no OAuth 2 settings"] * 2)
        self.assertEqual(ok(lines[-1]), EMPTY_STATUS)
        self.assertEqual(len(refusing.requests), 1)
        self.assertEqual(self.opened_urls(), [])


class SendsWithTokens(OAuthCase):
    def resource(self, refused=()):
        """A resource server that answers 401 to the tokens in `refused`."""
        def respond(request):
            authorization = request["headers"].get("Authorization", "")
            status = 401 if authorization.removeprefix("Bearer ") in refused else 200
            return status, [("Content-Type", "text/plain")], "ok" if status == 200 else "no"
        return self.peer(respond)

    def test_the_token_is_cached_and_placed(self):
        tokens = self.peer(Tokens())
        resource = self.resource()
        params = {"token_url": tokens.url + "/t", "client_id": "app"}
        query = {**params, "token_in": "query", "token_param": "key"}
        lines = self.run_calls([send_call(resource.url + "/a", params), send_call(resource.url + "/b", params),
                                send_call(resource.url + "/c?x=1", query)])
        self.assertEqual([ok(line)["response"]["status"] for line in lines], [200, 200, 200])
        self.assertEqual(len(tokens.requests), 1)  # placement settings do not change the key
        seen = [(r["path"], r["headers"].get("Authorization")) for r in resource.requests]
        self.assertEqual(seen, [("/a", "Bearer tok1"), ("/b", "Bearer tok1"), ("/c?x=1&key=tok1", None)])

    def test_a_401_is_sent_again_once_with_a_refreshed_token(self):
        tokens = self.peer(Tokens())
        resource = self.resource(refused={"tok1", "tok2"})
        params = {"token_url": tokens.url + "/t", "client_id": "app"}
        first, second = self.run_calls([send_call(resource.url + "/r", params), send_call(resource.url + "/r", params)])
        # tok1 refused, refreshed to tok2, refused again: that second answer is the result.
        self.assertEqual(ok(first)["response"]["status"], 401)
        # The cache now holds tok2, refused; the refresh gives tok3, which passes.
        self.assertEqual(ok(second)["response"]["status"], 200)
        self.assertEqual([r["headers"]["Authorization"] for r in resource.requests],
                         ["Bearer tok1", "Bearer tok2", "Bearer tok2", "Bearer tok3"])
        self.assertEqual([dict(parse_qsl(r["body"])).get("refresh_token") for r in tokens.requests],
                         [None, "ref1", "ref2"])

    def test_a_401_with_an_unchanged_token_is_the_answer(self):
        tokens = self.peer(lambda request: json_answer(200, {"access_token": "same"}))
        resource = self.resource(refused={"same"})
        [line] = self.run_calls([send_call(resource.url + "/r", {"token_url": tokens.url, "grant": "password",
                                                                 "username": "u", "password": "p"})])
        self.assertEqual(ok(line)["response"]["status"], 401)
        self.assertEqual(len(resource.requests), 1)
        self.assertEqual(len(tokens.requests), 2)

    def test_a_token_about_to_expire_is_refreshed_and_keeps_its_refresh_token(self):
        tokens = self.peer(Tokens(expires_in=30, refresh_answers_refresh=False))
        resource = self.resource()
        params = {"token_url": tokens.url + "/t", "client_id": "app", "scope": "s"}
        lines = self.run_calls([send_call(resource.url + "/r", params) for _ in range(3)])
        self.assertEqual([ok(line)["response"]["status"] for line in lines], [200, 200, 200])
        forms = [parse_qsl(r["body"]) for r in tokens.requests]
        self.assertEqual(forms, [
            [("grant_type", "client_credentials"), ("scope", "s"), ("client_id", "app")],
            [("grant_type", "refresh_token"), ("refresh_token", "ref1"), ("scope", "s"), ("client_id", "app")],
            [("grant_type", "refresh_token"), ("refresh_token", "ref1"), ("scope", "s"), ("client_id", "app")],
        ])

    def test_a_failed_token_request_refuses_the_send(self):
        tokens = self.peer(lambda request: json_answer(401, {"error": "invalid_client"}))
        resource = self.resource()
        [line] = self.run_calls([send_call(resource.url + "/r", {"token_url": tokens.url})])
        error = err(line)
        self.assertEqual((error["phase"], error["code"], error["message"]),
                         ("invalid", "EAUTH", "The token request failed: HTTP 401: invalid_client"))
        self.assertEqual(resource.requests, [])


class BrowserSignIn(OAuthCase):
    def authorize(self, state=None):
        """An authorization endpoint that sends the browser back with a code (and `state`, or the
        state it was given)."""
        def respond(request):
            query = dict(parse_qsl(urlsplit(request["path"]).query))
            back = {"code": "the code", "state": query["state"] if state is None else state}
            return 302, [("Location", query["redirect_uri"] + "?" + urlencode(back))], ""
        return self.peer(respond)

    def params(self, authorize, tokens, **more):
        return {"grant": "authorization_code", "auth_url": authorize.url + "/authorize?tenant=t1",
                "token_url": tokens.url + "/token", "client_id": "app", "scope": "openid", **more}

    def test_code_with_pkce_through_the_browser(self):
        tokens = self.peer(Tokens())
        authorize = self.authorize()
        params = self.params(authorize, tokens)
        [line] = self.run_calls([token_call(params)])
        self.assertEqual(ok(line)["scope"], "granted")  # scope is asked for in the browser, not in the exchange
        [opened] = self.opened_urls()
        query = parse_qsl(urlsplit(opened).query)
        self.assertEqual([name for name, _ in query], ["tenant", "response_type", "client_id", "redirect_uri", "state",
                                                       "scope", "code_challenge", "code_challenge_method"])
        sent = dict(query)
        self.assertRegex(sent["redirect_uri"], r"^http://127\.0\.0\.1:\d+/callback$")
        self.assertRegex(sent["state"], r"^[A-Za-z0-9]{24}$")
        self.assertEqual(sent["code_challenge_method"], "S256")
        [exchange] = tokens.requests
        form = parse_qsl(exchange["body"])
        self.assertEqual([name for name, _ in form],
                         ["grant_type", "code", "redirect_uri", "code_verifier", "client_id"])
        form = dict(form)
        self.assertEqual((form["grant_type"], form["code"], form["redirect_uri"]),
                         ("authorization_code", "the code", sent["redirect_uri"]))
        self.assertRegex(form["code_verifier"], r"^[A-Za-z0-9]{64}$")
        challenge = base64.urlsafe_b64encode(hashlib.sha256(form["code_verifier"].encode()).digest()).rstrip(b"=")
        self.assertEqual(sent["code_challenge"], challenge.decode())
        self.assertIn("<h2>Signed in.</h2>", self.browser_page())

    def test_without_pkce_and_with_a_fixed_redirect(self):
        tokens = self.peer(Tokens())
        authorize = self.authorize()
        port = free_port()
        [line] = self.run_calls([token_call(self.params(authorize, tokens, pkce="false", redirect_port=f"+{port}"))])
        self.assertTrue(ok(line)["hasToken"])
        sent = dict(parse_qsl(urlsplit(self.opened_urls()[0]).query))
        self.assertEqual(sent["redirect_uri"], f"http://127.0.0.1:{port}/callback")
        self.assertNotIn("code_challenge", sent)
        self.assertNotIn("code_verifier", dict(parse_qsl(tokens.requests[0]["body"])))

    def test_a_forged_state_fails_and_nothing_is_exchanged(self):
        tokens = self.peer(Tokens())
        [line] = self.run_calls([token_call(self.params(self.authorize(state="forged"), tokens))])
        self.assertEqual(err(line), "Sign-in was cancelled or timed out: the state in the redirect didn't match")
        self.assertIn("<h2>Sign-in failed.</h2>", self.browser_page())
        self.assertEqual(tokens.requests, [])

    def test_only_web_addresses_reach_the_opener(self):
        tokens = self.peer(Tokens())
        for auth_url in ("file:///etc/passwd", "ftp://127.0.0.1/x"):
            with self.subTest(auth_url=auth_url):
                [line] = self.run_calls([token_call(self.params(self.authorize(), tokens, auth_url=auth_url))])
                scheme = auth_url.split(":")[0]
                self.assertEqual(err(line), "OAuth 2: bad auth_url: only http and https URLs are opened in the "
                                            f"browser, not {scheme}:")
        self.assertEqual(self.opened_urls(), [])

    def test_an_idle_browser_connection_does_not_hold_up_the_redirect(self):
        tokens = self.peer(Tokens())
        [line] = self.run_calls([token_call(self.params(self.authorize(), tokens))], FAKE_BROWSER_MODE="preconnect")
        self.assertTrue(ok(line)["hasToken"])
        self.assertIn("<h2>Signed in.</h2>", self.browser_page())

    def test_an_opener_that_fails_ends_the_sign_in(self):
        tokens = self.peer(Tokens())
        [line] = self.run_calls([token_call(self.params(self.authorize(), tokens))], FAKE_BROWSER_MODE="fail")
        self.assertEqual(err(line), "Sign-in was cancelled or timed out: Couldn't open the browser")


class TokenStore(OAuthCase):
    def test_tokens_outlive_the_program_until_forgotten(self):
        keyring = self.keyring()
        tokens = self.peer(Tokens())
        params = {"token_url": tokens.url + "/t", "client_id": "app", "scope": "s", "client_secret": "x"}
        key = cache_key(params)
        before, fetched, after = self.run_calls([status_call(params), token_call(params), status_call(params)])
        self.assertEqual(ok(before), EMPTY_STATUS)
        self.assertEqual(ok(fetched), ok(after))
        self.assertEqual(ok(fetched)["hasRefresh"], True)
        stored = json.loads(keyring.lookup(key))
        self.assertEqual(list(stored), ["accessToken", "tokenType", "expiresAt", "refreshToken", "scope"])
        self.assertEqual((stored["accessToken"], stored["refreshToken"], stored["expiresAt"]),
                         ("tok1", "ref1", ok(fetched)["expiresAt"]))

        # A new process finds it in the keychain; a forget removes it from both places.
        again, forgotten, gone = self.run_calls([status_call(params), token_call(params, forget=True),
                                                 status_call(params)])
        self.assertEqual(ok(again), ok(fetched))
        self.assertEqual(ok(forgotten), EMPTY_STATUS)
        self.assertEqual(ok(gone), EMPTY_STATUS)
        self.assertIsNone(keyring.lookup(key))
        self.assertEqual(len(tokens.requests), 1)

    def test_forget_reports_a_keychain_that_cannot_delete(self):
        # The sandbox's session bus does not exist: the keychain is unavailable.
        tokens = self.peer(Tokens())
        params = {"token_url": tokens.url + "/t"}
        fetched, forgotten, status = self.run_calls([token_call(params), token_call(params, forget=True),
                                                     status_call(params)])
        self.assertTrue(ok(fetched)["hasToken"])  # kept in memory although it could not be stored
        self.assertRegex(err(forgotten), r"^The desktop keychain is unavailable: ")
        self.assertEqual(ok(status), EMPTY_STATUS)


if __name__ == "__main__":
    unittest.main()
