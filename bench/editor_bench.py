#!/usr/bin/env python3
"""Typing in the request editor, in the real window: a request whose body is 1 MiB of JSON, opened from
the palette; its Body tab shown; real key presses into the middle of the body.

Timings come from the page itself:
- keystroke: for each of 20 key presses, from the start of its input event (before React sees it) to
  the end of the work it caused (the store change, React's render and commit, a forced layout of the
  field and its mirror), and to the next animation frame. Goal: 16 ms of work. The first key of each run
  is also shown apart: it makes the request unsaved and runs code for the first time.
- scrolling: the long body's view moved down 4 lines at a time, 60 times, each from setting the scroll
  position to the next animation frame after it; the slow steps are those where the area is given the
  lines around the new view, and their spacing shows how often that happens.
- completion: typing "{{" and then "b" at the end of the first line, from the start of the input event
  to the completion list being in the page and laid out. Goal: 50 ms.

Usage: bench/editor_bench.py [BUILD_DIR] [RUNS]    (default build/release, 3 runs)
Runs under Xvfb: without DISPLAY it restarts itself under `xvfb-run -a`.
"""

import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shell"))

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, *sys.argv])

os.environ["HALVERO_BINARY"] = os.path.abspath(os.path.join(BUILD, "app", "halvero"))
from test_window import Driver, wait_for  # noqa: E402  (reads HALVERO_BINARY when imported)

WATCH_KEYS = """
    window.__keys = [];
    const area = document.querySelector('textarea[aria-label="Request body"]');
    let script = 0;
    // After React has handled the event (it renders a typed key before the event ends): the page's own
    // share of the key; the rest is the webview's style and layout.
    // Then the style and layout that share forces at once, apart from whatever else runs before the
    // timer below (a rendering update, with its painting, can come first).
    let styled = 0;
    window.addEventListener('input', () => {
      script = performance.now() - window.__started;
      area.getBoundingClientRect();
      styled = performance.now() - window.__started - script;
    });
    area.addEventListener('input', () => {
      const started = performance.now();
      window.__started = started;
      setTimeout(() => {
        area.getBoundingClientRect();
        document.querySelectorAll('.vf-mirror-line').forEach(r => r.offsetTop);
        const work = performance.now() - started;
        requestAnimationFrame(() => window.__keys.push([work, performance.now() - started, script, styled]));
      }, 0);
    }, true);
    done(area.value.length);
"""

SCROLL = """
    const box = document.querySelector('.vf-scroller');
    const step = 4 * parseFloat(getComputedStyle(document.querySelector('textarea[aria-label="Request body"]')).lineHeight);
    const times = [];
    const next = () => {
      if (times.length === 60) return done(times);
      const started = performance.now();
      box.scrollTop += step;
      box.dispatchEvent(new Event('scroll'));
      requestAnimationFrame(() => { times.push(performance.now() - started); setTimeout(next, 0); });
    };
    next();
"""

WATCH_LIST = """
    window.__list = [];
    const area = document.querySelector('textarea[aria-label="Request body"]');
    area.addEventListener('input', () => {
      const started = performance.now();
      const look = () => {
        const list = document.querySelector('[role=listbox][aria-label="Variables"]');
        if (list) { list.getBoundingClientRect(); window.__list.push(performance.now() - started); }
        else if (performance.now() - started < 2000) setTimeout(look, 0);
      };
      setTimeout(look, 0);
    }, true);
    done(null);
"""


def big_body():
    items = []
    size = 0
    n = 0
    while size < 1 << 20:
        line = '  {"id": %d, "name": "item %d", "owner": "{{userId}}", "tags": ["a", "b"], "price": %d.5},' % (n, n, n)
        items.append(line)
        size += len(line) + 1
        n += 1
    items[-1] = items[-1].rstrip(",")
    return "[\n" + "\n".join(items) + "\n]"


def workspace(home):
    root = os.path.join(home, "big-body")
    os.makedirs(root)
    with open(os.path.join(root, "upload.http"), "w") as f:
        f.write("### upload\nPOST https://example.test/items\nContent-Type: application/json\n\n" + big_body() + "\n")
    with open(os.path.join(root, "http-client.env.json"), "w") as f:
        json.dump({"local": {"userId": "7", "baseUrl": "https://example.test"}}, f)
    return root


def one_run():
    home = tempfile.mkdtemp(prefix="halvero-editor-bench-")
    root = workspace(home)
    driver = Driver(home, os.path.join(home, "stderr.log"), args=[root])
    session = "/session/%s" % driver.session

    def element(css):
        return wait_for(lambda: (lambda a: a.get(ELEMENT) if isinstance(a, dict) else None)(
            driver.request("POST", session + "/element", {"using": "css selector", "value": css})), 20, css)

    def send(css, text):
        driver.request("POST", session + "/element/%s/value" % element(css), {"text": text})

    try:
        driver.wait_until_interactive()
        driver.request("POST", session + "/element/%s/click" % element('button[aria-label="Open command palette"]'), {})
        send('input[aria-label="Command palette"]', "upload")
        wait_for(lambda: driver.run("done(document.querySelector('[role=option][aria-selected=true]')?.textContent.includes('upload') || null);"),
                 10, "the request in the palette")
        send('input[aria-label="Command palette"]', ENTER)
        driver.request("POST", session + "/element/%s/click" % element('.ed-tabs [role=tab][id$="-body"]'), {})
        area = 'textarea[aria-label="Request body"]'
        element(area)  # the body pane loads on first use; the watch needs its area in the page
        body_length = driver.run(WATCH_KEYS)
        # The caret in the middle of the body, scrolled there, as a person editing it would be.
        # A long body scrolls its sheet (and the area holds the lines around the view); a short one
        # scrolls the area itself.
        driver.run("const s = document.querySelector('.vf-scroller') || document.querySelector(%s);"
                   "s.scrollTop = s.scrollHeight / 2; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"
                   % json.dumps(area))
        driver.run("const a = document.querySelector(%s); const at = a.value.indexOf('\\n', a.value.length >> 1);"
                   "a.focus({preventScroll: true}); a.setSelectionRange(at, at); done(1);" % json.dumps(area))
        length = driver.run("done(document.querySelector(%s).value.length);" % json.dumps(area))
        for key in "abcdefghij" * 2:
            send(area, key)
        keys = wait_for(lambda: (lambda k: k if len(k) == 20 else None)(driver.run("done(window.__keys);")), 20, "key timings")
        scrolls = driver.run(SCROLL)
        driver.run(WATCH_LIST)
        lists = []
        for _ in range(3):
            driver.run("const a = document.querySelector(%s); const at = a.value.indexOf('\\n', a.value.length >> 1);"
                       "a.focus({preventScroll: true}); a.setSelectionRange(at, at); done(1);" % json.dumps(area))
            send(area, "{{")
            lists.append(wait_for(lambda: (lambda l: l[-1] if l else None)(driver.run("done(window.__list.splice(0));")), 10, "the list"))
            send(area, "\ue00c")  # Escape
        return body_length, length, keys, lists, scrolls
    finally:
        driver.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    work, painted, lists, script, styled, scrolled, first = [], [], [], [], [], [], []
    length = 0
    for run in range(RUNS):
        length, held, keys, opened, scrolls = one_run()
        scrolled += scrolls
        work += [k[0] for k in keys]
        first.append(keys[0][0])
        painted += [k[1] for k in keys]
        script += [k[2] for k in keys]
        styled += [k[3] for k in keys]
        lists += opened
        print("run %d (the area holds %d characters): keys %s ms; completion %s ms" % (run + 1, held, " ".join("%.1f" % k[0] for k in keys),
                                                        " ".join("%.1f" % t for t in opened)))
    print("body of %d characters, %d runs" % (len(big_body()), RUNS))
    print("keystroke work (goal 16 ms)           median %6.1f ms   slowest %6.1f ms" % (statistics.median(work), max(work)))
    print("  of which the page's script           median %6.1f ms   slowest %6.1f ms" % (statistics.median(script), max(script)))
    print("  of which style and layout            median %6.1f ms   slowest %6.1f ms" % (statistics.median(styled), max(styled)))
    print("  to the next frame                   median %6.1f ms   slowest %6.1f ms" % (statistics.median(painted), max(painted)))
    print("  the first key of a run               median %6.1f ms   slowest %6.1f ms" % (statistics.median(first), max(first)))
    slow = [t for t in scrolled if t > 50]
    print("scrolling 4 lines                     median %6.1f ms   slowest %6.1f ms   steps over 50 ms: %d of %d (median %.1f ms)"
          % (statistics.median(scrolled), max(scrolled), len(slow), len(scrolled), statistics.median(slow) if slow else 0))
    print("completion list shown (goal 50 ms)    median %6.1f ms   slowest %6.1f ms" % (statistics.median(lists), max(lists)))


if __name__ == "__main__":
    main()
