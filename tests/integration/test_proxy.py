"""send_request through real proxies and PAC files, driven through halvero-invoke: squid (HTTP
forwarding and CONNECT with Basic credentials), tinyproxy (which answers 401 for a wrong login),
microsocks (SOCKS5 with a login), the environment's proxies and PAC files on disk and over HTTP.
"""

import os
import unittest

from invoke import err, ok
from peers import PROXY_PASSWORD, PROXY_USER, RefusedPort, microsocks, squid, tinyproxy
from test_send import HELLO, NginxCase, options, spec


class ProxyTest(NginxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxies = {}
        for name, start in (("squid", squid), ("tinyproxy", tinyproxy), ("socks", microsocks)):
            cls.proxies[name] = start()
            cls.addClassCleanup(cls.proxies[name].stop)

    def proxy_url(self, name, password=PROXY_PASSWORD):
        scheme = "socks5h" if name == "socks" else "http"
        return f"{scheme}://{PROXY_USER}:{password}@127.0.0.1:{self.proxies[name].port}"

    def http_url(self):
        return f"http://127.0.0.1:{self.nginx.http_port}/hello.txt"

    def https_url(self):
        return f"https://127.0.0.1:{self.nginx.https_port}/hello.txt"

    def via(self, proxy, **changes):
        return options(proxy=proxy, caCertPath=self.pki.file("ca.pem"), **changes)

    def test_each_kind_of_proxy_reaches_the_server(self):
        for name in ("squid", "tinyproxy", "socks"):
            for url in (self.http_url(), self.https_url()):
                with self.subTest(proxy=name, url=url):
                    line, messages = self.send(spec(url), self.via(self.proxy_url(name)))
                    response = ok(line)["response"]
                    self.assertEqual((response["status"], response["bodyText"]), (200, HELLO))
                    port = self.proxies[name].port
                    self.assertEqual(response["remoteAddr"], f"127.0.0.1:{port}")
                    connect = next(m["detail"] for m in messages if m["phase"] == "connect" and m["done"])
                    self.assertIn(f"127.0.0.1:{port}", connect)
                    forwarded = name != "socks" and url.startswith("http:")
                    # Plain http through an HTTP proxy carries the credentials on the request itself.
                    self.assertEqual("Proxy-Authorization: Basic " in response["rawRequest"], forwarded)

    def test_wrong_credentials(self):
        squid_port = self.proxies["squid"].port
        cases = [
            ("squid", "EPROXYAUTH", "The proxy asked for credentials (407). Add them to the proxy address, "
                                    f"like http://user:pass@127.0.0.1:{squid_port}"),
            # tinyproxy says 401 where a proxy should say 407: that is its own refusal.
            ("tinyproxy", "EPROXY",
             f"The proxy refused to connect to 127.0.0.1:{self.nginx.https_port}: HTTP/1.0 401 Unauthorized"),
            ("socks", "EPROXYAUTH", "The SOCKS proxy rejected the username or password"),
        ]
        for name, code, message in cases:
            with self.subTest(proxy=name):
                line, _ = self.send(spec(self.https_url()), self.via(self.proxy_url(name, password="wrong")))
                failure = err(line)
                self.assertEqual((failure["phase"], failure["code"], failure["message"]), ("connect", code, message))
        with self.subTest("plain http through squid: the 407 is the answer"):
            line, _ = self.send(spec(self.http_url()), self.via(self.proxy_url("squid", password="wrong")))
            self.assertEqual(ok(line)["response"]["status"], 407)

    def test_settings_that_decide_the_route(self):
        held = RefusedPort()
        self.addCleanup(held.close)
        refused_port = held.port
        refused = f"http://127.0.0.1:{refused_port}"
        line, _ = self.send(spec(self.http_url()), self.via(refused, noProxy=["  .127.0.0.1 ", "other"]))
        self.assertEqual(ok(line)["response"]["status"], 200)

        line, _ = self.send(spec(self.http_url()), self.via(refused))
        failure = err(line)
        self.assertEqual((failure["phase"], failure["code"], failure["message"], failure["remoteAddr"]),
                         ("connect", "ECONNREFUSED", f"Nothing is listening on proxy 127.0.0.1:{refused_port}",
                          f"127.0.0.1:{refused_port}"))

        line, _ = self.send(spec(self.http_url()), self.via("https://127.0.0.1:3128"))
        failure = err(line)
        self.assertEqual((failure["phase"], failure["code"], failure["message"]),
                         ("invalid", "EINVAL", "Proxies can be http:// or socks5://, not https://"))

    def test_system_proxies_come_from_the_environment(self):
        self.box.env.update(HTTP_PROXY=self.proxy_url("squid"), NO_PROXY="example.test")
        line, _ = self.send(spec(self.http_url()), self.via("System"))
        response = ok(line)["response"]
        self.assertEqual(response["remoteAddr"], f"127.0.0.1:{self.proxies['squid'].port}")

    def pac_file(self, name, script):
        path = os.path.join(self.root.name, name)
        with open(path, "w") as f:
            f.write(script)
        return path

    def test_pac_files_choose_the_proxy(self):
        squid_port = self.proxies["squid"].port
        script = ("function FindProxyForURL(url, host) {\n"
                  f"  return 'HTTPS 127.0.0.1:1; PROXY 127.0.0.1:{squid_port}; DIRECT';\n}}\n")
        path = self.pac_file("route.pac", script)
        served = f"http://127.0.0.1:{self.nginx.http_port}/route.pac"
        for location in (path, "file://" + path, served):
            with self.subTest(location=location):
                # The entry without a login reaches squid, whose 407 is then the answer.
                line, _ = self.send(spec(self.http_url()), self.via("pac:" + location))
                response = ok(line)["response"]
                self.assertEqual((response["status"], response["remoteAddr"]), (407, f"127.0.0.1:{squid_port}"))

    def test_pac_failures(self):
        missing = os.path.join(self.root.name, "missing.pac")
        not_found = f"http://127.0.0.1:{self.nginx.http_port}/nowhere.pac"
        broken = self.pac_file("broken.pac", "function FindProxyForURL(url, host) { return ; ]")
        endless = self.pac_file("endless.pac", "function FindProxyForURL(url, host) { for (;;) {} }")
        cases = [
            (missing, f"Couldn't read the PAC file {missing}: No such file or directory"),
            (not_found, f"Couldn't download the PAC file {not_found}: HTTP 404"),
            (broken, "The PAC script failed: unexpected token in expression: ']'"),
            (endless, "The PAC script failed: interrupted"),
        ]
        for location, message in cases:
            with self.subTest(location=location):
                line, _ = self.send(spec(self.http_url()), self.via("pac:" + location))
                failure = err(line)
                self.assertEqual((failure["phase"], failure["code"], failure["message"]), ("invalid", "EINVAL", message))


if __name__ == "__main__":
    unittest.main()
