#!/usr/bin/env python3
"""tarnwick.exe itself under wine, on Qt's Windows platform and the X display
that scripts/windows/test-under-wine starts: the zip's programs copied into a
folder named with spaces and Japanese characters, driven with xdotool. A test
plugin beside the program writes what its table and its boxes show, so the
values read are the window's own.

TARNWICK_FARM names the farm's farm.json, TARNWICK_WINE_RUN the wine launcher,
TARNWICK_WINDOWS_PROGRAMS the unpacked zip, TARNWICK_WINDOW_DUMP the plugin.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from code_pages import CODE_PAGES, make_locales, remove_locales

FARM = json.load(open(os.environ["TARNWICK_FARM"]))
WINE_RUN = os.environ["TARNWICK_WINE_RUN"]
PROGRAMS = os.environ["TARNWICK_WINDOWS_PROGRAMS"]
DUMP_PLUGIN = os.environ["TARNWICK_WINDOW_DUMP"]
SHOTS = os.environ.get("TARNWICK_SHOTS", "")

# A Japanese Windows: the ANSI code page 932.
JAPANESE = CODE_PAGES[932]
FOLDER_NAME = "Tarnwick Caf\u00e9 \u30c4\u30fc\u30eb"
MISSING_LIST = "\u3053\u306e\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u3089\u306a\u3044"
STOP_QUESTION = "\u51e6\u7406\u3092\u3053\u3053\u3067\u4e2d\u65ad\u3057\u307e\u3059\u3002"


def setUpModule():
    make_locales()


def tearDownModule():
    remove_locales()


def host(name):
    return FARM["servers"][name]["host"]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def wine_output(*args):
    return subprocess.run([WINE_RUN] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip()


def user_appdata():
    """The folder %APPDATA% names in the wine prefix (wine sets the variable
    itself)."""
    return wine_output("winepath", "-u", wine_output("cmd", "/c", "echo %APPDATA%"))


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().split()


class Window(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tw-window-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.folder = os.path.join(self.work, FOLDER_NAME)
        shutil.copytree(PROGRAMS, self.folder)
        os.mkdir(os.path.join(self.folder, "generic"))
        shutil.copy(DUMP_PLUGIN, os.path.join(self.folder, "generic"))
        # The user's own list, there only when a case puts it there.
        self.appdata = user_appdata()
        self.assertTrue(os.path.isdir(self.appdata), self.appdata)
        self.own_list = os.path.join(self.appdata, "tarnwick")
        shutil.rmtree(self.own_list, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.own_list, True)
        self.dump = os.path.join(self.work, "window.json")
        self.run_ = None

    def tearDown(self):
        if self.run_ is not None:
            if SHOTS and shutil.which("import"):  # ImageMagick's, for a person to look at
                subprocess.run(["import", "-window", "root",
                                os.path.join(SHOTS, self.id().rsplit(".", 1)[-1] + ".png")],
                               stderr=subprocess.DEVNULL)
            self.run_.kill()
            self.run_.wait()

    def write_list(self, folder, lines, encoding="cp932"):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Pelmox.txt"), "wb") as f:
            f.write("".join("%s,%s\r\n" % line for line in lines).encode(encoding))

    def start(self):
        env = dict(os.environ, **JAPANESE)
        self.run_ = subprocess.Popen(
            [WINE_RUN, os.path.join(self.folder, "tarnwick.exe"), "-plugin",
             "tarnwickdump:" + windows_path(self.dump)],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def shown(self, until, seconds=90):
        """The last dump once until(dump) holds; fails after seconds."""
        last = None
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(self.dump, encoding="utf-8") as f:
                    last = json.load(f)
                if until(last):
                    return last
            except (OSError, ValueError):
                pass
            if self.run_.poll() is not None:
                self.fail("tarnwick.exe ended (%s): %s" % (self.run_.returncode,
                                                         self.run_.stderr.read().decode()))
            time.sleep(0.25)
        self.fail("not shown in %d s; last seen: %s" % (seconds, last))

    def window(self):
        for _ in range(90):
            found = xdotool("search", "--name", "^Tarnwick$")
            if found:
                return found[0]
            time.sleep(1)
        self.fail("no Tarnwick window")

    def scan_all(self):
        window = self.window()
        self.shown(lambda d: d.get("rows"))
        geometry = dict(line.split("=") for line in
                        xdotool("getwindowgeometry", "--shell", window))
        # Scan All sits 1,020 x 630 twips (68 x 42 px) into the window.
        xdotool("mousemove", str(int(geometry["X"]) + 68), str(int(geometry["Y"]) + 42),
                "click", "1")
        return window

    @staticmethod
    def box(text):
        return lambda d: any(b["text"] == text for b in d["boxes"])

    def test_scan_all_shows_the_true_values_of_every_share(self):
        # A list in code page 932 with a Japanese server name.
        self.write_list(self.folder, [("\u30d5\u30a1\u30a4\u30eb\u9bd6", host("guest")),
                                      ("dead", host("dead"))])
        self.start()
        self.scan_all()
        shown = self.shown(self.box("completed."))
        shares = FARM["servers"]["guest"]["shares"]
        self.assertEqual(shown["rows"], [
            ["\u30d5\u30a1\u30a4\u30eb\u9bd6", host("guest"), "", "", "", "", "", "", ""],
            ["C:", "", "50.0", "NTFS", "51200MB", "51200MB", "102400MB",
             shares["C$"]["expect_volume"], "\\\\%s\\C$" % host("guest")],
            ["D:", "", "33.3", "FAT32", "1048576MB", "2097152MB", "3145728MB",
             shares["D$"]["expect_volume"], "\\\\%s\\D$" % host("guest")],
            ["dead", host("dead"), "", "", "", "", "", "", ""],
        ])
        self.assertEqual([b["title"] for b in shown["boxes"]], ["Pelmox"])
        # The zip's platform plugin and style, not Qt's fallbacks.
        self.assertEqual((shown["platform"], shown["style"]), ("windows", "windowsvista"))

    def test_the_users_own_list_in_appdata_comes_first(self):
        self.write_list(self.folder, [("guest", host("guest"))])
        self.write_list(self.own_list, [("own", host("dead"))])
        self.start()
        shown = self.shown(lambda d: d.get("rows"))
        self.assertEqual(shown["rows"], [["own", host("dead"), "", "", "", "", "", "", ""]])

    def test_a_hidden_list_counts_as_missing(self):
        self.write_list(self.folder, [("guest", host("guest"))])
        listed = subprocess.run([WINE_RUN, "attrib", "+h",
                                 windows_path(os.path.join(self.folder, "Pelmox.txt"))],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(listed.returncode, 0, listed.stdout)
        self.start()
        shown = self.shown(lambda d: d["boxes"])
        self.assertEqual(len(shown["boxes"]), 1, shown)
        text = shown["boxes"][0]["text"]
        self.assertIn(windows_path(self.folder) + "\\Pelmox.txt", text)
        self.assertIn(MISSING_LIST, text)

    def test_escape_on_a_scan_error_asks_whether_to_stop(self):
        # A server that takes the connection and never answers: its error box
        # comes at the reply bound, and ESC there is meant for the run.
        self.write_list(self.folder, [("mute", host("mute")), ("dead", host("dead"))])
        self.start()
        self.scan_all()
        error = "75 Path/File access error (no reply in time)"
        self.shown(self.box(error), 30)
        box = xdotool("search", "--name", "^btnRefreshSelected$")
        self.assertTrue(box, "no window for the error box")
        xdotool("windowfocus", "--sync", box[0])
        xdotool("key", "Escape")
        shown = self.shown(self.box(STOP_QUESTION), 20)
        self.assertEqual([b["title"] for b in shown["boxes"]], ["Pelmox"])


if __name__ == "__main__":
    unittest.main()
