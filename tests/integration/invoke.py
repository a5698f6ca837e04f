"""A small harness around halvero-invoke, the headless command driver.

The tool reads one call per input line and prints one JSON line per channel message and per
answer, tagged with the 0-based index of the call's input line. `Session` starts the tool, sends
calls (each send returns that index), keeps standard input open for as long as the test wants,
and collects the output lines by call index so that a test can wait for one answer while other
calls are still running.

    with Session() as tool:
        n = tool.send("app_ready", {"uiMs": 12})
        line = tool.answer(n)
        assert ok(line) is not None

The path of the tool comes from the HALVERO_INVOKE environment variable (ctest sets it).
"""

import base64
import json
import os
import signal
import subprocess
import threading
import time

from peers import group_members

# How long a test waits for an answer or for the tool's exit unless it says otherwise: a bound for
# a hung tool, far above what a busy machine needs.
DEFAULT_TIMEOUT = 60.0


def tool_path():
    path = os.environ.get("HALVERO_INVOKE")
    if not path:
        raise RuntimeError("HALVERO_INVOKE must name the built halvero-invoke (ctest sets it)")
    return path


def is_answer(line):
    """ok, err, or the tool's report of a reply released without an answer ("dropped")."""
    return "ok" in line or "err" in line or "dropped" in line


def ok(line):
    """The resolved value of an answer line; raises AssertionError for a rejection."""
    if "ok" not in line:
        raise AssertionError(f"expected an ok answer, got {line!r}")
    return line["ok"]


def err(line):
    """The rejection value of an answer line; raises AssertionError for a resolved answer."""
    if "err" not in line:
        raise AssertionError(f"expected an err answer, got {line!r}")
    return line["err"]


class Session:
    """One running halvero-invoke.

    `process_args` are passed after `--` and become the arguments `initial_folder` sees.
    `env` replaces the whole environment of the tool when given; `extra_env` is added to it.
    """

    def __init__(self, process_args=(), env=None, extra_env=None, cwd=None):
        environment = dict(os.environ if env is None else env)
        environment.update(extra_env or {})
        self._next_index = 0
        self._names = {}  # call index -> the command it named, for failure messages
        self._lines = {}  # call index -> list of output lines in arrival order
        self._garbage = []  # output lines that were not JSON objects with a call index
        self._stderr = []
        self._cond = threading.Condition()
        self._stdout_done = False
        self.proc = subprocess.Popen(
            [tool_path(), "--", *process_args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            cwd=cwd,
            # A group of its own: stopping the tool also stops what it started (git, tools it runs).
            start_new_session=True,
        )
        self._readers = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    # --- sending ---------------------------------------------------------------------------

    def send_line(self, text):
        """Sends one raw input line (without its line feed); returns its call index."""
        if "\n" in text:
            raise ValueError("an input line cannot contain a line feed")
        index = self._next_index
        self._next_index += 1
        try:
            self._names[index] = json.loads(text).get("cmd")
        except (ValueError, AttributeError):
            self._names[index] = None
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()
        return index

    def send(self, cmd, args=None):
        """Sends a call with JSON arguments (left out of the line when None)."""
        call = {"cmd": cmd}
        if args is not None:
            call["args"] = args
        return self.send_line(json.dumps(call))

    def send_bytes(self, cmd, payload):
        """Sends a call whose arguments are raw bytes."""
        encoded = base64.b64encode(payload).decode()
        return self.send_line(json.dumps({"cmd": cmd, "bytes": encoded}))

    def close_input(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()

    # --- collecting ------------------------------------------------------------------------

    def _read_stdout(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
                index = line["call"] if isinstance(line, dict) else None
            except (ValueError, KeyError):
                index = None
            with self._cond:
                if isinstance(index, int):
                    self._lines.setdefault(index, []).append(line)
                else:
                    self._garbage.append(raw)
                self._cond.notify_all()
        with self._cond:
            self._stdout_done = True
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            with self._cond:
                self._stderr.append(raw.decode(errors="replace"))

    def _wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = predicate()
                if found is not None:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out after {timeout} s waiting for {what}")
                if self._stdout_done:
                    raise AssertionError(f"the tool ended its output before {what}; its standard error:\n"
                                         + "".join(self._stderr)[-4000:])
                self._cond.wait(remaining)

    def lines(self, index):
        """Every output line of call `index` received so far."""
        with self._cond:
            return list(self._lines.get(index, []))

    def answer(self, index, timeout=DEFAULT_TIMEOUT):
        """Waits for the (first) answer line of call `index`."""

        def first_answer():
            return next((l for l in self._lines.get(index, []) if is_answer(l)), None)

        return self._wait_for(first_answer, timeout, f"the answer of call {index} ({self._names.get(index)})")

    def answers(self, index):
        """Every answer line of call `index` received so far (a correct call has one)."""
        return [line for line in self.lines(index) if is_answer(line)]

    def messages(self, index, channel=None):
        """Channel messages of call `index` received so far, optionally of one channel key."""
        return [
            line["message"]
            for line in self.lines(index)
            if "channel" in line and (channel is None or line["channel"] == channel)
        ]

    def wait_message(self, index, timeout=DEFAULT_TIMEOUT):
        """Waits until call `index` has a channel message or an answer; returns that line."""

        def first():
            return next(iter(self._lines.get(index, [])), None)

        return self._wait_for(first, timeout, f"a line of call {index} ({self._names.get(index)})")

    @property
    def garbage(self):
        with self._cond:
            return list(self._garbage)

    @property
    def stderr(self):
        """Standard error so far (complete once `finish` has returned)."""
        with self._cond:
            return "".join(self._stderr)

    # --- ending ----------------------------------------------------------------------------

    def finish(self, timeout=DEFAULT_TIMEOUT):
        """Closes input and waits for the tool to exit by itself; returns its exit status.

        The tool exits once every call has answered; a tool that does not is killed and the
        wait fails.
        """
        self.close_input()
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError(f"halvero-invoke did not exit within {timeout} s of end of input")
        self._release(timeout)
        return status

    def stop(self):
        """Kills the tool by its pid if it still runs, and whatever it started that is left."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if group_members(self.proc.pid):
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._release(5)

    def _release(self, timeout):
        # A child of the tool that inherited its output can keep the pipes open past its exit,
        # so a reader that is still blocked keeps its stream.
        for reader in self._readers:
            reader.join(timeout)
        for stream, reader in zip((self.proc.stdout, self.proc.stderr), self._readers):
            if not reader.is_alive():
                stream.close()
        try:
            self.proc.stdin.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def run_calls(calls, timeout=DEFAULT_TIMEOUT, **session_args):
    """Sends every (cmd, args) pair, closes input and waits for the tool to exit.

    Returns the finished Session; its exit status is in `session.proc.returncode`.
    """
    session = Session(**session_args)
    try:
        for cmd, args in calls:
            session.send(cmd, args)
        session.finish(timeout)
    except BaseException:
        session.stop()
        raise
    return session
