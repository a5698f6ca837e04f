"""cli_status and cli_install through halvero-invoke.

The real /usr/local/bin is never touched: each run of the tool happens in a private mount
namespace where a scratch folder is bind-mounted over /usr/local, so that the test decides what
/usr/local/bin holds, or whether it exists. The tool is copied into a scratch folder so that a
file, a link or a folder named "halvero" can be put beside it.
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from unittest import mock

from invoke import Session, err, ok, tool_path

LINK = "/usr/local/bin/halvero"
NO_TOOL = "This build of Halvero doesn't include the command-line tool"


def admin_command(quoted_tool):
    return f"sudo mkdir -p /usr/local/bin && sudo ln -sf {quoted_tool} {LINK}"


def not_a_link(quoted_tool):
    return f"{LINK} already exists and isn't a link. Remove it first, or run: {admin_command(quoted_tool)}"


def namespaces_refused():
    """Why a folder cannot be mounted over /usr/local in a private mount namespace here, or
    None when it can."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        return "unshare or mount is missing"
    if not os.path.isdir("/usr/local"):
        return "there is no /usr/local to mount over"
    with tempfile.TemporaryDirectory(prefix="halvero-cli-probe-") as scratch:
        probe = subprocess.run(["unshare", "-m", "--propagation", "private",
                                "mount", "--bind", scratch, "/usr/local"], capture_output=True)
    if probe.returncode != 0:
        return "a private mount namespace is not permitted: " + probe.stderr.decode(errors="replace").strip()
    return None


NAMESPACES_REFUSED = namespaces_refused()


@unittest.skipIf(NAMESPACES_REFUSED, NAMESPACES_REFUSED)
class CliTestCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-cli-")
        self.addCleanup(self._dir.cleanup)
        self.root = os.path.realpath(self._dir.name)
        # Stands in for /usr/local: the link folder is its "bin".
        self.local = self.at("local")
        self.bin = self.at("local", "bin")
        os.makedirs(self.bin)

    def at(self, *parts):
        return os.path.join(self.root, *parts)

    def app_folder(self, name="app", executable="halvero-invoke"):
        """A folder holding a copy of the tool named `executable`; returns the path "halvero"
        has in it."""
        folder = self.at(name)
        os.makedirs(folder)
        shutil.copy2(tool_path(), os.path.join(folder, executable))
        return os.path.join(folder, "halvero")

    def regular_tool(self, name="app"):
        tool = self.app_folder(name)
        with open(tool, "w") as f:
            f.write("#!/bin/sh\n")
        return tool

    def session(self, tool, read_only=False, executable="halvero-invoke"):
        """Starts the copy of the tool beside `tool` with the scratch folder as /usr/local."""
        steps = [f"mount --bind {shlex.quote(self.local)} /usr/local"]
        if read_only:
            steps.append("mount -o remount,ro,bind /usr/local")
        executable = os.path.join(os.path.dirname(tool), executable)
        inner = self.at(f"inner-{time.monotonic_ns()}.sh")
        with open(inner, "w") as f:
            f.write("set -e\n" + "\n".join(steps) + f'\nexec {shlex.quote(executable)} "$@"\n')
        launcher = inner[:-3] + "-launch.sh"
        with open(launcher, "w") as f:
            f.write(f'#!/bin/sh\nexec unshare -m --propagation private /bin/sh {shlex.quote(inner)} "$@"\n')
        os.chmod(launcher, 0o755)
        with mock.patch.dict(os.environ, {"HALVERO_INVOKE": launcher}):
            tool_session = Session()
        self.addCleanup(tool_session.stop)
        return tool_session

    def call(self, tool_session, cmd):
        return tool_session.answer(tool_session.send(cmd))

    def run_calls(self, tool, cmds, **session_args):
        tool_session = self.session(tool, **session_args)
        answers = [self.call(tool_session, cmd) for cmd in cmds]
        self.assertEqual(tool_session.finish(), 0, tool_session.stderr)
        for index in range(len(cmds)):
            self.assertEqual(len(tool_session.answers(index)), 1)
        return answers

    def link_here(self):
        return os.path.join(self.bin, "halvero")

    def put_link(self, target):
        """Makes the link path a link to `target`, replacing what a failed case left there."""
        if os.path.lexists(self.link_here()):
            os.unlink(self.link_here())
        os.symlink(target, self.link_here())

    def status(self, bundled, target, installed):
        return {"bundled": bundled, "link": LINK, "linkTarget": target, "installed": installed}


class NoToolTest(CliTestCase):
    def test_without_a_regular_file_beside_the_program_there_is_no_tool(self):
        def nothing(tool):
            pass

        def folder(tool):
            os.mkdir(tool)

        def dangling(tool):
            os.symlink(self.at("gone"), tool)

        def the_program_itself(tool):
            pass

        cases = [("nothing", nothing, "halvero-invoke"), ("a folder", folder, "halvero-invoke"),
                 ("a dangling link", dangling, "halvero-invoke"),
                 ("the program itself", the_program_itself, "halvero")]
        for index, (name, make, executable) in enumerate(cases):
            with self.subTest(beside=name):
                tool = self.app_folder(f"app{index}", executable)
                make(tool)
                self.put_link("/opt/elsewhere/halvero")
                status, install = self.run_calls(tool, ["cli_status", "cli_install"], executable=executable)
                self.assertEqual(ok(status), self.status(None, "/opt/elsewhere/halvero", False))
                self.assertEqual(err(install), NO_TOOL)
                self.assertEqual(os.readlink(self.link_here()), "/opt/elsewhere/halvero")


class InstallTest(CliTestCase):
    def test_install_links_the_tool_and_status_then_shows_it_installed(self):
        tool = self.regular_tool()
        before, install, after = self.run_calls(tool, ["cli_status", "cli_install", "cli_status"])
        self.assertEqual(ok(before), self.status(tool, None, False))
        self.assertEqual(ok(install), LINK)
        self.assertEqual(ok(after), self.status(tool, tool, True))
        self.assertEqual(os.readlink(self.link_here()), tool)

    def test_a_tool_that_is_a_link_is_reported_and_linked_by_its_own_path(self):
        real = self.at("elsewhere", "real-halvero")
        os.makedirs(os.path.dirname(real))
        with open(real, "w") as f:
            f.write("#!/bin/sh\n")
        tool = self.app_folder()
        os.symlink(real, tool)
        status, install = self.run_calls(tool, ["cli_status", "cli_install"])
        self.assertEqual(ok(status)["bundled"], tool)
        self.assertEqual(ok(install), LINK)
        self.assertEqual(os.readlink(self.link_here()), tool)

    def test_an_existing_link_is_replaced_wherever_it_points(self):
        tool = self.regular_tool()
        for target in ("/opt/other/halvero", self.at("gone"), tool):
            with self.subTest(target=target):
                self.put_link(target)
                # An old time on the link shows whether install made a new one.
                os.utime(self.link_here(), (1_000_000, 1_000_000), follow_symlinks=False)
                status, install = self.run_calls(tool, ["cli_status", "cli_install"])
                self.assertEqual(ok(status), self.status(tool, target, target == tool))
                self.assertEqual(ok(install), LINK)
                self.assertEqual(os.readlink(self.link_here()), tool)
                self.assertGreater(os.lstat(self.link_here()).st_mtime, 1_000_000)

    def test_installed_compares_the_stored_target_component_by_component(self):
        tool = self.regular_tool()
        folder = os.path.dirname(tool)
        relative = os.path.relpath(tool, "/usr/local/bin")
        cases = [
            (tool, True),
            (tool.replace("/app/", "//app/"), True),
            (tool + "/", True),
            (os.path.join(folder, ".", "halvero"), True),
            (relative, False),
            (os.path.join(folder, "..", os.path.basename(folder), "halvero"), False),
            (os.path.join(folder, "halvero-invoke"), False),
        ]
        tool_session = self.session(tool)
        for target, installed in cases:
            with self.subTest(target=target):
                self.put_link(target)
                self.assertEqual(ok(self.call(tool_session, "cli_status")), self.status(tool, target, installed))
        self.assertEqual(tool_session.finish(), 0, tool_session.stderr)


class RefusalTest(CliTestCase):
    def test_a_file_or_folder_at_the_link_path_is_left_alone(self):
        tool = self.regular_tool()
        with open(self.link_here(), "w") as f:
            f.write("someone else's tool\n")
        status, install = self.run_calls(tool, ["cli_status", "cli_install"])
        self.assertEqual(ok(status), self.status(tool, None, False))
        self.assertEqual(err(install), not_a_link(f"'{tool}'"))
        with open(self.link_here()) as f:
            self.assertEqual(f.read(), "someone else's tool\n")
        os.unlink(self.link_here())

        os.mkdir(self.link_here())
        [install] = self.run_calls(tool, ["cli_install"])
        self.assertEqual(err(install), not_a_link(f"'{tool}'"))
        self.assertTrue(os.path.isdir(self.link_here()))

    def test_without_the_link_folder_the_administrator_command_is_answered(self):
        tool = self.regular_tool()
        os.rmdir(self.bin)
        status, install = self.run_calls(tool, ["cli_status", "cli_install"])
        self.assertEqual(ok(status), self.status(tool, None, False))
        self.assertEqual(err(install), "ESUDO:" + admin_command(f"'{tool}'"))
        self.assertFalse(os.path.exists(self.bin))

        with open(self.bin, "w") as f:
            f.write("a file where the folder belongs")
        [install] = self.run_calls(tool, ["cli_install"])
        self.assertEqual(err(install), "ESUDO:" + admin_command(f"'{tool}'"))

    def test_a_link_folder_that_cannot_be_changed_answers_the_administrator_command(self):
        tool = self.regular_tool()
        for old in (None, "/opt/other/halvero"):
            with self.subTest(old_link=old):
                if old:
                    self.put_link(old)
                [install] = self.run_calls(tool, ["cli_install"], read_only=True)
                self.assertEqual(err(install), "ESUDO:" + admin_command(f"'{tool}'"))
                if old:
                    self.assertEqual(os.readlink(self.link_here()), old)
                else:
                    self.assertEqual(os.listdir(self.bin), [])


class QuotingTest(CliTestCase):
    """The tool's path goes into a shell command: it must come out of the shell unchanged."""

    def run_admin_command(self, command):
        """Runs the administrator command with `sudo` doing nothing but run its arguments, in a
        namespace where /usr/local is the scratch folder; returns the shell's working folder."""
        workdir = self.at("shell-cwd")
        os.makedirs(workdir, exist_ok=True)
        script = f'mount --bind {shlex.quote(self.local)} /usr/local\nsudo() {{ "$@"; }}\n{command}\n'
        done = subprocess.run(["unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script],
                              cwd=workdir, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return workdir

    def test_paths_with_blanks_and_quotes_stay_one_literal_argument(self):
        cases = [
            ("my tools", lambda tool: f"'{tool}'"),
            ("it's here", lambda tool: "'" + tool.replace("'", "'\\''") + "'"),
            ("x'; touch injected; echo 'y", lambda tool: "'" + tool.replace("'", "'\\''") + "'"),
        ]
        for name, quoted in cases:
            with self.subTest(folder=name):
                tool = self.regular_tool(name)
                shutil.rmtree(self.bin, ignore_errors=True)
                [install] = self.run_calls(tool, ["cli_install"])
                command = err(install).removeprefix("ESUDO:")
                self.assertEqual(command, admin_command(quoted(tool)))
                self.assertEqual(shlex.split(command)[-2], tool)
                workdir = self.run_admin_command(command)
                self.assertEqual(os.readlink(self.link_here()), tool)
                self.assertEqual(os.listdir(workdir), [], "the command ran something of its own")

                os.unlink(self.link_here())
                with open(self.link_here(), "w"):
                    pass
                [install] = self.run_calls(tool, ["cli_install"])
                self.assertEqual(err(install), not_a_link(quoted(tool)))


if __name__ == "__main__":
    unittest.main()
