#!/usr/bin/env python3
"""The program started where there is no display: --help and --version work,
any other start says so in a sentence, before anything else, and ends with
status 1 (never Qt's abort, its hint about reinstalling or its blame on the
platform plugin)."""

import os
import subprocess
import sys
import unittest

PROGRAM = os.environ.get("TARNWICK_PROGRAM", "")


def run(args, **env):
    clean = {k: v for k, v in os.environ.items()
             if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    clean.update(env)
    return subprocess.run([PROGRAM] + args, env=clean, capture_output=True, text=True,
                          timeout=60)


class WithoutDisplay(unittest.TestCase):
    def test_help_and_version_need_no_display(self):
        for args, expect in ((["--help"], "Usage: tarnwick"), (["--version"], "tarnwick 1.0.0")):
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(expect, r.stdout)
                self.assertEqual(r.stderr, "")

    def test_help_names_the_lists_it_reads(self):
        out = run(["--help"]).stdout
        self.assertIn("Pelmox.txt", out)
        self.assertIn("XDG_CONFIG_HOME", out)

    def test_a_start_without_a_display_is_one_sentence_and_status_1(self):
        cases = (("none at all", [], {}),
                 ("a display that is not there", [], {"DISPLAY": ":4711"}),
                 ("a platform that cannot start", [], {"QT_QPA_PLATFORM": "xcb",
                                                       "DISPLAY": ":4712"}),
                 ("a display option that names none there", ["-display", ":4713"], {}))
        for what, args, env in cases:
            with self.subTest(what):
                r = run(args, **env)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("tarnwick: ", r.stderr)
                self.assertIn("xvfb-run", r.stderr)
                self.assertNotIn("Reinstalling", r.stderr)
                self.assertEqual(r.stdout, "")
                # The program's own sentence comes first, and nothing blames the plugin.
                self.assertTrue(r.stderr.startswith("tarnwick: "), r.stderr)
                self.assertNotIn("Could not load the Qt platform plugin", r.stderr)


if __name__ == "__main__":
    if not PROGRAM:
        sys.exit("TARNWICK_PROGRAM names no program: run through CTest")
    unittest.main()
