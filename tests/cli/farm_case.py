"""What the tool's farm tests share: the farm's description, its servers, and a
test case with a folder of its own for the files it writes."""

import json
import os
import shutil
import tempfile
import unittest

PROBE = os.environ.get("TARNWICK_PROBE", "tarnwick-probe")
FARM = json.load(open(os.environ["TARNWICK_FARM"])) if "TARNWICK_FARM" in os.environ else None


def server(name):
    return FARM["servers"][name]


def host(name):
    return server(name)["host"]


def share(name, sh):
    return server(name)["shares"][sh]


class FarmCase(unittest.TestCase):
    tmp_prefix = "tw-farm-"

    def setUp(self):
        if FARM is None:
            self.fail("TARNWICK_FARM is not set")
        self.dir = tempfile.mkdtemp(prefix=self.tmp_prefix)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(path, mode)
        return path
