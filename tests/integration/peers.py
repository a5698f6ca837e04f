"""Real servers for the engine's tests and benchmarks, on 127.0.0.1 only.

`Pki` makes a test certificate authority and the certificates the servers and the client use,
with the openssl program. `Nginx` runs nginx from a scratch folder, in the foreground, and
stops it by its pid. Both clean up after themselves when used as context managers.
`WireServer` is a bare TCP server whose answers a test writes byte by byte.
"""

import os
import socket
import subprocess
import tempfile
import threading
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port, timeout=10.0, process=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"the server exited with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port} after {timeout} s")


def stop_process(proc):
    """Stops a server by its pid: politely first, then for good."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait()


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Pki:
    """A CA and, signed by it: "server" (127.0.0.1, ::1 and localhost), "wrong" (only
    wrong.example) and "client" (a client certificate). Each name has name.pem and name.key;
    the CA is ca.pem."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-pki-")
        self.path = self._dir.name
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Halvero Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.path)
        self._issue("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
                    "serverAuth")
        self._issue("wrong", "/CN=wrong.example", "subjectAltName=DNS:wrong.example", "serverAuth")
        self._issue("client", "/CN=halvero-client", None, "clientAuth")

    def issue(self, name, subject, alt_names, usage="serverAuth"):
        """Another certificate signed by the CA, as name.pem and name.key."""
        self._issue(name, subject, alt_names, usage)

    def _issue(self, name, subject, alt_names, usage):
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", subject, cwd=self.path)
        extensions = [f"extendedKeyUsage={usage}"] + ([alt_names] if alt_names else [])
        with open(os.path.join(self.path, f"{name}.ext"), "w") as f:
            f.write("\n".join(extensions) + "\n")
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem",
                 cwd=self.path)

    def file(self, name):
        return os.path.join(self.path, name)

    def cleanup(self):
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False


class Nginx:
    """nginx serving `root` on four ports:

    - `http_port`: plain HTTP;
    - `https_port`: TLS with the "server" certificate (`http2` adds HTTP/2 to it);
    - `wrong_port`: TLS with the "wrong" certificate;
    - `mtls_port`: TLS that asks for a client certificate signed by the CA and answers 400
      without one.

    gzip is on for text/plain and JSON unless `gzip` is false. `extra` is put into every server
    block.
    """

    def __init__(self, root, pki, http2=False, extra="", gzip=True):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-nginx-")
        self.path = self._dir.name
        self.http_port, self.https_port, self.wrong_port, self.mtls_port = (free_port() for _ in range(4))
        h2 = " http2" if http2 else ""
        compression = "gzip on; gzip_min_length 1; gzip_types text/plain application/json;" if gzip else "gzip off;"
        common = f"""
            root {root};
            {compression}
            {extra}
        """
        tls = f"ssl_protocols TLSv1.2 TLSv1.3; ssl_certificate_key {pki.file('server.key')};"
        # One process, so that stopping it by its pid stops everything it started.
        config = f"""
            master_process off;
            error_log {self.path}/error.log warn;
            pid {self.path}/nginx.pid;
            events {{ worker_connections 256; }}
            http {{
                access_log off;
                default_type application/octet-stream;
                types {{ text/plain txt; application/json json; text/html html; application/x-ns-proxy-autoconfig pac; }}
                client_body_temp_path {self.path}/body;
                proxy_temp_path {self.path}/proxy;
                fastcgi_temp_path {self.path}/fastcgi;
                uwsgi_temp_path {self.path}/uwsgi;
                scgi_temp_path {self.path}/scgi;
                server {{ listen 127.0.0.1:{self.http_port}; {common} }}
                server {{
                    listen 127.0.0.1:{self.https_port} ssl{h2};
                    ssl_certificate {pki.file('server.pem')}; {tls} {common}
                }}
                server {{
                    listen 127.0.0.1:{self.wrong_port} ssl;
                    ssl_certificate {pki.file('wrong.pem')};
                    ssl_certificate_key {pki.file('wrong.key')}; {common}
                }}
                server {{
                    listen 127.0.0.1:{self.mtls_port} ssl;
                    ssl_certificate {pki.file('server.pem')}; {tls}
                    ssl_client_certificate {pki.file('ca.pem')};
                    ssl_verify_client optional;
                    location / {{
                        default_type text/plain;
                        if ($ssl_client_verify != SUCCESS) {{ return 400 "no client certificate\\n"; }}
                        return 200 "hello $ssl_client_s_dn\\n";
                    }}
                }}
            }}
        """
        conf = os.path.join(self.path, "nginx.conf")
        with open(conf, "w") as f:
            f.write(config)
        self.proc = subprocess.Popen(
            ["nginx", "-p", self.path, "-c", conf, "-g", "daemon off;"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            for port in (self.http_port, self.https_port, self.wrong_port, self.mtls_port):
                wait_listening(port, process=self.proc)
        except RuntimeError as failure:
            self.stop()
            raise RuntimeError(f"{failure}: {self.log()}") from None

    def log(self):
        try:
            with open(os.path.join(self.path, "error.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class WireServer:
    """A TCP server on 127.0.0.1 that reads each request (its head, then a Content-Length body),
    keeps it in `received` as (head, body) and lets `answer` act on the connection (write,
    wait, close)."""

    def __init__(self, answer):
        self.answer = answer
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}/case"
        self.received = []
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with conn:
                try:
                    self.received.append(self._read_request(conn))
                    self.answer(conn, self.stop_event)
                except OSError:
                    pass

    @staticmethod
    def _read_request(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        return head, body

    def close(self):
        self.stop_event.set()
        try:
            self.server.shutdown(socket.SHUT_RDWR)  # wakes the accept that is waiting
        except OSError:
            pass
        self.server.close()
        self.thread.join(5)


def writes(*parts, delay=0.0):
    """A WireServer answer that sends `parts` in turn, `delay` seconds apart."""

    def answer(conn, stop):
        for part in parts:
            conn.sendall(part)
            if delay and stop.wait(delay):
                return
    return answer


PROXY_USER = "user"
PROXY_PASSWORD = "secret"


class ProxyProcess:
    """A proxy program run in the foreground from a scratch folder on a free port, stopped by
    its pid. `write_files(folder, port)` prepares its files; `argv` may name {dir} and {port}."""

    def __init__(self, argv, write_files=None):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-proxy-")
        self.path = self._dir.name
        os.chmod(self.path, 0o777)  # squid and tinyproxy drop root and still write their logs here
        self.port = free_port()
        if write_files:
            write_files(self.path, self.port)
        argv = [a.replace("{dir}", self.path).replace("{port}", str(self.port)) for a in argv]
        self._log = open(os.path.join(self.path, "output.log"), "wb")
        self.proc = subprocess.Popen(argv, stdout=self._log, stderr=subprocess.STDOUT)
        try:
            wait_listening(self.port, timeout=20, process=self.proc)
        except RuntimeError:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)
        self._log.close()
        self._dir.cleanup()


def squid():
    """squid answering only PROXY_USER / PROXY_PASSWORD (Basic)."""

    def files(folder, port):
        hashed = subprocess.run(["openssl", "passwd", "-apr1", PROXY_PASSWORD], capture_output=True, text=True,
                                check=True).stdout.strip()
        with open(os.path.join(folder, "htpasswd"), "w") as f:
            f.write(f"{PROXY_USER}:{hashed}\n")
        with open(os.path.join(folder, "squid.conf"), "w") as f:
            f.write(f"""http_port 127.0.0.1:{port}
pid_filename {folder}/squid.pid
cache_log {folder}/cache.log
access_log none
cache_store_log none
cache deny all
cache_effective_user proxy
coredump_dir {folder}
pinger_enable off
shutdown_lifetime 0 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth {folder}/htpasswd
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
""")

    # A service name of its own: squids running side by side would share their memory segments.
    return ProxyProcess(["squid", "-N", "-n", "halvero{port}", "-f", "{dir}/squid.conf"], files)


def tinyproxy():
    """tinyproxy with BasicAuth PROXY_USER / PROXY_PASSWORD."""

    def files(folder, port):
        with open(os.path.join(folder, "tinyproxy.conf"), "w") as f:
            f.write(f'Port {port}\nListen 127.0.0.1\nTimeout 30\nUser nobody\nGroup nogroup\n'
                    f'LogFile "{folder}/tinyproxy.log"\nMaxClients 20\nBasicAuth {PROXY_USER} {PROXY_PASSWORD}\n')

    return ProxyProcess(["tinyproxy", "-d", "-c", "{dir}/tinyproxy.conf"], files)


def microsocks():
    """microsocks: SOCKS5 with the login PROXY_USER / PROXY_PASSWORD."""
    return ProxyProcess(["microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", PROXY_USER, "-P", PROXY_PASSWORD])
