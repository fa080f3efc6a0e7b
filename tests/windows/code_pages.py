"""The ANSI code pages of a Western and of a Japanese Windows for programs run
under wine, which takes its own from the locale. The Japanese locale is made
here (localedef, from Debian's locales) when the machine has not made it.

A test module calls make_locales() in its setUpModule and remove_locales() in
its tearDownModule, and runs a program with the environment CODE_PAGES[cp].
"""

import os
import shutil
import subprocess
import tempfile

LOCALES = tempfile.mkdtemp(prefix="tw-locales-")
CODE_PAGES = {
    1252: {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"},
    932: {"LC_ALL": "ja_JP.UTF-8", "LANG": "ja_JP.UTF-8", "LOCPATH": LOCALES},
}


def make_locales():
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                    os.path.join(LOCALES, "ja_JP.UTF-8")], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    assert os.path.isdir(os.path.join(LOCALES, "ja_JP.UTF-8")), "localedef made no ja_JP.UTF-8"


def remove_locales():
    shutil.rmtree(LOCALES, ignore_errors=True)
