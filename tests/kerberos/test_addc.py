"""Kerberos logons against the Samba AD DC of scripts/addc, checked with smbclient.

Under CTest the kerberos.dc fixture has started the DC and TARNWICK_ADDC names its
addc.json; run by hand, the tests start a DC of their own. Exits 77 (skipped) when
not root, since only root can run a DC."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ADDC = os.path.join(HERE, "..", "..", "scripts", "addc")
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.dont_write_bytecode = True
import smbfarm_netns  # noqa: E402
DU_LINE = re.compile(r"(\d+) blocks of size (\d+)\. (\d+) blocks available")
NT_STATUS = re.compile(r"NT_STATUS_[A-Z_]+")


def addc(*args):
    return subprocess.run([ADDC] + list(args), capture_output=True, text=True, timeout=300)


# The network namespace this test runs in (as root the DCs have one): further DCs
# start there too, so that the test reaches them.
joined = None


def start_dc(state):
    global joined
    where = os.path.basename(joined) if joined else "auto"
    result = addc("start", "--state", state, "--netns", where)
    if result.returncode != 0:
        raise AssertionError("addc start failed (%d):\n%s" % (result.returncode, result.stderr))
    with open(os.path.join(state, "addc.json"), encoding="utf-8") as f:
        info = json.load(f)
    if info.get("netns") and not joined:
        smbfarm_netns.enter(info["netns"])
        joined = info["netns"]
    return info


def dc_processes(info, by_conf=True):
    """Live processes of a DC: samba's session (its workers rename themselves) and,
    with by_conf, the smbd and winbindd it starts, which name the DC's smb.conf."""
    found = []
    roots = set(info["pids"])
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if fields[0] == "Z":
            continue
        if int(entry) in roots or int(fields[3]) in roots or by_conf and info["conf"] in cmdline:
            found.append(int(entry))
    return found


class Dc:
    """A running DC and a client environment for it."""

    def __init__(self, info, state, workdir):
        self.info = info
        self.state = state
        self.workdir = workdir
        self.count = 0

    def ticket(self, user, lifetime=None):
        self.count += 1
        ccache = os.path.join(self.workdir, "cc-%s-%d" % (user, self.count))
        args = ["kinit", "--state", self.state, "--user", user, "--ccache", ccache]
        if lifetime:
            args += ["--lifetime", lifetime]
        result = addc(*args)
        if result.returncode != 0:
            raise AssertionError("addc kinit failed: %s" % result.stderr)
        return ccache

    def env(self, ccache):
        return dict(os.environ, KRB5CCNAME="FILE:%s" % ccache, **self.info["env"])

    def smbclient(self, share, ccache, host=None, command="du"):
        args = ["smbclient", "-s", self.info["client_conf"], "-N", "--use-kerberos=required",
                "//%s/%s" % (host or self.info["host"], share), "-c", command, "-t", "10"]
        return subprocess.run(args, capture_output=True, text=True, timeout=60,
                              env=self.env(ccache))

    def du(self, share, ccache, host=None):
        """(total bytes, free bytes), or the NT_STATUS text of the failure."""
        result = self.smbclient(share, ccache, host)
        match = DU_LINE.search(result.stdout)
        if match:
            blocks, size, free = map(int, match.groups())
            return blocks * size, free * size
        status = NT_STATUS.search(result.stdout + result.stderr)
        return status.group(0) if status else (result.stdout + result.stderr).strip()


class KerberosLogonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global joined
        cls.workdir = tempfile.mkdtemp(prefix="addc-test-")
        os.chmod(cls.workdir, 0o711)  # domain accounts pass through to the DC's shares
        cls.own_state = None
        path = os.environ.get("TARNWICK_ADDC")
        if path:
            with open(path, encoding="utf-8") as f:
                info = json.load(f)
            state = os.path.dirname(path)
            joined = info.get("netns")  # scripts/farmexec has put this process there
        else:
            cls.own_state = state = os.path.join(cls.workdir, "dc")
            info = start_dc(state)
        cls.dc = Dc(info, state, cls.workdir)

    @classmethod
    def tearDownClass(cls):
        if cls.own_state:
            addc("stop", "--state", cls.own_state)
        shutil.rmtree(cls.workdir, True)

    def test_user_ticket_reads_every_share_with_its_sizes(self):
        ticket = self.dc.ticket("tw_user")
        # The default shares, written out: 100 GiB half free, 2 TiB full.
        self.assertEqual(self.dc.du("C$", ticket), (107374182400, 53687091200))
        self.assertEqual(self.dc.du("D$", ticket), (2199023255552, 0))
        for name, share in self.dc.info["shares"].items():
            with self.subTest(share=name):
                self.assertEqual(self.dc.du(name, ticket),
                                 (share["expect_total"], share["expect_free"]))

    def test_user_the_shares_do_not_admit_is_denied_at_tree_connect(self):
        ticket = self.dc.ticket("tw_other")
        for name in self.dc.info["shares"]:
            with self.subTest(share=name):
                self.assertEqual(self.dc.du(name, ticket), "NT_STATUS_ACCESS_DENIED")

    def test_the_service_ticket_is_for_the_dc_name(self):
        ticket = self.dc.ticket("tw_user")
        self.assertIsInstance(self.dc.du("C$", ticket), tuple)
        listing = subprocess.run(["klist", "-c", "FILE:%s" % ticket], capture_output=True,
                                 text=True, env=self.dc.env(ticket))
        self.assertIn("cifs/%s@%s" % (self.dc.info["host"], self.dc.info["realm"]),
                      listing.stdout)
        # By address there is no service principal to ask for.
        self.assertNotIsInstance(self.dc.du("C$", ticket, host=self.dc.info["address"]), tuple)

    def test_no_ticket_or_an_expired_one_gets_no_logon(self):
        empty = os.path.join(self.workdir, "no-ticket")
        self.assertNotIsInstance(self.dc.du("C$", empty), tuple)
        short = self.dc.ticket("tw_user", lifetime="1s")
        time.sleep(2.1)
        self.assertNotIsInstance(self.dc.du("C$", short), tuple)

    def test_kinit_names_the_unknown_user(self):
        result = addc("kinit", "--state", self.dc.state, "--user", "tw_nobody", "--ccache",
                      os.path.join(self.workdir, "cc-nobody"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("tw_nobody", result.stderr)


class LifecycleTest(unittest.TestCase):
    def test_second_dc_from_the_template_works_and_stops_cleanly(self):
        base = tempfile.mkdtemp(prefix="addc-life-")
        self.addCleanup(shutil.rmtree, base, True)
        os.chmod(base, 0o755)
        # Long and with blanks: Samba's sockets must still fit and its commands not split.
        state = os.path.join(base, "a folder with blanks", "d" * 60)
        os.makedirs(state)
        first = start_dc(state)
        try:
            self.assertIsNone(first["timings"]["provision"])  # the template was cached
            dc = Dc(first, state, base)
            self.assertEqual(dc.du("C$", dc.ticket("tw_user")), (107374182400, 53687091200))
            second = start_dc(state)  # a start over a running DC replaces it
            self.assertEqual(dc_processes(first, by_conf=False), [])
            dc.info = second
            self.assertEqual(dc.du("D$", dc.ticket("tw_user")), (2199023255552, 0))
        finally:
            result = addc("stop", "--state", state)
        self.assertEqual(result.returncode, 0, result.stderr)
        deadline = time.monotonic() + 10
        while dc_processes(second) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(dc_processes(second), [])
        self.assertFalse(os.path.exists(os.path.join(state, "addc.json")))
        self.assertEqual(addc("stop", "--state", state).returncode, 0)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: a Samba domain controller needs root")
        sys.exit(77)
    unittest.main()
