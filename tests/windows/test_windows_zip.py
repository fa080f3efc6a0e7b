#!/usr/bin/env python3
"""The programs as the zip hands them on: the program files it holds are
exactly those the programs need, each a 64-bit Windows image, and unpacked into
a folder named with spaces and Japanese characters both programs start from
there with nothing but what the folder holds.

TARNWICK_WINDOWS_ZIP names the zip, TARNWICK_WINDOWS_PROGRAMS its unpacked
folder, TARNWICK_WINE_RUN the wine launcher, TARNWICK_VERSION the version.
"""

import os
import struct
import subprocess
import unittest
import zipfile

ZIP = os.environ["TARNWICK_WINDOWS_ZIP"]
PROGRAMS = os.environ["TARNWICK_WINDOWS_PROGRAMS"]
WINE_RUN = os.environ["TARNWICK_WINE_RUN"]
VERSION = os.environ["TARNWICK_VERSION"]

PROGRAM_FILES = [
    "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libcrypto-3-x64.dll", "libgcc_s_seh-1.dll",
    "libstdc++-6.dll", "libwinpthread-1.dll", "platforms/qwindows.dll",
    "styles/qwindowsvistastyle.dll", "tarnwick-probe.exe", "tarnwick.exe",
]
AMD64 = 0x8664


def machine(image):
    """The machine a PE image is for, or None when it is none."""
    if image[:2] != b"MZ" or len(image) < 0x40:
        return None
    (nt,) = struct.unpack_from("<I", image, 0x3C)
    if image[nt:nt + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", image, nt + 4)[0]


class Zip(unittest.TestCase):
    def test_it_holds_the_program_files_and_no_other(self):
        with zipfile.ZipFile(ZIP) as z:
            names = [n for n in z.namelist() if not n.endswith("/")]
            tops = {n.split("/", 1)[0] for n in names}
            self.assertEqual(tops, {"tarnwick-%s-windows-x86_64" % VERSION})
            inside = {n.split("/", 1)[1]: n for n in names}
            programs = sorted(n for n in inside if n.lower().endswith((".exe", ".dll")))
            self.assertEqual(programs, sorted(PROGRAM_FILES))
            for name in programs:
                self.assertEqual(machine(z.read(inside[name])), AMD64, name)

    def test_both_programs_start_from_the_unpacked_folder(self):
        # No WINEPATH: every DLL must come from the folder itself.
        env = {k: v for k, v in os.environ.items() if k != "WINEPATH"}
        for program, said in (("tarnwick-probe.exe", "tarnwick-probe"),
                              ("tarnwick.exe", "tarnwick")):
            with self.subTest(program=program):
                run = subprocess.run([WINE_RUN, os.path.join(PROGRAMS, program), "--version"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=120, env=env)
                self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
                self.assertEqual(run.stdout.decode().strip(), "%s %s" % (said, VERSION))


if __name__ == "__main__":
    unittest.main()
