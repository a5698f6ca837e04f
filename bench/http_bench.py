#!/usr/bin/env python3
"""Sequential GETs to a local nginx: our engine (send-bench) side by side with curl.

For each body, send-bench and one curl process each make N requests to the same URL, a new
connection per request (curl reports how many it opened): over plain HTTP/1.1, then over TLS
with HTTP/2 against curl --http2.
curl's time is its whole run divided by N; ours is send-bench's mean per request, which also
writes each answer as the interface's JSON text. Then the peak memory (max RSS) of one GET of
the large body: send-bench alone, and halvero-invoke running one send_request as the app does.

Usage: bench/http_bench.py [BUILD_DIR] [--small-n N] [--large-n N]   (default build/release)
Goals: ours no slower than curl per request (ratio <= 1.0); peak memory for the large body
under 3x its size.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from peers import Nginx, Pki  # noqa: E402

SMALL_BYTES = 1024
LARGE_BYTES = 50 * 1024 * 1024
MEMORY_FACTOR = 3


def make_bodies(root):
    """A small JSON document and a large binary file; returns {label: (file name, size)}."""
    item = '{"id": 12345, "name": "item", "tags": ["a", "b"], "ok": true}'
    items = ",".join([item] * ((SMALL_BYTES - 2) // (len(item) + 1)))
    text = "[" + items.ljust(SMALL_BYTES - 2) + "]"
    with open(os.path.join(root, "small.json"), "w") as f:
        f.write(text)
    with open(os.path.join(root, "large.bin"), "wb") as f:
        for _ in range(LARGE_BYTES // (1 << 20)):
            f.write(os.urandom(1 << 20))
    return {"1 KiB json": ("small.json", SMALL_BYTES), "50 MiB binary": ("large.bin", LARGE_BYTES)}


def run_measured(command, stdin=None, stdout=subprocess.PIPE, env=None):
    """Runs `command` to its end; returns (stdout bytes or None, seconds, max RSS in KiB).

    The peak comes from GNU time: what wait4 reports for a child of this script also counts the
    moments between fork and exec, when the child is a copy of this script with its bodies.
    """
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile(mode="r") as peak_file:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file.name, *command],
                                   stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                   stdout=stdout, stderr=err, env=env)
        if stdin is not None:
            process.stdin.write(stdin)
            process.stdin.close()
        out = process.stdout.read() if stdout == subprocess.PIPE else None
        process.wait()
        seconds = time.perf_counter() - start
        if process.stdout:
            process.stdout.close()
        if process.returncode != 0:
            err.seek(0)
            raise RuntimeError(f"{command[0]} exited with {process.returncode}: {err.read().decode(errors='replace')}")
        peak = int(peak_file.read().split()[-1])
    return out, seconds, peak


def ours(send_bench, url, n, size, version, ca=None):
    command = [send_bench, url, str(n), "--expect-bytes", str(size)] + (["--ca", ca] if ca else [])
    out, seconds, _ = run_measured(command)
    result = json.loads(out)
    if result["httpVersion"] != version:
        raise RuntimeError(f"send-bench spoke {result['httpVersion']}, not {version}")
    return result["meanUs"], result["medianUs"], seconds * 1e6 / n


def curl(url, n, size, folder, http2=False, ca=None):
    config = os.path.join(folder, "curl.conf")
    with open(config, "w") as f:
        f.write(f'url = "{url}"\noutput = "/dev/null"\n' * n)
    # A new connection per request, like ours: HTTP/1.1 is told to close; over HTTP/2 nginx
    # ends each connection after one request (keepalive_requests 1).
    protocol = ["--http2", "--cacert", ca] if http2 else ["--http1.1", "-H", "Connection: close"]
    command = ["curl", "-s", *protocol, "--config", config,
               "-w", "%{http_code} %{size_download} %{num_connects}\n"]
    out, seconds, _ = run_measured(command)
    lines = out.decode().split()
    transfers = [tuple(int(v) for v in lines[i:i + 3]) for i in range(0, len(lines), 3)]
    if transfers != [(200, size, 1)] * n:
        raise RuntimeError(f"curl did not make {n} fresh 200 transfers of {size} bytes: {sorted(set(transfers))}")
    return seconds * 1e6 / n


def invoke_peak_kib(invoke, url, size, folder):
    """Max RSS of halvero-invoke doing one send_request of `url`; checks that it answered ok."""
    call = {"cmd": "send_request",
            "args": {"id": "bench", "spec": {"method": "GET", "url": url}, "variables": {}, "onProgress": "$channel"}}
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    answer_path = os.path.join(folder, "answer.jsonl")
    # The answer goes to a file rather than a pipe, so that this script never holds it.
    with open(answer_path, "wb") as answer:
        _, _, peak = run_measured([invoke], stdin=(json.dumps(call) + "\n").encode(), stdout=answer, env=env)
    check_send_answer(answer_path, size)
    os.remove(answer_path)
    return peak


def check_send_answer(answer_path, size):
    """Fails unless halvero-invoke's output file holds a send_request answer of a body of `size` bytes."""
    with open(answer_path, "rb") as answer:
        for line in answer:
            if line.startswith(b'{"call":0,"ok":'):
                if f'"sizeBytes":{size},'.encode() not in line:
                    raise RuntimeError("halvero-invoke answered another body size")
                return
            if line.startswith(b'{"call":0,"err"'):
                raise RuntimeError(f"halvero-invoke failed: {line[:300]!r}")
    raise RuntimeError("halvero-invoke gave no answer")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--small-n", type=int, default=500)
    parser.add_argument("--large-n", type=int, default=5)
    args = parser.parse_args()
    send_bench = os.path.join(args.build, "bench", "send-bench")
    invoke = os.path.join(args.build, "tools", "halvero-invoke")

    with tempfile.TemporaryDirectory(prefix="halvero-http-bench-") as folder, Pki() as pki:
        bodies = make_bodies(folder)
        with Nginx(folder, pki) as nginx:
            base = f"http://127.0.0.1:{nginx.http_port}/"
            counts = {"1 KiB json": args.small_n, "50 MiB binary": args.large_n}
            print(f"Sequential GETs to nginx, one connection each (ours: {send_bench}; curl: one process)")
            print(f"{'body':<17} {'N':>5} {'ours us/req':>12} {'(median)':>10} {'(run/N)':>10} "
                  f"{'curl us/req':>12} {'ratio':>6}")
            for label, (name, size) in bodies.items():
                url, n = base + name, counts[label]
                curl(url, 1, size, folder)  # the file is in the page cache and nginx has opened it
                mean, median, run_per_request = ours(send_bench, url, n, size, "HTTP/1.1")
                theirs = curl(url, n, size, folder)
                print(f"{label:<17} {n:>5} {mean:>12.0f} {median:>10.0f} {run_per_request:>10.0f} "
                      f"{theirs:>12.0f} {mean / theirs:>6.2f}")
            with Nginx(folder, pki, http2=True, extra="keepalive_requests 1;") as tls_nginx:
                ca = pki.file("ca.pem")
                for label, (name, size) in bodies.items():
                    url, n = f"https://127.0.0.1:{tls_nginx.https_port}/{name}", counts[label]
                    curl(url, 1, size, folder, http2=True, ca=ca)
                    mean, median, run_per_request = ours(send_bench, url, n, size, "HTTP/2", ca)
                    theirs = curl(url, n, size, folder, http2=True, ca=ca)
                    row = f"{label} h2"
                    print(f"{row:<17} {n:>5} {mean:>12.0f} {median:>10.0f} {run_per_request:>10.0f} "
                          f"{theirs:>12.0f} {mean / theirs:>6.2f}")
            name, size = bodies["50 MiB binary"]
            bound_kib = MEMORY_FACTOR * size // 1024
            print(f"Peak memory (max RSS) of one GET of the 50 MiB body; "
                  f"bound {MEMORY_FACTOR}x = {bound_kib // 1024} MiB")
            _, _, bench_peak = run_measured([send_bench, base + name, "1", "--expect-bytes", str(size)])
            invoke_peak = invoke_peak_kib(invoke, base + name, size, folder) if os.access(invoke, os.X_OK) else None
            for label, peak in (("send-bench", bench_peak), ("halvero-invoke send_request", invoke_peak)):
                if peak is None:
                    print(f"  {label:<28} not built")
                    continue
                verdict = "ok" if peak < bound_kib else "OVER"
                print(f"  {label:<28} {peak / 1024:>7.1f} MiB  ({peak / (size / 1024):.2f}x the body)  {verdict}")


if __name__ == "__main__":
    main()
