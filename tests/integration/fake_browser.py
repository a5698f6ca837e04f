"""Stands in for xdg-open in the OAuth 2 tests: appends the URL to $FAKE_BROWSER_LOG and, like a
browser, loads it in the background (following the authorization endpoint's redirect back to
the program's loopback listener), then appends "page " and the page it was shown.
FAKE_BROWSER_MODE=fail makes it exit with status 3 instead; FAKE_BROWSER_MODE=preconnect first
opens a connection to the redirect address that it never uses, as browsers do speculatively."""

import os
import socket
import sys
import urllib.parse
import urllib.request

log = os.environ["FAKE_BROWSER_LOG"]
url = sys.argv[1]
with open(log, "a") as f:
    f.write(url + "\n")
if os.environ.get("FAKE_BROWSER_MODE") == "fail":
    sys.exit(3)
if os.fork() == 0:
    os.setsid()
    # The test ends what is still running when it ends: it finds it by this session's id.
    with open(log + ".pids", "a") as f:
        f.write(f"{os.getpid()}\n")
    # Like a browser, it keeps none of the opener's output streams open.
    devnull = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(devnull, stream)
    idle = None
    if os.environ.get("FAKE_BROWSER_MODE") == "preconnect":
        redirect = urllib.parse.urlsplit(dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))["redirect_uri"])
        idle = socket.create_connection((redirect.hostname, redirect.port))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        page = opener.open(url, timeout=20).read().decode()
    except Exception as error:  # a failure page comes with status 200 too; anything else is reported
        page = f"error {error}"
    with open(log, "a") as f:
        f.write("page " + page.replace("\n", " ") + "\n")
    os._exit(0)
