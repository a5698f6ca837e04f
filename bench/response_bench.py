#!/usr/bin/env python3
"""Big and small responses in the real window, against a local nginx.

Each run starts the program on a folder of three requests and sends each from its tab with Ctrl+Enter:
- 50 MiB of JSON: from the key press, and from the page receiving the answer (the moment the promise of
  `send_request` settles in the page, the "halvero:answer" mark), to the first animation frame whose
  page holds the drawn rows of the Pretty view (the frame that paints them). Then "Format anyway" to the
  formatted rows, and a scroll to the middle to the rows there.
- 100 MiB of JSON (just under the 100 MiB download limit): the same, then the tab is closed and the web
  process's memory (Pss, from /proc/<pid>/smaps_rollup) is read for 20 s, then once more after the page
  has allocated enough for its collector to run, beside its figures after start-up and before the send.
- 1 KiB of JSON, 20 sends: key press to the first frame that holds the answer's status line; the page's
  own share is the time before `send_request` starts ("halvero:send") plus the time from its answer
  ("halvero:answer") to that frame. That frame is timed at its animation callbacks, before its own
  rendering update: the update's style, layout and paint are reported apart ("frame done": a task queued
  from those callbacks runs once the update is over), as is the start of the frame after it. Beside it
  curl's time_total for the same URL (a new process and connection each time, as each of our sends opens
  its connection). BENCH_DETAIL=1 prints every performance mark of each send from its key press.
During the big sends the page records the longest gap between its 5 ms timer ticks and between its
animation frames (a frozen page thread shows as one long gap), and long tasks when WebKit reports them.
With HALVERO_TEST_HOOKS in the build, the native main loop's longest stall is read too (`__test_stall`).

Usage: bench/response_bench.py [BUILD_DIR] [RUNS]    (default build/release, 3 runs)
Runs under Xvfb: without DISPLAY it restarts itself under `xvfb-run -a`.
Goals: no gap over 100 ms; 50 MiB JSON scrollable within 2 s of the answer; web process memory back near
its idle figure after the tab closes; the page's share of a 1 KiB send under 16 ms.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SMALL_SENDS = 20
ITEM = json.dumps({"id": 123456, "name": "a name of some length", "tags": ["one", "two"], "ok": True})
LIMIT = 104857600
# BENCH_SMALL_ONLY=1: only the 1 KiB sends (a quick loop while working on the bridge round trip).
SMALL_ONLY = bool(os.environ.get("BENCH_SMALL_ONLY"))

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, *sys.argv])

os.environ["HALVERO_BINARY"] = os.path.abspath(os.path.join(BUILD, "app", "halvero"))
from test_window import Driver, wait_for  # noqa: E402  (reads HALVERO_BINARY when imported)
from window_page import KEYS, WindowPage, write  # noqa: E402
from peers import Nginx, Pki  # noqa: E402

# Installed before each send: timer and frame gaps, long tasks, the key press and the first frame that
# holds `target` (a CSS selector) after the send's run is done.
WATCH = """
    const target = %s;
    const m = { key: null, painted: null, afterFrame: null, nextFrame: null, tick: 0, frame: 0, long: [], ticks: 0, gaps: [], frames: [] };
    window.__m = m;
    let lastTick = performance.now(), lastFrame = performance.now();
    m.timer = setInterval(() => {
      const now = performance.now();
      m.tick = Math.max(m.tick, now - lastTick);
      if (now - lastTick > 40) m.gaps.push([Math.round(lastTick), Math.round(now - lastTick)]);
      lastTick = now;
      m.ticks++;
    }, 5);
    const frame = () => {
      const now = performance.now();
      m.frame = Math.max(m.frame, now - lastFrame);
      if (now - lastFrame > 40) m.frames.push([Math.round(lastFrame), Math.round(now - lastFrame)]);
      lastFrame = now;
      const done = performance.getEntriesByName('halvero:run-done')[0];
      if (m.painted !== null && m.nextFrame === null) m.nextFrame = now;
      if (m.key !== null && m.painted === null && done && done.startTime > m.key && document.querySelector(target)) {
        m.painted = now;
        // A task queued here runs once this frame's rendering update (style, layout, paint) is over.
        setTimeout(() => { m.afterFrame = performance.now(); }, 0);
      }
      if (!m.stop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.ctrlKey && m.key === null) m.key = performance.now();
    }, { capture: true });
    try {
      m.observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => m.long.push(e.duration)));
      m.observer.observe({ type: 'longtask', buffered: false });
      m.longtasks = true;
    } catch (e) { m.longtasks = false; }
    done(PerformanceObserver.supportedEntryTypes || []);
"""

READ = """
    const m = window.__m;
    const mark = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
    if (m.painted === null || m.afterFrame === null || m.nextFrame === null) { done(null); return; }
    m.stop = true; clearInterval(m.timer); m.observer?.disconnect();
    const marks = performance.getEntriesByType('mark').filter((e) => e.startTime >= m.key).map((e) => [e.name, e.startTime - m.key]);
    done({ key: m.key, painted: m.painted, afterFrame: m.afterFrame, nextFrame: m.nextFrame, marks, gaps: m.gaps, frames: m.frames, tick: m.tick, frame: m.frame, long: m.long, longtasks: m.longtasks,
           send: mark('halvero:send'), reply: mark('halvero:reply'), answer: mark('halvero:answer'), layout: mark('halvero:layout'),
           layoutSent: mark('halvero:layout-sent'), laidOut: mark('halvero:laid-out'), runDone: mark('halvero:run-done') });
    performance.clearMarks();
"""


def json_file(path, size):
    count = (size - 2) // (len(ITEM) + 1)
    with open(path, "w") as f:
        f.write("[" + ",".join([ITEM] * count) + "]")
    return os.path.getsize(path)


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            out.append(child)
            todo.append(child)
    return out


def web_process(driver):
    for pid in descendants(driver.process.pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
    return None


class Window(WindowPage):
    def __init__(self, driver):
        self.driver = driver

    def stall(self):
        kind, value = self.driver.invoke("__test_stall")
        return value if kind == "ok" else None

    def send_and_watch(self, target, timeout=120):
        self.page("true")
        self.driver.run(WATCH % json.dumps(target))
        self.send()
        return wait_for(lambda: self.driver.run(READ), timeout, "the painted answer")


def big_send(window, name, size):
    window.open_request(name)
    window.stall()
    lines = ".rv-lines[data-lines] .rv-line"
    m = window.send_and_watch(lines)
    stall = window.stall()
    figures = {
        "size": size,
        "key_to_painted": m["painted"] - m["key"],
        "answer_to_painted": m["painted"] - m["answer"],
        "key_to_send": m["send"] - m["key"],
        "native": (m["reply"] or m["answer"]) - m["send"],
        "body_fetch": (m["answer"] - m["reply"]) if m["reply"] else None,
        "answer_to_layout": (m["layout"] - m["answer"]) if m["layout"] else None,
        "layout_handover": (m["layoutSent"] - m["layout"]) if m["layout"] else None,
        "worker": (m["laidOut"] - m["layoutSent"]) if m["laidOut"] else None,
        "laid_out_to_painted": (m["painted"] - m["laidOut"]) if m["laidOut"] else None,
        "tick_gap": m["tick"],
        "frame_gap": m["frame"],
        # The longest frame gap that overlaps the body's arrival (from the reply to the answer); gaps of
        # 40 ms or less are not recorded, so 40 stands for "none longer".
        "fetch_frame_gap": max([g for s, g in m["frames"] if m["reply"] and s < m["answer"] and s + g > m["reply"]],
                               default=40),
        "long_tasks": sorted(m["long"], reverse=True)[:5] if m["longtasks"] else None,
        "main_loop_stall": stall,
    }
    if os.environ.get("BENCH_DETAIL"):
        at = lambda t: None if t is None else round(t - m["key"])
        print("  %s marks from the key: send %s reply %s answer %s layout %s sent %s laid-out %s run-done %s painted %s" % (
            name, at(m["send"]), at(m["reply"]), at(m["answer"]), at(m["layout"]), at(m["layoutSent"]), at(m["laidOut"]),
            at(m["runDone"]), at(m["painted"])))
        print("  timer gaps (start, ms):", [(at(g[0]), g[1]) for g in m["gaps"]])
        print("  frame gaps (start, ms):", [(at(g[0]), g[1]) for g in m["frames"]])
    return figures


def format_and_scroll(window):
    """Format anyway, then scroll to the middle: ms to the formatted rows and to the middle rows."""
    count = "Number(document.querySelector('.rv-lines[data-lines]')?.dataset.lines ?? 0)"
    before = window.page(count)
    window.driver.run(WATCH.replace("const target = %s;", "const target = '.rv-lines';"))
    started = window.page("performance.now()")
    window.click(".rv-banner button")
    wait_for(lambda: window.page(count) > before * 4, 120, "the formatted lines")
    formatted = window.page("performance.now()") - started
    gaps = window.page("(() => { window.__m.stop = true; clearInterval(window.__m.timer); return [window.__m.tick, window.__m.frame]; })()")
    scrolled = window.driver.run("""
        const l = document.querySelector('.rv-lines[data-lines]');
        const started = performance.now();
        l.scrollTop = l.scrollHeight / 2;
        const look = () => [...l.querySelectorAll('.rv-code')].some((c) => c.textContent.includes('"name"'))
          ? requestAnimationFrame(() => done(performance.now() - started)) : requestAnimationFrame(look);
        look();""")
    return {"formatted": formatted, "scroll_to_middle": scrolled, "tick_gap": gaps[0], "frame_gap": gaps[1]}


def close_tab(window, name):
    window.click('.tabs button[aria-label="Close %s"]' % name)
    wait_for(lambda: window.page("document.querySelector('.rv-lines[data-lines]') === null"), 10, "the tab to close")


def settle_memory(pid, seconds=20):
    """Pss every half second for `seconds`; the last figure and the series' low."""
    seen = []
    for _ in range(int(seconds * 2)):
        seen.append(pss_kib(pid))
        time.sleep(0.5)
    return seen[-1], min(seen)


def small_sends(window):
    window.open_request("small")
    out = []
    for _ in range(SMALL_SENDS):
        m = window.send_and_watch(".rv-status", 20)
        out.append({"committed": m["runDone"] - m["answer"], "total": m["painted"] - m["key"], "before": m["send"] - m["key"], "native": m["answer"] - m["send"],
                    "after": m["painted"] - m["answer"], "frame_done": m["afterFrame"] - m["painted"], "next_frame": m["nextFrame"] - m["painted"]})
        if os.environ.get("BENCH_DETAIL"):
            print("  1 KiB marks from the key:", " ".join("%s@%.1f" % (n.replace("halvero:", ""), t) for n, t in m["marks"]),
                  "painted@%.1f frame-done@%.1f next-frame@%.1f" % (m["painted"] - m["key"], m["afterFrame"] - m["key"], m["nextFrame"] - m["key"]))
        time.sleep(0.05)
    return out


def curl_times(url, n=SMALL_SENDS):
    times = []
    for _ in range(n):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url], capture_output=True,
                             text=True, check=True).stdout
        times.append(float(out) * 1000)
    return times


def one_run(site_files, sizes, base):
    home = tempfile.mkdtemp(prefix="halvero-response-bench-")
    root = os.path.join(home, "bench-api")
    for name, file in site_files.items():
        write(os.path.join(root, name + ".http"), "### %s\nGET %s/%s\n" % (name, base, file))
    driver = Driver(home, os.path.join(home, "stderr.log"), args=[root])
    window = Window(driver)
    try:
        driver.wait_until_interactive()
        web = web_process(driver)
        start, _ = settle_memory(web, 3)
        small = small_sends(window)
        if SMALL_ONLY:
            return small, None, None
        big50 = big_send(window, "big50", sizes["big50"])
        big50.update({"format": format_and_scroll(window)})
        close_tab(window, "big50")
        idle, _ = settle_memory(web, 5)
        big100 = big_send(window, "big100", sizes["big100"])
        shown = pss_kib(web)
        close_tab(window, "big100")
        after, low = settle_memory(web)
        # Then the page allocates (and drops) some 160 MB of small arrays: its collector runs, and what
        # is still high after that is held, not merely waiting to be collected.
        window.page("(() => { let n = 0; for (let i = 0; i < 200; i++) n += new Array(100000).fill(i).length; return n; })()")
        collected, _ = settle_memory(web, 5)
        big100.update({"pss_start": start, "pss_idle": idle, "pss_shown": shown, "pss_after_close": after,
                       "pss_low_after_close": low, "pss_collected": collected})
        return small, big50, big100
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def ms(values, digits=0):
    values = [v for v in values if v is not None]
    return "%.*f" % (digits, statistics.median(values)) if values else "-"


def main():
    site = tempfile.mkdtemp(prefix="halvero-response-site-")
    pki = Pki()
    sizes = {
        "big50": json_file(os.path.join(site, "big50.json"), 50 << 20),
        "big100": json_file(os.path.join(site, "big100.json"), LIMIT - 4096),
    }
    small_text = "[" + ",".join([ITEM] * 12) + "]"
    write(os.path.join(site, "small.json"), small_text.ljust(1023) + "\n")
    nginx = Nginx(site, pki)
    base = "http://127.0.0.1:%d" % nginx.http_port
    files = {"big50": "big50.json", "big100": "big100.json", "small": "small.json"}
    try:
        runs = []
        curl = []
        for run in range(RUNS):
            print("run %d, load %s" % (run + 1, os.getloadavg()), flush=True)
            small, big50, big100 = one_run(files, sizes, base)
            curl += curl_times(base + "/small.json")
            runs.append((small, big50, big100))
            if not SMALL_ONLY:
                print(json.dumps({"big50": big50, "big100": big100}, indent=None), flush=True)
    finally:
        nginx.stop()
        pki.cleanup()
        shutil.rmtree(site, ignore_errors=True)

    print("\n== %d runs, medians (ms unless noted); load now %s" % (RUNS, os.getloadavg()))
    for label, index in () if SMALL_ONLY else (("50 MiB JSON", 1), ("100 MiB JSON", 2)):
        print("%s: longest frame gap while the body arrives %s (runs: %s)" % (
            label, ms([r[index]["fetch_frame_gap"] for r in runs]), [round(r[index]["fetch_frame_gap"]) for r in runs]))
        rows = [r[index] for r in runs]
        print("%s: key->painted %s, answer->painted %s (key->send %s, native %s, body fetch %s, answer->layout %s, handover %s, "
              "worker %s, laid out->painted %s); longest timer gap %s, frame gap %s (max %.0f), main loop stall %s" % (
                  label, ms([r["key_to_painted"] for r in rows]), ms([r["answer_to_painted"] for r in rows]),
                  ms([r["key_to_send"] for r in rows]), ms([r["native"] for r in rows]), ms([r["body_fetch"] for r in rows]),
                  ms([r["answer_to_layout"] for r in rows]), ms([r["layout_handover"] for r in rows]),
                  ms([r["worker"] for r in rows]), ms([r["laid_out_to_painted"] for r in rows]),
                  ms([r["tick_gap"] for r in rows]), ms([r["frame_gap"] for r in rows]),
                  max(r["tick_gap"] for r in rows), ms([r["main_loop_stall"] for r in rows])))
    if not SMALL_ONLY:
        formats = [r[1]["format"] for r in runs]
        print("50 MiB JSON, Format anyway: to formatted rows %s, scroll to middle %s; timer gap %s, frame gap %s" % (
            ms([f["formatted"] for f in formats]), ms([f["scroll_to_middle"] for f in formats]),
            ms([f["tick_gap"] for f in formats]), ms([f["frame_gap"] for f in formats])))
        mem = [r[2] for r in runs]
        print("web process Pss (MiB): after start-up %s, before the 100 MiB send %s, 100 MiB shown %s, "
              "20 s after closing its tab %s (low %s), after the page allocates %s" % tuple(
                  "%.0f" % (statistics.median([m[k] for m in mem]) / 1024)
                  for k in ("pss_start", "pss_idle", "pss_shown", "pss_after_close", "pss_low_after_close", "pss_collected")))
    small = [s for r in runs for s in r[0]]
    print("1 KiB: key->painted %s (before send %s, native %s, after answer %s of which to the run's commit %s; "
          "page share %s); curl time_total %s" % (
        ms([s["total"] for s in small]), ms([s["before"] for s in small]), ms([s["native"] for s in small]),
        ms([s["after"] for s in small]), ms([s["committed"] for s in small], 1), ms([s["before"] + s["after"] for s in small]), ms(curl, 2)))
    print("1 KiB: the painted frame's own rendering update (layout and paint) %s more, the next frame %s after it; "
          "key->frame done %s, answer->frame done %s" % (
        ms([s["frame_done"] for s in small], 1), ms([s["next_frame"] for s in small], 1),
        ms([s["total"] + s["frame_done"] for s in small]), ms([s["after"] + s["frame_done"] for s in small])))


if __name__ == "__main__":
    main()
