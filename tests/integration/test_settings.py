"""load_settings and save_settings through halvero-invoke.

Each run gets its own HOME and XDG_CONFIG_HOME (or none) pointed into a scratch folder, so the
real configuration folder is never read or written.
"""

import json
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import unittest
from unittest import mock

from invoke import err, ok, run_calls, tool_path

APP_ID = "app.halvero.desktop"
# A user id that the password database does not know, for the runs without root's rights.
STRANGER_UID = 54321


def os_error(code):
    return f"{os.strerror(code)} (os error {code})"


def missing_settings_key():
    return ("invalid args `settings` for command `save_settings`: "
            "command save_settings missing required key settings")


def base_env():
    return {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_CONFIG_HOME")}


class Scratch:
    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="halvero-settings-")
        self.path = os.path.realpath(self._dir.name)

    def at(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def cleanup(self):
        self._dir.cleanup()


class SettingsTestCase(unittest.TestCase):
    def setUp(self):
        self.box = Scratch()
        self.addCleanup(self.box.cleanup)

    def run_tool(self, calls, **env):
        """Runs the calls with exactly these of HOME / XDG_CONFIG_HOME set; returns the answers."""
        environment = base_env()
        environment.update(env)
        session = run_calls(calls, env=environment)
        self.assertEqual(session.proc.returncode, 0, session.stderr)
        self.assertEqual(session.garbage, [])
        answers = []
        for index in range(len(calls)):
            lines = session.answers(index)
            self.assertEqual(len(lines), 1, lines)
            answers.append(lines[0])
        return answers

    def in_config(self, config_home, name="settings.json"):
        return os.path.join(config_home, APP_ID, name)


class PathTest(SettingsTestCase):
    def test_the_configuration_folder_comes_from_the_environment(self):
        home = self.box.at("home", "user")
        xdg = self.box.at("cfg")
        passwd_home = pwd.getpwuid(os.getuid()).pw_dir
        cases = [
            ({"HOME": home}, f"{home}/.config/{APP_ID}/settings.json"),
            ({"HOME": home + "/"}, f"{home}/.config/{APP_ID}/settings.json"),
            ({"HOME": home, "XDG_CONFIG_HOME": xdg}, f"{xdg}/{APP_ID}/settings.json"),
            ({"XDG_CONFIG_HOME": xdg}, f"{xdg}/{APP_ID}/settings.json"),
            ({"HOME": home, "XDG_CONFIG_HOME": "cfg"}, f"{home}/.config/{APP_ID}/settings.json"),
            ({"HOME": home, "XDG_CONFIG_HOME": ""}, f"{home}/.config/{APP_ID}/settings.json"),
            ({"HOME": ""}, os.path.join(passwd_home, ".config", APP_ID, "settings.json")),
            ({}, os.path.join(passwd_home, ".config", APP_ID, "settings.json")),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                [answer] = self.run_tool([("load_settings", None)], **env)
                self.assertEqual(list(ok(answer)), ["path", "settings"])
                self.assertEqual(ok(answer)["path"], expected)
        self.assertEqual(os.listdir(self.box.path), [], "loading must create nothing")

    def test_without_any_home_both_commands_answer_unknown_path(self):
        runner = Stranger(self)
        os.chmod(self.box.path, 0o777)
        calls = [("load_settings", None), ("save_settings", {"settings": {"a": 1}})]
        answers = runner.run(calls, {"XDG_CONFIG_HOME": "relative/cfg"}, cwd=self.box.path)
        self.assertEqual([err(a) for a in answers], ["unknown path", "unknown path"])
        self.assertEqual(os.listdir(self.box.path), [])


class LoadTest(SettingsTestCase):
    def test_the_file_is_answered_as_it_is_or_as_null(self):
        cases = [
            (None, None),
            (b"", None),
            (b"{", None),
            (b'{"theme": "dark"} trailing', None),
            (b'{"a": 1}{"b": 2}', None),
            (b"null\n", None),
            (b'\n  {"theme": "dark"}  \n\t', {"theme": "dark"}),
            (b"[1, 2.5, \"x\"]", [1, 2.5, "x"]),
            (b"42", 42),
            (b'"text"', "text"),
            (b"true", True),
            (b'"\xff"', None),
            (b'{"name": "caf\xc3\xa9"}', {"name": "caf\u00e9"}),
            (b'\xef\xbb\xbf{"a": 1}', None),
            (b"// comment\n{}", None),
            (b"{'a': 1}", None),
        ]
        for index, (content, expected) in enumerate(cases):
            with self.subTest(content=content):
                xdg = self.box.at(f"case{index}")
                settings_file = self.in_config(xdg)
                if content is not None:
                    self.box.write(settings_file, content)
                [answer] = self.run_tool([("load_settings", None)], XDG_CONFIG_HOME=xdg)
                self.assertEqual(ok(answer), {"path": settings_file, "settings": expected})
                if content is None:
                    self.assertFalse(os.path.exists(os.path.dirname(settings_file)))
                else:
                    self.assertEqual(self.box.read(settings_file), content, "loading must not rewrite")

    def test_object_keys_keep_their_order_from_the_file(self):
        xdg = self.box.at("cfg")
        self.box.write(self.in_config(xdg), b'{"zeta": 1, "alpha": {"y": 2, "b": 3}, "mid": []}')
        [answer] = self.run_tool([("load_settings", None)], XDG_CONFIG_HOME=xdg)
        settings = ok(answer)["settings"]
        self.assertEqual(list(settings), ["zeta", "alpha", "mid"])
        self.assertEqual(list(settings["alpha"]), ["y", "b"])

    def test_a_folder_in_place_of_the_file_loads_as_null(self):
        xdg = self.box.at("cfg")
        os.makedirs(self.in_config(xdg))
        [answer] = self.run_tool([("load_settings", None)], XDG_CONFIG_HOME=xdg)
        self.assertIsNone(ok(answer)["settings"])


class SaveTest(SettingsTestCase):
    def test_values_are_written_pretty_with_keys_in_arrival_order(self):
        cases = [
            ({"theme": "dark", "uiScale": 1.25}, '{\n  "theme": "dark",\n  "uiScale": 1.25\n}\n'),
            (None, "null\n"),
            ({}, "{}\n"),
            ([], "[]\n"),
            (7, "7\n"),
            (False, "false\n"),
            ('say "hi"\n\u00e9', '"say \\"hi\\"\\n\u00e9"\n'),
            ({"z": {"b": [1, {}], "a": []}, "a": None},
             '{\n  "z": {\n    "b": [\n      1,\n      {}\n    ],\n    "a": []\n  },\n  "a": null\n}\n'),
        ]
        xdg = self.box.at("cfg")
        settings_file = self.in_config(xdg)
        for value, text in cases:
            with self.subTest(value=value):
                answers = self.run_tool([("save_settings", {"settings": value}), ("load_settings", None)],
                                        XDG_CONFIG_HOME=xdg)
                self.assertIsNone(ok(answers[0]))
                self.assertEqual(self.box.read(settings_file), text.encode())
                self.assertEqual(ok(answers[1])["settings"], value)
                self.assertEqual(sorted(os.listdir(os.path.dirname(settings_file))), ["settings.json"])

    def test_the_first_save_creates_the_folders_with_the_default_modes(self):
        home = self.box.at("home")
        os.mkdir(home)
        old_mask = os.umask(0o002)
        try:
            [answer] = self.run_tool([("save_settings", {"settings": {"a": 1}})], HOME=home)
        finally:
            os.umask(old_mask)
        self.assertIsNone(ok(answer))
        config = os.path.join(home, ".config")
        folder = os.path.join(config, APP_ID)
        settings_file = os.path.join(folder, "settings.json")
        self.assertEqual(self.box.read(settings_file), b'{\n  "a": 1\n}\n')
        for path, mode in ((config, 0o775), (folder, 0o775), (settings_file, 0o664)):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

    def test_a_broken_file_and_a_left_over_temporary_file_are_replaced(self):
        xdg = self.box.at("cfg")
        settings_file = self.in_config(xdg)
        leftover = self.in_config(xdg, "settings.json.tmp")
        self.box.write(settings_file, b"{")
        self.box.write(leftover, b'{"from": "a failed save", "long": "' + b"x" * 4096 + b'"}')
        answers = self.run_tool([
            ("load_settings", None),
            ("save_settings", {"settings": {"theme": "light"}}),
            ("load_settings", None),
        ], XDG_CONFIG_HOME=xdg)
        self.assertIsNone(ok(answers[0])["settings"])
        self.assertIsNone(ok(answers[1]))
        self.assertEqual(ok(answers[2])["settings"], {"theme": "light"})
        self.assertEqual(self.box.read(settings_file), b'{\n  "theme": "light"\n}\n')
        self.assertFalse(os.path.exists(leftover))

    def test_a_left_over_temporary_file_does_not_change_what_loads(self):
        xdg = self.box.at("cfg")
        self.box.write(self.in_config(xdg), b'{"kept": true}')
        self.box.write(self.in_config(xdg, "settings.json.tmp"), b'{"half": ')
        [answer] = self.run_tool([("load_settings", None)], XDG_CONFIG_HOME=xdg)
        self.assertEqual(ok(answer)["settings"], {"kept": True})

    def test_a_call_without_settings_is_refused_before_anything_is_written(self):
        xdg = self.box.at("cfg")
        answers = self.run_tool([("save_settings", {}), ("save_settings", {"other": 1})],
                                XDG_CONFIG_HOME=xdg)
        self.assertEqual([err(a) for a in answers], [missing_settings_key()] * 2)
        self.assertFalse(os.path.exists(xdg))

    def test_failures_answer_the_system_text_and_keep_the_old_file(self):
        blocker = self.box.at("a-file")
        self.box.write(blocker, b"not a folder")
        taken = self.box.at("taken")
        self.box.write(os.path.join(taken, APP_ID), b"a file where the folder belongs")
        folder_in_the_way = self.box.at("dir-in-the-way")
        os.makedirs(self.in_config(folder_in_the_way, "settings.json/inside"))
        cases = [
            (os.path.join(blocker, "cfg"), os_error(20)),
            (blocker, os_error(20)),
            (taken, os_error(17)),
            (folder_in_the_way, os_error(21)),
        ]
        for xdg, text in cases:
            with self.subTest(xdg=xdg):
                [answer] = self.run_tool([("save_settings", {"settings": {"a": 1}})], XDG_CONFIG_HOME=xdg)
                self.assertEqual(err(answer), text)
        self.assertEqual(self.box.read(blocker), b"not a folder")
        # The rename failed: the written temporary file stays, the folder in the way too.
        self.assertEqual(self.box.read(self.in_config(folder_in_the_way, "settings.json.tmp")),
                         b'{\n  "a": 1\n}\n')
        self.assertTrue(os.path.isdir(self.in_config(folder_in_the_way, "settings.json/inside")))

    def test_a_folder_the_user_may_not_write_refuses_the_save(self):
        runner = Stranger(self)
        xdg = self.box.at("cfg")
        settings_file = self.in_config(xdg)
        self.box.write(settings_file, b'{"old": true}\n')
        for path in (self.box.path, xdg, os.path.dirname(settings_file)):
            os.chmod(path, 0o755)
        os.chmod(settings_file, 0o644)
        answers = runner.run([("save_settings", {"settings": {"new": True}}), ("load_settings", None)],
                             {"XDG_CONFIG_HOME": xdg})
        self.assertEqual(err(answers[0]), os_error(13))
        self.assertEqual(ok(answers[1])["settings"], {"old": True})
        self.assertEqual(self.box.read(settings_file), b'{"old": true}\n')


class Stranger:
    """Runs the tool as a user id without a password-database entry and without root's rights.

    The tool is copied into a folder that user may read, since the build tree may not be.
    """

    def __init__(self, test):
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or setpriv is None:
            test.skipTest("needs root and setpriv to run the tool as another user")
        try:
            pwd.getpwuid(STRANGER_UID)
            test.skipTest(f"user id {STRANGER_UID} has a password-database entry here")
        except KeyError:
            pass
        folder = tempfile.mkdtemp(prefix="halvero-stranger-")
        test.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        tool = os.path.join(folder, "halvero-invoke")
        shutil.copy2(tool_path(), tool)
        self.launcher = os.path.join(folder, "as-stranger")
        with open(self.launcher, "w") as f:
            f.write(f'#!/bin/sh\nexec {setpriv} --reuid={STRANGER_UID} --regid={STRANGER_UID} '
                    f'--clear-groups "{tool}" "$@"\n')
        os.chmod(self.launcher, 0o755)
        self.test = test

    def run(self, calls, env, cwd=None):
        environment = base_env()
        environment.update(env)
        with mock.patch.dict(os.environ, {"HALVERO_INVOKE": self.launcher}):
            session = run_calls(calls, env=environment, cwd=cwd)
        self.test.assertEqual(session.proc.returncode, 0, session.stderr)
        return [session.answer(i) for i in range(len(calls))]


if __name__ == "__main__":
    unittest.main()
