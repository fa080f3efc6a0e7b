#!/usr/bin/env python3
"""The Windows programs under wine against a farm of real servers: what
tarnwick-probe.exe reads must be the servers' true values, with guest logons,
NTLM through SSPI as far as wine carries it, refusals and unreachable hosts.

TARNWICK_FARM names the farm's farm.json, TARNWICK_WINE_RUN the wine launcher,
TARNWICK_PROBE_EXE the program (in the unpacked zip, or in the build folder
with TARNWICK_WINDOWS_RUNTIME naming the DLLs' folders, ':' between them).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from code_pages import CODE_PAGES, make_locales, remove_locales

FARM = json.load(open(os.environ["TARNWICK_FARM"]))
WINE_RUN = os.environ["TARNWICK_WINE_RUN"]
PROBE = os.environ["TARNWICK_PROBE_EXE"]
RUNTIME = os.environ.get("TARNWICK_WINDOWS_RUNTIME", "")


def wine_argv(program, args):
    return [WINE_RUN] + (["--path", RUNTIME] if RUNTIME else []) + [program] + list(args)


def wine(program, args, stdin=b"", timeout=120, env=None):
    return subprocess.run(wine_argv(program, args), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout,
                          env=dict(os.environ, **(env or {})))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def server(name):
    return FARM["servers"][name]


def unc(name, share):
    return "\\\\%s\\%s" % (server(name)["host"], share)


def user(name):
    return FARM["users"][name]


def probe(args, stdin=b"", env=None, encoding="utf-8"):
    p = wine(PROBE, ["--format", "json"] + args, stdin=stdin, env=env)
    rows = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line.strip()]
    return p.returncode, rows, p.stderr.decode(encoding, "replace")


def audited(name, account):
    """The server's logon audit lines for account: (status, line) pairs."""
    found = []
    with open(server(name)["log"], errors="replace") as log:
        for line in log:
            if "Auth: [" in line and ("\\[%s] at" % account) in line:
                found.append((line.split("status [", 1)[1].split("]", 1)[0], line))
    return found


class TrueValues(unittest.TestCase):
    def assertTrueValues(self, row, name, share):
        want = server(name)["shares"][share]
        self.assertIsNone(row["error_number"], row)
        self.assertEqual(row["free_bytes"], want["expect_free"], row)
        self.assertEqual(row["total_bytes"], want["expect_total"], row)
        self.assertEqual(row["file_system"], want["fstype"], row)
        self.assertEqual(row["volume_label"], want["expect_volume"], row)
        self.assertEqual(row["share_name"], unc(name, share), row)


class Probe(TrueValues):
    def test_guest_shares_read_true_values(self):
        code, rows, err = probe([unc("guest", "C$"), unc("guest", "D$")])
        self.assertEqual(code, 0, err)
        self.assertEqual(len(rows), 2)
        self.assertTrueValues(rows[0], "guest", "C$")
        self.assertTrueValues(rows[1], "guest", "D$")

    def test_refusals_and_absent_hosts_keep_their_numbers(self):
        code, rows, err = probe([unc("guest", "H$"), unc("guest", "Q$"), unc("dead", "C$")])
        self.assertEqual(code, 1, err)
        self.assertEqual([r["error_number"] for r in rows], [70, 76, 76], rows)
        # Winsock's refusal is named as such; the share the server lacks is not.
        self.assertEqual([r["error"] for r in rows[1:]],
                         ["Path not found", "Path not found (connection refused)"], rows)

    def test_a_password_goes_through_sspi_and_the_server_accepts_it(self):
        # wine 8's NTLM gives no session key (its SECPKG_ATTR_SESSION_KEY is a
        # stub), so the session cannot be signed and the share is not read:
        # what can be seen is the server taking the logon.
        alice = user("tw_alice")
        code, rows, err = probe(["--user", alice["name"], "--password-stdin", unc("signed", "C$")],
                                stdin=(alice["password"] + "\n").encode())
        self.assertNotIn(alice["password"], err)
        audit = audited("signed", alice["name"])
        self.assertTrue(audit, "the server saw no logon of %s" % alice["name"])
        self.assertEqual(audit[-1][0], "NT_STATUS_OK", audit[-1][1])
        if rows[0]["error_number"] is None:  # a wine that gives the key
            self.assertTrueValues(rows[0], "signed", "C$")
        else:
            # Said as such, not taken for a refused password.
            self.assertEqual(code, 1, err)
            self.assertEqual(rows[0]["error_number"], 75, rows)
            self.assertTrue(rows[0]["error"].startswith(
                "Path/File access error (no session key to sign with"), rows)

    def test_a_wrong_password_is_permission_denied(self):
        code, rows, err = probe(["--user", user("tw_alice")["name"], "--password-stdin",
                                 unc("signed", "C$")], stdin=b"not-the-password\n")
        self.assertEqual(code, 1, err)
        self.assertEqual(rows[0]["error_number"], 70, rows)


def setUpModule():
    make_locales()


def tearDownModule():
    remove_locales()


class CodePagePaths(TrueValues):
    """Paths in a folder named with characters no single ANSI code page holds,
    in the code page of a Western and of a Japanese Windows, and a list in
    that code page."""

    # code page, a server name of the list in it
    CASES = [(1252, "Caf\u00e9-Server"), (932, "\u30d5\u30a1\u30a4\u30eb\u9bd6")]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tw-paths-")
        self.folder = os.path.join(self.work, "Tarnwick Caf\u00e9 \u30c4\u30fc\u30eb")
        os.mkdir(self.folder)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.folder, name)

    def write_auth(self, mode):
        alice = user("tw_alice")
        with open(self.file("auth"), "w") as f:
            f.write("username = %s\npassword = %s\n" % (alice["name"], alice["password"]))
        os.chmod(self.file("auth"), mode)

    def test_list_and_output_in_the_folder(self):
        for cp, name in self.CASES:
            with self.subTest(code_page=cp):
                with open(self.file("list.txt"), "wb") as f:
                    f.write(("%s,%s\r\n" % (name, server("guest")["host"])).encode("cp%d" % cp))
                code, rows, err = probe(
                    ["--letters", "C", "--list", windows_path(self.file("list.txt")),
                     "--output", windows_path(self.file("out.json"))],
                    env=CODE_PAGES[cp], encoding="cp%d" % cp)
                self.assertEqual(code, 0, err)
                self.assertEqual(rows, [])
                with open(self.file("out.json"), encoding="utf-8") as f:
                    rows = [json.loads(line) for line in f if line.strip()]
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual(rows[0]["server"], name, rows)
                self.assertTrueValues(rows[0], "guest", "C$")
                self.assertEqual(sorted(os.listdir(self.folder)), ["list.txt", "out.json"])

    def test_authentication_file_in_the_folder(self):
        alice = user("tw_alice")
        for cp, _ in self.CASES:
            with self.subTest(code_page=cp):
                self.write_auth(0o600)
                before = len(audited("signed", alice["name"]))
                code, rows, err = probe(["-A", windows_path(self.file("auth")),
                                         unc("signed", "C$")],
                                        env=CODE_PAGES[cp], encoding="cp%d" % cp)
                audit = audited("signed", alice["name"])
                self.assertGreater(len(audit), before, err)
                self.assertEqual(audit[-1][0], "NT_STATUS_OK", audit[-1][1])

    def test_an_authentication_file_others_may_read_is_refused(self):
        # wine gives a file that others may read (or write) an access list
        # that lets Everyone do so.
        for cp, _ in self.CASES:
            for mode in (0o604, 0o602):
                with self.subTest(code_page=cp, mode=oct(mode)):
                    self.write_auth(mode)
                    code, rows, err = probe(["-A", windows_path(self.file("auth")),
                                             unc("signed", "C$")],
                                            env=CODE_PAGES[cp], encoding="cp%d" % cp)
                    self.assertEqual(code, 2, err)
                    self.assertEqual(rows, [])
                    self.assertIn("its access list lets Everyone read or change the password",
                                  err)

    def test_a_credential_map_others_may_change_is_refused(self):
        # The map says which server is sent which password: others may read
        # it (wine's 0604 lets Everyone read), not change it (0602).
        alice = user("tw_alice")
        self.write_auth(0o600)
        with open(self.file("fleet.map"), "w") as f:
            f.write("*  auth\n")
        for cp, _ in self.CASES:
            for mode, refused in ((0o604, False), (0o602, True)):
                with self.subTest(code_page=cp, mode=oct(mode)):
                    os.chmod(self.file("fleet.map"), mode)
                    before = len(audited("signed", alice["name"]))
                    code, rows, err = probe(["--auth-map", windows_path(self.file("fleet.map")),
                                             unc("signed", "C$")],
                                            env=CODE_PAGES[cp], encoding="cp%d" % cp)
                    if refused:
                        self.assertEqual(code, 2, err)
                        self.assertIn("its access list lets Everyone change it", err)
                        self.assertEqual(len(audited("signed", alice["name"])), before)
                    else:
                        audit = audited("signed", alice["name"])
                        self.assertGreater(len(audit), before, err)
                        self.assertEqual(audit[-1][0], "NT_STATUS_OK", audit[-1][1])


class Interrupted(unittest.TestCase):
    def interrupted(self, args, work):
        """Runs the probe against a server that takes the connection and never
        answers, and sends it Ctrl-C (wine's for SIGINT) once it is connected;
        checks the folder work at that moment; its exit status."""
        mute = socket.socket()
        self.addCleanup(mute.close)
        mute.bind(("127.0.0.1", 0))
        mute.listen(4)
        mute.settimeout(60)
        run = subprocess.Popen(
            wine_argv(PROBE, ["--format", "json"] + args +
                      ["smb://127.0.0.1:%d/C$" % mute.getsockname()[1]]),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(run.kill)
        conn, _ = mute.accept()
        self.addCleanup(conn.close)
        during = os.listdir(work)
        run.send_signal(signal.SIGINT)
        run.communicate(timeout=60)
        return run.returncode, during

    def test_ctrl_c_leaves_no_temporary_and_is_no_success(self):
        work = tempfile.mkdtemp(prefix="tw-interrupted-")
        self.addCleanup(shutil.rmtree, work, True)
        code, during = self.interrupted(
            ["--output", windows_path(os.path.join(work, "out.json"))], work)
        self.assertEqual(len(during), 1, during)
        self.assertTrue(during[0].startswith(".out.json."), during)
        self.assertNotEqual(code, 0)
        self.assertEqual(os.listdir(work), [])

    def test_ctrl_c_is_no_success_on_standard_output_either(self):
        work = tempfile.mkdtemp(prefix="tw-interrupted-")
        self.addCleanup(shutil.rmtree, work, True)
        code, _ = self.interrupted([], work)
        self.assertNotEqual(code, 0)

if __name__ == "__main__":
    unittest.main()
