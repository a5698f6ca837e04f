"""Real servers for the engine's tests and benchmarks, on 127.0.0.1 only.

`Pki` makes a test certificate authority and the certificates the servers and the client use,
with the openssl program. `Nginx` runs nginx from a scratch folder, in the foreground, and
stops it by its pid. Both clean up after themselves when used as context managers.
`WireServer` is a bare TCP server whose answers a test writes byte by byte.

A program that binds its port itself gets one from `free_port`, is checked to hold it
(`wait_held`) and is started again on another if a process took it first
(`start_on_free_ports`); `start` puts it in a process group of its own, which `stop_process`
ends with it. `RefusedPort` is a port where connections are refused for as long as it is held.
"""

import os
import random
import signal
import socket
import subprocess
import tempfile
import threading
import time

# How long a peer may take to start listening, and the tests to wait for anything that only a
# hang would stop: bounds for a broken run, far above what a busy machine needs.
START_TIMEOUT = 60.0
# What a peer prints when a port it was given is taken after all.
PORT_TAKEN = ("Address already in use", "Could not create listening sockets", "Unable to listen")


class PortTaken(RuntimeError):
    """The peer could not bind a port it was given: another process took it first."""


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port nothing listens on now, for a peer that binds it itself.

    Taken below the kernel's ephemeral range, where neither the local end of an outgoing
    connection nor another bind to port 0 can land on it before the peer binds it; only another
    caller of this function can, which a peer notices (`wait_held`) and is started again for."""
    low, _ = _ephemeral_range()
    for _ in range(200):
        port = random.randint(10000, low - 1) if low > 11000 else 0
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return probe.getsockname()[1]
    raise RuntimeError("no free port below the ephemeral range")


class RefusedPort:
    """A port where a connection is refused for as long as this holds it: bound, never listening,
    so no other process can listen there meanwhile."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]

    def close(self):
        self._socket.close()


def _listening_inodes(port):
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:  # 0A: LISTEN
                inodes.add(fields[9])
    return inodes


def _socket_inodes(pid):
    found = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(target[8:-1])
    return found


def holds_port(pid, port):
    """Whether the process `pid` itself listens on the TCP port (and not some other process)."""
    return bool(_listening_inodes(port) & _socket_inodes(pid))


def wait_held(process, ports, name, log=lambda: "", timeout=START_TIMEOUT):
    """Waits until `process` listens on every port in `ports`. Raises PortTaken when it ended
    saying a port was taken, RuntimeError (naming the peer, its ports and its output) when it
    ended otherwise or did not listen within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not all(holds_port(process.pid, port) for port in ports):
        if process.poll() is not None:
            output = log()
            kind = PortTaken if any(phrase in output for phrase in PORT_TAKEN) else RuntimeError
            raise kind(f"{name} exited with status {process.returncode} before listening on "
                       f"127.0.0.1:{ports}: {output}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{name} did not listen on 127.0.0.1:{ports} within {timeout} s: {log()}")
        time.sleep(0.02)


def start_on_free_ports(start, attempts=5):
    """Calls start() until the peer it starts holds its ports: each call picks free ports anew and
    raises PortTaken when one was taken before the peer could bind it."""
    for attempt in range(attempts):
        try:
            return start()
        except PortTaken:
            if attempt == attempts - 1:
                raise


def wait_listening(port, timeout=START_TIMEOUT, process=None, name="the server"):
    """Waits until something accepts connections on the port; with `process`, until that process
    itself listens there."""
    if process is not None:
        wait_held(process, [port], name, timeout=timeout)
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port} after {timeout} s (waiting for {name})")


def group_members(pgid):
    """The live (not zombie) processes of the process group."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()  # state, ppid, pgrp, ...
        if int(fields[2]) == pgid and fields[0] != "Z":
            members.append(int(entry))
    return members


def start(argv, **popen_args):
    """Starts a peer in a process group of its own, so that `stop_process` also stops whatever
    it forks."""
    proc = subprocess.Popen(argv, start_new_session=True, **popen_args)
    proc.own_group = True
    return proc


def stop_process(proc, grace=10):
    """Stops a server by its pid: politely first, then for good. When it was started with
    `start`, what is left of its process group then has `grace` seconds to end before it is
    killed too."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait()
    if not getattr(proc, "own_group", False):
        return
    deadline = time.monotonic() + grace
    while group_members(proc.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if group_members(proc.pid):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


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
        try:
            start_on_free_ports(lambda: self._start(root, pki, http2, extra, gzip))
        except BaseException:
            self._dir.cleanup()
            raise

    def _start(self, root, pki, http2, extra, gzip):
        self.http_port, self.https_port, self.wrong_port, self.mtls_port = ports = [free_port() for _ in range(4)]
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
        for old in ("error.log", "stderr.log"):
            if os.path.exists(os.path.join(self.path, old)):
                os.remove(os.path.join(self.path, old))
        with open(os.path.join(self.path, "stderr.log"), "wb") as stderr:
            self.proc = start(["nginx", "-p", self.path, "-c", conf, "-g", "daemon off;"],
                              stdout=subprocess.DEVNULL, stderr=stderr)
        try:
            wait_held(self.proc, ports, "nginx", self.log)
        except BaseException:
            stop_process(self.proc)
            raise

    def log(self):
        text = ""
        for name in ("stderr.log", "error.log"):
            try:
                with open(os.path.join(self.path, name)) as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def stop(self):
        stop_process(self.proc)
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
        try:
            start_on_free_ports(lambda: self._start(argv, write_files))
        except BaseException:
            self._dir.cleanup()
            raise

    def _start(self, argv, write_files):
        self.port = free_port()
        for name in os.listdir(self.path):
            if name.endswith(".log"):
                os.remove(os.path.join(self.path, name))
        if write_files:
            write_files(self.path, self.port)
        argv = [a.replace("{dir}", self.path).replace("{port}", str(self.port)) for a in argv]
        with open(os.path.join(self.path, "output.log"), "wb") as output:
            self.proc = start(argv, stdout=output, stderr=subprocess.STDOUT)
        try:
            wait_held(self.proc, [self.port], argv[0], self.log)
        except BaseException:
            stop_process(self.proc)
            raise

    def log(self):
        """Its output and its own log files."""
        text = ""
        for name in sorted(os.listdir(self.path)):
            if name.endswith(".log"):
                try:
                    with open(os.path.join(self.path, name), errors="replace") as f:
                        text += f.read()
                except OSError:
                    pass
        return text

    def stop(self):
        stop_process(self.proc)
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
