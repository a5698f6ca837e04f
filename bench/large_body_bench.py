#!/usr/bin/env python3
"""Large answers side by side: curl, the engine (send-bench) and the app's send_request path.

nginx on loopback serves, with compression off, a 63 MiB JSON document, 50 MiB of random bytes as
application/octet-stream and the same 50 MiB as text/plain (invalid UTF-8 throughout), over plain
HTTP/1.1 and over TLS + HTTP/2; and a 1 KiB JSON document over TLS + HTTP/2 with a new connection
for each request.

Per case and per request:
- curl: one process making N transfers to /dev/null, its whole run divided by N;
- engine: send-bench's mean (the engine plus the JSON answer the interface receives);
- app: one send_request through halvero-invoke (the command path the window uses; the answer
  line goes to a file), the process's wall time less that of a halvero-invoke that answers one
  trivial call (its start and end); the median of --app-runs runs. Its peak RSS (max of the runs)
  is divided by the body size.

Usage: bench/large_body_bench.py [BUILD_DIR] [--large-n N] [--small-n N] [--app-runs N] [--only LABEL]
Goals: app <= 2x curl for the large bodies, engine <= 1.0x curl for 1 KiB, app peak RSS <= 3x the body.
"""

import argparse
import json
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import check_send_answer, curl, ours, run_measured  # noqa: E402
from peers import Nginx, Pki  # noqa: E402

MIB = 1 << 20


def make_json(path, size):
    """A JSON array of records (keys, numbers, short texts with the odd escape) of exactly `size` bytes."""
    rng = random.Random(29)
    words = ["alpha", "beta", "gamma", "delta", "path/to/x", "line\nbreak", 'say "hi"', "tab\there", "ünïcödé", "€"]
    parts, total = [], 1
    while total < size - 512:
        record = {"id": rng.randrange(1 << 40), "name": rng.choice(words) * rng.randrange(1, 4),
                  "score": rng.random(), "ok": rng.random() < 0.5, "tags": rng.sample(words, 3)}
        text = json.dumps(record, ensure_ascii=False)
        parts.append(text)
        total += len(text.encode()) + 1
    body = ("[" + ",".join(parts)).encode()
    body += b" " * (size - len(body) - 1) + b"]"
    with open(path, "wb") as f:
        f.write(body)


def make_random(path, size):
    rng = random.Random(2929)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(rng.randbytes(MIB))


def make_bodies(root):
    """{label: (file name, size)}; the file's extension gives nginx its content type."""
    make_json(os.path.join(root, "large.json"), 63 * MIB)
    make_random(os.path.join(root, "large.bin"), 50 * MIB)
    os.link(os.path.join(root, "large.bin"), os.path.join(root, "large.txt"))
    item = '{"id": 12345, "name": "item", "tags": ["a", "b"], "ok": true}'
    small = ("[" + ",".join([item] * 16)).ljust(1023) + "]"
    with open(os.path.join(root, "small.json"), "w") as f:
        f.write(small)
    return {"63 MiB JSON": ("large.json", 63 * MIB), "50 MiB binary": ("large.bin", 50 * MIB),
            "50 MiB text, invalid UTF-8": ("large.txt", 50 * MIB), "1 KiB JSON": ("small.json", 1024)}


def invoke_env(folder):
    return dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))


def invoke_once(invoke, call, folder):
    """Runs halvero-invoke on one call; returns (seconds, peak KiB, the answer file's path)."""
    answer_path = os.path.join(folder, "answer.jsonl")
    with open(answer_path, "wb") as answer:
        _, seconds, peak = run_measured([invoke], stdin=(json.dumps(call) + "\n").encode(), stdout=answer,
                                        env=invoke_env(folder))
    return seconds, peak, answer_path


def app_baseline(invoke, folder, runs):
    call = {"cmd": "paths_exist", "args": {"paths": ["/"]}}
    return statistics.median(invoke_once(invoke, call, folder)[0] for _ in range(runs))


def app_send(invoke, url, size, folder, ca, runs, baseline):
    """Median seconds of one send_request less the baseline, and the peak RSS in KiB."""
    options = {"timeoutMs": 30000, "followRedirects": True, "maxRedirects": 10, "verifyTls": True, "http2": True,
               "maxBodyBytes": 104857600, "userAgent": "Halvero/1.0.1", "caCertPath": ca} if ca else None
    args = {"id": "bench", "spec": {"method": "GET", "url": url}, "variables": {}, "onProgress": "$channel"}
    if options:
        args["options"] = options
    call = {"cmd": "send_request", "args": args}
    times, peaks = [], []
    for _ in range(runs):
        seconds, peak, answer_path = invoke_once(invoke, call, folder)
        check_send_answer(answer_path, size)
        os.remove(answer_path)
        times.append(seconds - baseline)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--large-n", type=int, default=5)
    parser.add_argument("--small-n", type=int, default=300)
    parser.add_argument("--app-runs", type=int, default=3)
    parser.add_argument("--only", help="run the cases whose label contains this text")
    args = parser.parse_args()
    send_bench = os.path.join(args.build, "bench", "send-bench")
    invoke = os.path.join(args.build, "tools", "halvero-invoke")

    with tempfile.TemporaryDirectory(prefix="halvero-large-bench-") as folder, Pki() as pki:
        bodies = make_bodies(folder)
        ca = pki.file("ca.pem")
        baseline = app_baseline(invoke, folder, 5)
        print(f"halvero-invoke start and end (subtracted from the app path): {baseline * 1e3:.1f} ms")
        print(f"{'case':<36} {'curl ms':>8} {'engine ms':>10} {'ratio':>6} {'app ms':>8} {'ratio':>6} "
              f"{'app RSS/body':>12}")
        with Nginx(folder, pki, gzip=False) as plain, \
                Nginx(folder, pki, http2=True, gzip=False, extra="keepalive_requests 1;") as tls:
            for label, (name, size) in bodies.items():
                for over_h2 in (False, True):
                    small = size < MIB
                    if small and not over_h2:
                        continue
                    case = f"{label}, {'TLS + HTTP/2' if over_h2 else 'HTTP/1.1'}"
                    if args.only and args.only not in case:
                        continue
                    url = (f"https://127.0.0.1:{tls.https_port}/{name}" if over_h2
                           else f"http://127.0.0.1:{plain.http_port}/{name}")
                    tls_ca = ca if over_h2 else None
                    n = args.small_n if small else args.large_n
                    curl(url, 1, size, folder, http2=over_h2, ca=tls_ca)  # warm: page cache, nginx's open file
                    theirs = curl(url, n, size, folder, http2=over_h2, ca=tls_ca) / 1e3
                    mean, _, _ = ours(send_bench, url, n, size, "HTTP/2" if over_h2 else "HTTP/1.1", tls_ca)
                    engine = mean / 1e3
                    row = f"{case:<36} {theirs:>8.1f} {engine:>10.1f} {engine / theirs:>6.2f}"
                    if small:
                        print(row)
                        continue
                    app_s, peak = app_send(invoke, url, size, folder, tls_ca, args.app_runs, baseline)
                    app = app_s * 1e3
                    print(f"{row} {app:>8.1f} {app / theirs:>6.2f} {peak * 1024 / size:>12.2f}")
                    sys.stdout.flush()


if __name__ == "__main__":
    main()
