"""Tests of scripts/smbfarm against the real smbd: what the servers answer, and that
starting and stopping leaves nothing behind. Run one class: test_smbfarm.py CLASS."""

import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import smbprobe  # noqa: E402

SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
SMBFARM = os.path.join(SCRIPTS, "smbfarm")
sys.path.insert(0, SCRIPTS)
import smbfarm_netns  # noqa: E402
TIB = 2**40
PW_ALICE = "Alice-pw 1!"
PW_BOB = "b0b's other pw"

# Sizes chosen where Samba's arithmetic could go wrong: above 2 TiB and 16 TiB,
# a full disk, a zero total, odd byte counts with a large allocation unit.
# name -> (share config, expected total bytes, expected free bytes), written out
# by hand rather than computed the way the script computes them.
SIZED_SHARES = {
    "C$": ({"fstype": "NTFS", "volume": "SYSTEM", "total": 107374182400, "free": 53687091200},
           107374182400, 53687091200),
    "D$": ({"fstype": "FAT32", "volume": "データ", "total": 2 * TIB, "free": 0}, 2 * TIB, 0),
    "E$": ({"fstype": "ReFS", "total": 16 * TIB, "free": 16 * TIB - 2**20},
           17592186044416, 17592184995840),
    "F$": ({"fstype": "CDFS", "volume": "BACKUP_2024", "total": 1125899906843624,
            "free": 123456789, "blocksize": 4096}, 1125899906842624, 123453440),
    "G$": ({"total": 0, "free": 0}, 0, 0),
    "H$": ({"total": 10 * 2**30, "free": 0, "blocksize": 512}, 10 * 2**30, 512),
    "J$": ({"fstype": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
            "volume": "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "total": 2**30, "free": 2**30},
           2**30, 2**30),
}
EXPECTED_LABELS = {"C$": ("NTFS", "SYSTEM"), "D$": ("FAT32", "データ"), "E$": ("ReFS", "E$"),
                   "F$": ("CDFS", "BACKUP_2024"), "G$": ("NTFS", "G$"),
                   "J$": ("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")}

FARM_CONFIG = {"servers": [
    {"name": "alpha", "guest": True, "addresses": 2,
     "shares": [dict(cfg, name=name) for name, (cfg, _, _) in SIZED_SHARES.items()]
     + [{"name": "I$", "deny": True}]},
    {"name": "beta", "signing": "mandatory",
     "users": [{"name": "tw_alice", "password": PW_ALICE}, {"name": "tw_bob", "password": PW_BOB}],
     "shares": [{"name": "C$", "valid_users": ["tw_alice"], "encrypt": "required"},
                {"name": "D$", "total": 5 * 2**30, "free": 2**30},
                {"name": "E$", "deny": True}]},
    {"name": "dead", "kind": "closed"},
    {"name": "mute", "kind": "silent"},
    {"name": "junk", "kind": "garbage"},
]}

DU_LINE = re.compile(r"(\d+) blocks of size (\d+)\. (\d+) blocks available")
NT_STATUS = re.compile(r"NT_STATUS_[A-Z_]+")


def run_farm(*args, **kwargs):
    return subprocess.run([SMBFARM] + list(args), capture_output=True, text=True, timeout=120,
                          **kwargs)


def start_farm(config, state, *extra):
    path = os.path.join(state, "config.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)
    result = run_farm("start", "--config", path, "--state", state, *extra)
    if result.returncode != 0:
        raise AssertionError("smbfarm start failed (%d):\n%s" % (result.returncode, result.stderr))
    with open(os.path.join(state, "farm.json"), encoding="utf-8") as f:
        return json.load(f)


def in_farm(farm):
    """Runs the block inside the farm's network namespace (as root it has its own)."""
    return smbfarm_netns.inside(farm.get("netns"))


def new_state_dir(test):
    state = tempfile.mkdtemp(prefix="smbfarm-test-")
    test.addCleanup(shutil.rmtree, state, True)
    return state


def processes_naming(text):
    """Live processes whose command line contains `text` (a state folder path)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text in cmdline and state != "Z":
            found.append((int(entry), cmdline))
    return found


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_no_processes(text, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        left = processes_naming(text)
        if not left:
            return []
        time.sleep(0.05)
    return processes_naming(text)


class Client:
    """smbclient with the farm's empty client configuration."""

    def __init__(self, farm, workdir):
        self.farm = farm
        self.workdir = workdir

    def auth_file(self, user, password):
        path = os.path.join(self.workdir, "auth-%s-%d" % (user, abs(hash(password))))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("username = %s\npassword = %s\n" % (user, password))
        return path

    def run(self, server, share, command="du", auth=None, extra=()):
        entry = self.farm["servers"][server]
        args = ["smbclient", "-s", self.farm["client_conf"], "-p", str(entry["port"]),
                "//%s/%s" % (entry["address"], share), "-c", command, "-t", "10"]
        args += ["-A", auth] if auth else ["-N"]
        args += list(extra)
        with in_farm(self.farm):
            return subprocess.run(args, capture_output=True, text=True, timeout=60)

    def du(self, server, share, **kwargs):
        result = self.run(server, share, **kwargs)
        match = DU_LINE.search(result.stdout)
        if not match:
            status = NT_STATUS.search(result.stdout + result.stderr)
            return None, status.group(0) if status else (result.stdout + result.stderr)
        blocks, size, free = map(int, match.groups())
        return (blocks * size, free * size), None

    def status(self, server, share, **kwargs):
        result = self.run(server, share, **kwargs)
        found = NT_STATUS.search(result.stdout + result.stderr)
        if result.returncode == 0 and DU_LINE.search(result.stdout):
            return "OK"
        return found.group(0) if found else "rc=%d %s" % (result.returncode, result.stderr)


class RunningFarmTest(unittest.TestCase):
    """One farm for every check of what its servers answer."""

    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp(prefix="smbfarm-test-")
        try:
            cls.farm = start_farm(FARM_CONFIG, cls.state)
        except BaseException:
            run_farm("stop", "--state", cls.state)
            shutil.rmtree(cls.state, True)
            raise
        cls.client = Client(cls.farm, cls.state)
        # Every check of this class talks to the farm from inside its namespace.
        cls.inside = in_farm(cls.farm)
        cls.inside.__enter__()
        account = cls.farm["users"]["tw_alice"]
        cls.alice = cls.client.auth_file(account["name"], account["password"])
        cls.alice_wrong = cls.client.auth_file(account["name"], account["password"] + "x")
        bob = cls.farm["users"]["tw_bob"]
        cls.bob = cls.client.auth_file(bob["name"], bob["password"])

    @classmethod
    def tearDownClass(cls):
        cls.inside.__exit__(None, None, None)
        result = run_farm("stop", "--state", cls.state)
        shutil.rmtree(cls.state, True)
        assert result.returncode == 0, result.stderr

    def test_guest_reads_the_configured_sizes_through_every_address(self):
        for server in ("alpha", "alpha-2"):
            for share, (_, total, free) in SIZED_SHARES.items():
                with self.subTest(server=server, share=share):
                    sizes, error = self.client.du(server, share)
                    self.assertIsNone(error)
                    self.assertEqual(sizes, (total, free))

    def test_exact_bytes_file_system_and_label_as_a_client_reads_them(self):
        entry = self.farm["servers"]["alpha"]
        for share, (_, total, free) in SIZED_SHARES.items():
            with self.subTest(share=share):
                info = smbprobe.probe_share(entry["address"], entry["port"], share)
                self.assertEqual((info["total"], info["free"]), (total, free))
                reported = entry["shares"][share]
                self.assertEqual((reported["expect_total"], reported["expect_free"]), (total, free))
                if share in EXPECTED_LABELS:
                    self.assertEqual((info["fstype"], info["volume"]), EXPECTED_LABELS[share])
                self.assertEqual(info["volume"], reported["expect_volume"])
                self.assertEqual(info["fstype"], reported["fstype"])
        self.assertEqual(smbprobe.probe_share(entry["address"], entry["port"], "F$")["unit"], 4096)

    def test_denied_share_refuses_guests_and_users_at_tree_connect(self):
        self.assertEqual(self.client.status("alpha", "I$"), "NT_STATUS_ACCESS_DENIED")
        entry = self.farm["servers"]["alpha"]
        with self.assertRaises(smbprobe.StatusError) as caught:
            smbprobe.probe_share(entry["address"], entry["port"], "I$")
        self.assertEqual((caught.exception.stage, caught.exception.status),
                         ("TREE_CONNECT", 0xC0000022))
        self.assertEqual(self.client.status("beta", "E$", auth=self.alice),
                         "NT_STATUS_ACCESS_DENIED")

    def test_user_logon_needs_the_right_password(self):
        self.assertEqual(self.client.du("beta", "D$", auth=self.alice), ((5 * 2**30, 2**30), None))
        self.assertEqual(self.client.status("beta", "D$", auth=self.alice_wrong),
                         "NT_STATUS_LOGON_FAILURE")
        # No guest mapping on beta: an anonymous logon does not reach the share.
        self.assertEqual(self.client.status("beta", "D$"), "NT_STATUS_ACCESS_DENIED")

    def test_share_admits_only_its_valid_users(self):
        self.assertEqual(self.client.status("beta", "C$", auth=self.alice), "OK")
        if self.farm["distinct_users"]:
            self.assertEqual(self.client.status("beta", "C$", auth=self.bob),
                             "NT_STATUS_ACCESS_DENIED")
            self.assertEqual(self.client.status("beta", "D$", auth=self.bob), "OK")

    def test_share_that_requires_encryption_refuses_smb2(self):
        self.assertEqual(self.client.status("beta", "C$", auth=self.alice,
                                            extra=("-m", "SMB2_10")), "NT_STATUS_ACCESS_DENIED")
        self.assertEqual(self.client.status("beta", "D$", auth=self.alice,
                                            extra=("-m", "SMB2_10")), "OK")

    def test_signing_requirement_is_announced(self):
        modes = {}
        for server in ("alpha", "beta"):
            entry = self.farm["servers"][server]
            conn = smbprobe.Connection(entry["address"], entry["port"])
            try:
                _, modes[server] = smbprobe.negotiate(conn)
            finally:
                conn.close()
        self.assertFalse(modes["alpha"] & smbprobe.SIGNING_REQUIRED)
        self.assertTrue(modes["beta"] & smbprobe.SIGNING_REQUIRED)

    def test_closed_endpoint_refuses(self):
        entry = self.farm["servers"]["dead"]
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((entry["address"], entry["port"]), timeout=3).close()

    def test_silent_endpoint_accepts_and_never_answers(self):
        entry = self.farm["servers"]["mute"]
        conn = smbprobe.Connection(entry["address"], entry["port"], timeout=1.5)
        try:
            with self.assertRaises(socket.timeout):
                smbprobe.negotiate(conn)
            # Still open: a send does not fail and nothing has arrived.
            conn.sock.sendall(b"\0\0\0\0")
            conn.sock.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                conn.sock.recv(1)
        finally:
            conn.close()

    def test_garbage_endpoint_answers_something_that_is_not_smb_then_closes(self):
        entry = self.farm["servers"]["junk"]
        conn = smbprobe.Connection(entry["address"], entry["port"], timeout=5)
        try:
            with self.assertRaises(smbprobe.ProtocolError):
                smbprobe.negotiate(conn)
        finally:
            conn.close()
        with socket.create_connection((entry["address"], entry["port"]), timeout=5) as s:
            s.sendall(b"\0\0\0\x10" + b"\xfeSMB" + b"\0" * 12)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        self.assertGreaterEqual(len(data), 100)
        self.assertNotEqual(data[0], 0)
        self.assertNotIn(b"\xfeSMB", data)

    def test_endpoints_and_accounts_reported(self):
        servers = self.farm["servers"]
        endpoints = [(e["address"], e["port"]) for e in servers.values()]
        self.assertEqual(len(set(endpoints)), len(endpoints))
        for name, entry in servers.items():
            with self.subTest(name=name):
                self.assertTrue(entry["address"].startswith("127."))
                if self.farm["root"]:
                    self.assertEqual((entry["port"], entry["host"]), (445, entry["address"]))
                else:
                    self.assertEqual(entry["host"], "%s:%d" % (entry["address"], entry["port"]))
        self.assertEqual(servers["alpha"]["shares"]["C$"]["unc"],
                         "\\\\%s\\C$" % servers["alpha"]["host"])
        self.assertEqual(servers["alpha-2"]["pid"], servers["alpha"]["pid"])
        names = {u["name"] for u in self.farm["users"].values()}
        if self.farm["root"]:
            self.assertEqual(len(names), 2)
            for user in names:
                self.assertIn(self.farm["id"], user)
                pwd.getpwnam(user)
        else:
            self.assertEqual(names, {pwd.getpwuid(os.getuid()).pw_name})


class LifecycleTest(unittest.TestCase):
    """Starting, stopping, running a command, and failing cleanly."""

    SMALL = {"servers": [
        {"name": "one", "guest": True, "users": [{"name": "tw_carol", "password": "c-pw"}],
         "shares": [{"name": "C$", "total": 2**30, "free": 2**29}]},
        {"name": "mute", "kind": "silent"}]}

    def assert_gone(self, state, farm):
        self.assertEqual(wait_for_no_processes(state), [])
        self.assertEqual(wait_for_no_processes("tw-farm-%s-" % farm["id"]), [])
        self.assertEqual([pid for pid in farm["pids"] if running(pid)], [])
        for user in farm["users"].values():
            if farm["root"]:
                with self.assertRaises(KeyError):
                    pwd.getpwnam(user["name"])
        self.assertFalse(os.path.exists(os.path.join(state, "farm.json")))
        if farm.get("netns"):
            self.assertFalse(os.path.exists(farm["netns"]), "the farm's namespace is left")

    def test_stop_ends_every_process_including_rpc_servers_and_removes_accounts(self):
        state = new_state_dir(self)
        farm = start_farm(self.SMALL, state)
        # A share listing makes smbd start samba-dcerpcd, which leaves smbd's session.
        entry = farm["servers"]["one"]
        with in_farm(farm):
            listing = subprocess.run(["smbclient", "-s", farm["client_conf"], "-N", "-p",
                                      str(entry["port"]), "-L", "//%s" % entry["address"]],
                                     capture_output=True, text=True, timeout=30)
        self.assertIn("C$", listing.stdout)
        self.assertTrue(any("dcerpcd" in cmd for _, cmd in processes_naming(state)))
        result = run_farm("stop", "--state", state)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_gone(state, farm)
        again = run_farm("stop", "--state", state)
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_run_passes_the_farm_and_returns_the_command_status(self):
        state = new_state_dir(self)
        path = os.path.join(state, "config.json")
        with open(path, "w") as f:
            json.dump(self.SMALL, f)
        script = ('import os, shutil, sys; '
                  'shutil.copy(os.environ["TARNWICK_FARM"], %r); sys.exit(7)'
                  % os.path.join(state, "farm-seen.json"))
        result = run_farm("run", "--config", path, "--state", state, "--",
                          sys.executable, "-c", script)
        self.assertEqual(result.returncode, 7, result.stderr)
        with open(os.path.join(state, "farm-seen.json")) as f:
            farm = json.load(f)
        self.assertRegex(farm["servers"]["one"]["host"], r"^127\.\d+\.\d+\.\d+(:\d+)?$")
        self.assert_gone(state, farm)

    def test_run_stops_the_farm_when_it_is_terminated(self):
        state = new_state_dir(self)
        path = os.path.join(state, "config.json")
        with open(path, "w") as f:
            json.dump(self.SMALL, f)
        marker = os.path.join(state, "child-started")
        child = ("import os, shutil, signal, sys, time; "
                 "signal.signal(signal.SIGTERM, lambda *a: sys.exit(3)); "
                 "shutil.copy(os.environ['TARNWICK_FARM'], %r); os.replace(%r, %r); "
                 "time.sleep(60)" % (marker + ".tmp", marker + ".tmp", marker))
        runner = subprocess.Popen([SMBFARM, "run", "--config", path, "--state", state, "--",
                                   sys.executable, "-c", child],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and time.monotonic() < deadline:
            self.assertIsNone(runner.poll(), runner.stderr.read() if runner.poll() else "")
            time.sleep(0.05)
        self.assertTrue(processes_naming(state))
        runner.send_signal(signal.SIGTERM)
        self.assertEqual(runner.wait(timeout=60), 3)
        runner.stdout.close()
        runner.stderr.close()
        with open(marker) as f:
            self.assert_gone(state, json.load(f))

    def test_failed_start_shows_the_log_and_cleans_up(self):
        state = new_state_dir(self)
        fake = os.path.join(state, "fake-smbd")
        seen = os.path.join(state, "state-seen-by-smbd.json")
        with open(fake, "w") as f:
            # Keeps the farm's record of what it made, to check that all of it is undone.
            f.write("#!/bin/sh\ncp '%s' '%s'\necho 'cannot bind: fake failure for the test'\n"
                    "exit 1\n" % (os.path.join(state, "smbfarm-state.json"), seen))
        os.chmod(fake, 0o755)
        path = os.path.join(state, "config.json")
        with open(path, "w") as f:
            json.dump(self.SMALL, f)
        result = run_farm("start", "--config", path, "--state", state,
                          env=dict(os.environ, TARNWICK_SMBD=fake))
        self.assertEqual(result.returncode, 1)
        self.assertIn("fake failure for the test", result.stderr)
        self.assertEqual(wait_for_no_processes(state), [])
        self.assertFalse(os.path.exists(os.path.join(state, "farm.json")))
        self.assertFalse(os.path.exists(os.path.join(state, "smbfarm-state.json")))
        with open(seen) as f:
            made = json.load(f)["users"]
        self.assertEqual(len(made), 1 if os.geteuid() == 0 else 0)
        for account in made:
            with self.assertRaises(KeyError):
                pwd.getpwnam(account)

    def test_bad_configuration_is_refused_before_anything_starts(self):
        cases = {
            "unknown kind": {"servers": [{"name": "a", "kind": "ftp"}]},
            "share name with a bracket": {"servers": [{"name": "a", "shares": [{"name": "C]x"}]}]},
            "volume with a newline": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "volume": "x\n[evil]"}]}]},
            "volume over 32 bytes": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "volume": "データデータデータデータ"}]}]},
            "fstype with a substitution": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "fstype": "%S"}]}]},
            "negative size": {"servers": [{"name": "a", "shares": [{"name": "C$", "total": -1}]}]},
            "size beyond 64 bits": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "total": 2**64}]}]},
            "blocksize not a power of two": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "blocksize": 1000}]}]},
            "valid user not listed": {"servers": [{"name": "a", "shares": [
                {"name": "C$", "valid_users": ["tw_zed"]}]}]},
            "password with a line break": {"servers": [{"name": "a", "users": [
                {"name": "tw_x", "password": "a\nb"}]}]},
            "user name with a shell character": {"servers": [{"name": "a", "users": [
                {"name": "tw;rm", "password": "p"}]}]},
            "alias clashes with a server": {"servers": [{"name": "a", "addresses": 2},
                                                        {"name": "a-2", "kind": "closed"}]},
            "no servers": {"servers": []},
            "unknown signing": {"servers": [{"name": "a", "signing": "sometimes"}]},
            "unknown field": {"servers": [{"name": "a", "shares": [{"name": "C$", "size": 1}]}]},
        }
        state = new_state_dir(self)
        path = os.path.join(state, "config.json")
        for label, config in cases.items():
            with self.subTest(label):
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(config, f, ensure_ascii=False)
                result = run_farm("start", "--config", path, "--state", state)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("smbfarm: "), result.stderr)
                self.assertFalse(os.path.exists(os.path.join(state, "servers")))
        with open(path, "w") as f:
            f.write("{not json")
        result = run_farm("start", "--config", path, "--state", state)
        self.assertEqual(result.returncode, 2)
        self.assertIn("not valid JSON", result.stderr)

    def test_farms_started_together_get_distinct_endpoints(self):
        states = [new_state_dir(self) for _ in range(4)]
        # With accounts, so that useradd runs in several farms at once too.
        config = {"servers": [{"name": "s", "guest": True, "addresses": 2,
                               "users": [{"name": "tw_par", "password": "par-pw"}],
                               "shares": [{"name": "C$"}]},
                              {"name": "gone", "kind": "closed"}]}
        farms = [None] * len(states)
        errors = []
        # As root, all in one network namespace, where they share the address space.
        shared = ("--netns", "tw-test-%d" % os.getpid())

        def start(i):
            try:
                farms[i] = start_farm(config, states[i], *shared)
            except BaseException as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=start, args=(i,)) for i in range(len(states))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        try:
            self.assertEqual(errors, [])
            endpoints = [(e["address"], e["port"]) for farm in farms
                         for e in farm["servers"].values()]
            self.assertEqual(len(set(endpoints)), len(endpoints))
            client = Client(farms[0], states[0])
            for farm in farms:
                client.farm = farm
                self.assertEqual(client.status("s-2", "C$"), "OK")
                account = farm["users"]["tw_par"]
                self.assertEqual(client.status("s", "C$", auth=client.auth_file(
                    account["name"], account["password"])), "OK")
                closed = farm["servers"]["gone"]
                with self.assertRaises(ConnectionRefusedError), in_farm(farm):
                    socket.create_connection((closed["address"], closed["port"]), timeout=3)
        finally:
            for state in states:
                run_farm("stop", "--state", state)
        for state, farm in zip(states, farms):
            self.assert_gone(state, farm)

    def test_start_again_in_the_same_folder_replaces_the_old_farm(self):
        state = new_state_dir(self)
        first = start_farm(self.SMALL, state)
        second = start_farm(self.SMALL, state)
        try:
            for user in first["users"].values():
                if first["root"]:
                    with self.assertRaises(KeyError):
                        pwd.getpwnam(user["name"])
            self.assertNotEqual(first["id"], second["id"])
            old_pid = first["servers"]["one"]["pid"]
            self.assertNotIn(old_pid, [pid for pid, _ in processes_naming(state)])
            client = Client(second, state)
            self.assertEqual(client.du("one", "C$"), ((2**30, 2**29), None))
        finally:
            self.assertEqual(run_farm("stop", "--state", state).returncode, 0)
        self.assert_gone(state, second)

    def test_long_state_path_with_blanks(self):
        base = new_state_dir(self)
        # As root the accounts must be able to pass through every folder above the farm.
        os.chmod(base, 0o755)
        state = os.path.join(base, "a folder with blanks", "x" * 70)
        os.makedirs(state)
        farm = start_farm(self.SMALL, state)
        try:
            self.assertEqual(Client(farm, state).du("one", "C$"), ((2**30, 2**29), None))
        finally:
            self.assertEqual(run_farm("stop", "--state", state).returncode, 0)
        self.assert_gone(state, farm)
        links = [p for p in os.listdir(tempfile.gettempdir()) + os.listdir("/tmp")
                 if p.startswith("tw-farm-%s-" % farm["id"])]
        self.assertEqual(links, [])


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class NamespaceTest(unittest.TestCase):
    """As root every farm runs in a network namespace: its own, or one it is given."""

    SMALL = LifecycleTest.SMALL
    assert_gone = LifecycleTest.assert_gone

    def test_as_root_a_farm_has_a_namespace_of_its_own_or_shares_the_one_it_names(self):
        shared = "tw-test-%d" % os.getpid()
        own, first, second = (new_state_dir(self) for _ in range(3))
        farms = [start_farm(self.SMALL, own)]
        try:
            for state in (first, second):
                path = os.path.join(state, "config.json")
                with open(path, "w") as f:
                    json.dump(self.SMALL, f)
                result = run_farm("start", "--config", path, "--state", state, "--netns", shared)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(state, "farm.json")) as f:
                    farms.append(json.load(f))
            self.assertEqual(farms[1]["netns"], farms[2]["netns"])
            self.assertEqual(farms[1]["netns"], "/run/netns/" + shared)
            self.assertNotEqual(farms[0]["netns"], farms[1]["netns"])
            for farm, state in zip(farms, (own, first, second)):
                self.assertEqual(Client(farm, state).du("one", "C$"), ((2**30, 2**29), None))
            # The shared namespace stays while a farm still runs in it.
            self.assertEqual(run_farm("stop", "--state", first).returncode, 0)
            self.assertTrue(os.path.exists(farms[1]["netns"]))
            self.assertEqual(Client(farms[2], second).du("one", "C$"), ((2**30, 2**29), None))
        finally:
            for state in (own, first, second):
                run_farm("stop", "--state", state)
        for farm, state in zip(farms, (own, first, second)):
            self.assert_gone(state, farm)


@unittest.skipUnless(os.geteuid() == 0, "network namespaces need root")
class BusyPortsTest(unittest.TestCase):
    """As on a machine whose own Samba and KDC listen on every address: a network of
    the test's own where 0.0.0.0:445, 88, 389 and 636 are taken. Farms still start,
    tests reach them, and the machine's listeners keep their ports."""

    def busy(self, *cmd):
        return subprocess.run(["unshare", "-n", os.path.join(SCRIPTS, "busyports"), "--lo-up",
                               "--"] + list(cmd), capture_output=True, text=True, timeout=180)

    def config(self):
        return os.path.join(HERE, "fixture-farm.json")

    def test_run_reaches_its_farm_while_the_ports_are_taken(self):
        state = new_state_dir(self)
        result = self.busy(SMBFARM, "run", "--config", self.config(), "--state", state, "--",
                           sys.executable, os.path.join(HERE, "check_fixture.py"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("answers as configured", result.stdout)

    def test_a_test_started_through_farmexec_joins_the_farm(self):
        state = new_state_dir(self)
        farm_json = os.path.join(state, "farm.json")
        check = os.path.join(HERE, "check_fixture.py")
        script = ('"$0" start --config "$1" --state "$2" >/dev/null || exit 1\n'
                  'TARNWICK_FARM="$3" "$4" "$5" "$6"; joined=$?\n'
                  'TARNWICK_FARM="$3" "$5" "$6" >/dev/null 2>&1; outside=$?\n'
                  '"$0" stop --state "$2" || exit 1\n'
                  'echo "joined=$joined outside=$outside"\n')
        result = self.busy("sh", "-c", script, SMBFARM, self.config(), state, farm_json,
                           os.path.join(SCRIPTS, "farmexec"), sys.executable, check)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Outside the farm's namespace the taken port 445 answers instead of the farm.
        self.assertIn("joined=0 outside=1", result.stdout)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if result.testsRun and len(result.skipped) == result.testsRun:
        # A group that cannot run for this account is skipped in CTest's eyes, not passed.
        print("skipped: %s" % result.skipped[0][1])
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
