#!/usr/bin/env python3
"""The request tree on a large workspace, in the real window: 5,000 requests in 200 folders (made by
open-workspace-bench --make), opened from the start screen's recent list with a real click.

Timings come from the page itself:
- open: from the click's event time to the first animation frame after the tree's rows are in the
  page (so the tree has been laid out and painted once). Goal: 250 ms.
- scroll: the tree scrolled by 4 rows every frame for 240 frames; the frame intervals, and how many
  frames took longer than 1.5 of the display's own interval (dropped frames).
- filter: 8 real key presses into the filter field; for each, from the start of its input event to the
  end of the work it caused (the store change, React's render and commit, a forced layout of the
  tree), and to the next animation frame. Goal: 16 ms of work.

Usage: bench/tree_bench.py [BUILD_DIR] [RUNS]    (default build/release, 5 runs)
Runs under Xvfb: without DISPLAY it restarts itself under `xvfb-run -a`.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, *sys.argv])

os.environ["HALVERO_BINARY"] = os.path.abspath(os.path.join(BUILD, "app", "halvero"))
from test_window import Driver, wait_for  # noqa: E402  (reads HALVERO_BINARY when imported)

WATCH_OPEN = """
    window.__bench = {};
    document.addEventListener('click', e => { window.__bench.click = e.timeStamp; }, true);
    const seen = new MutationObserver(() => {
      if (window.__bench.rows || !document.querySelector('[role=treeitem]')) return;
      window.__bench.rows = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(t => { window.__bench.painted = performance.now(); }));
      seen.disconnect();
    });
    seen.observe(document.body, {childList: true, subtree: true});
    done(null);
"""

SCROLL = """
    const el = document.querySelector('.tree-scroll');
    const step = 4 * 26, frames = [];
    let n = 0, last = null;
    el.scrollTop = 0;
    const tick = t => {
      if (last !== null) frames.push(t - last);
      last = t;
      if (n++ < 240) { el.scrollTop += step; requestAnimationFrame(tick); }
      else done({frames, rows: document.querySelectorAll('[role=treeitem]').length, top: el.scrollTop});
    };
    requestAnimationFrame(tick);
"""

# The display's own frame interval, from idle frames.
IDLE_FRAMES = """
    const frames = []; let last = null, n = 0;
    const tick = t => { if (last !== null) frames.push(t - last); last = t;
      if (n++ < 60) requestAnimationFrame(tick); else done(frames); };
    requestAnimationFrame(tick);
"""

WATCH_KEYS = """
    window.__keys = [];
    const field = document.querySelector('[data-sidebar-search]');
    // From the start of the input event (before React sees it) to after React's commit and a forced
    // layout of the tree; then to the next frame, which paints it.
    field.addEventListener('input', () => {
      const started = performance.now();
      setTimeout(() => {
        document.querySelector('.tree-scroll').getBoundingClientRect();
        document.querySelectorAll('[role=treeitem]').forEach(r => r.offsetTop);
        const work = performance.now() - started;
        requestAnimationFrame(() => window.__keys.push([work, performance.now() - started]));
      }, 0);
    }, true);
    done(null);
"""


def make_workspace(root):
    maker = os.path.join(BUILD, "bench", "open-workspace-bench")
    subprocess.run([maker, "--make", root], check=True)


def write_settings(home, root):
    folder = os.path.join(home, "config", "app.halvero.desktop")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"recentFolders": [root], "reopenLastFolder": False, "restoreTabs": False}, f)


def one_run(root):
    home = tempfile.mkdtemp(prefix="halvero-tree-bench-")
    write_settings(home, root)
    driver = Driver(home, os.path.join(home, "stderr.log"))
    try:
        driver.wait_until_interactive()
        row = wait_for(lambda: driver.run(
            "done([...document.querySelectorAll('button')].find(b => b.title === %s || b.textContent.includes(%s)) || null);"
            % (json.dumps(root), json.dumps(root))), 20, "the recent folder on the start screen")
        driver.run(WATCH_OPEN)
        driver.request("POST", "/session/%s/element/%s/click" % (driver.session, row[ELEMENT]), {})
        opened = wait_for(lambda: driver.run("done(window.__bench.painted ? window.__bench : null);"), 30, "the tree")
        open_ms = opened["painted"] - opened["click"]

        # The share of the open that is the command itself (reading 5,000 files and answering).
        command_ms = driver.run(
            "const t = performance.now(); window.__HALVERO__.invoke('open_workspace', {root: %s})"
            ".then(() => done(performance.now() - t), e => done(-1));" % json.dumps(root))
        idle = driver.run(IDLE_FRAMES)
        scroll = driver.run(SCROLL)

        field = driver.request("POST", "/session/%s/element" % driver.session,
                               {"using": "css selector", "value": "[data-sidebar-search]"})[ELEMENT]
        driver.request("POST", "/session/%s/element/%s/click" % (driver.session, field), {})
        driver.run(WATCH_KEYS)
        for key in "group-1/":
            driver.request("POST", "/session/%s/element/%s/value" % (driver.session, field), {"text": key})
        keys = wait_for(lambda: (lambda k: k if len(k) == 8 else None)(driver.run("done(window.__keys);")), 10,
                        "the key timings")
        matched = driver.run("done(document.querySelectorAll('[role=treeitem]').length);")
        return open_ms, command_ms, idle, scroll, keys, matched
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="halvero-tree-ws-")
    root = os.path.join(work, "big")
    try:
        make_workspace(root)
        opens, commands, frames, idle_frames, keys, painted = [], [], [], [], [], []
        for run in range(RUNS):
            open_ms, command_ms, idle, scroll, key_ms, matched = one_run(root)
            opens.append(open_ms)
            commands.append(command_ms)
            idle_frames += idle
            frames += scroll["frames"]
            keys += [k[0] for k in key_ms]
            painted += [k[1] for k in key_ms]
            print("run %d: open %.0f ms (open_workspace alone %.0f ms), scroll %d frames (%d rows in the page), filter keys %s ms, %d rows drawn after the filter"
                  % (run + 1, open_ms, command_ms, len(scroll["frames"]), scroll["rows"],
                     " ".join("%.1f" % k[0] for k in key_ms), matched))
        interval = statistics.median(idle_frames)
        dropped = sum(1 for f in frames if f > 1.5 * interval)
        print("5,000 requests in 200 folders, %d runs" % RUNS)
        print("open (click to painted tree, goal 250 ms)   median %6.0f ms   slowest %6.0f ms"
              % (statistics.median(opens), max(opens)))
        print("  of which the open_workspace command        median %6.0f ms" % statistics.median(commands))
        print("scroll frames (display interval %.1f ms)    median %6.1f ms   slowest %6.1f ms   dropped %d of %d"
              % (interval, statistics.median(frames), max(frames), dropped, len(frames)))
        print("filter keystroke work (goal 16 ms)           median %6.1f ms   slowest %6.1f ms"
              % (statistics.median(keys), max(keys)))
        print("  to the next frame                          median %6.1f ms   slowest %6.1f ms"
              % (statistics.median(painted), max(painted)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
