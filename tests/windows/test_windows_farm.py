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
import subprocess
import unittest

FARM = json.load(open(os.environ["TARNWICK_FARM"]))
WINE_RUN = os.environ["TARNWICK_WINE_RUN"]
PROBE = os.environ["TARNWICK_PROBE_EXE"]
RUNTIME = os.environ.get("TARNWICK_WINDOWS_RUNTIME", "")


def wine(program, args, stdin=b"", timeout=120):
    argv = [WINE_RUN] + (["--path", RUNTIME] if RUNTIME else []) + [program] + list(args)
    return subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)


def server(name):
    return FARM["servers"][name]


def unc(name, share):
    return "\\\\%s\\%s" % (server(name)["host"], share)


def user(name):
    return FARM["users"][name]


def probe(args, stdin=b""):
    p = wine(PROBE, ["--format", "json"] + args, stdin=stdin)
    rows = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines() if line.strip()]
    return p.returncode, rows, p.stderr.decode("utf-8", "replace")


class Probe(unittest.TestCase):
    def assertTrueValues(self, row, name, share):
        want = server(name)["shares"][share]
        self.assertIsNone(row["error_number"], row)
        self.assertEqual(row["free_bytes"], want["expect_free"], row)
        self.assertEqual(row["total_bytes"], want["expect_total"], row)
        self.assertEqual(row["file_system"], want["fstype"], row)
        self.assertEqual(row["volume_label"], want["expect_volume"], row)
        self.assertEqual(row["share_name"], unc(name, share), row)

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

    def audited(self, name, account):
        """The server's logon audit lines for account: (status, line) pairs."""
        found = []
        with open(server(name)["log"], errors="replace") as log:
            for line in log:
                if "Auth: [" in line and ("\\[%s] at" % account) in line:
                    found.append((line.split("status [", 1)[1].split("]", 1)[0], line))
        return found

    def test_a_password_goes_through_sspi_and_the_server_accepts_it(self):
        # wine 8's NTLM gives no session key (its SECPKG_ATTR_SESSION_KEY is a
        # stub), so the session cannot be signed and the share is not read:
        # what can be seen is the server taking the logon.
        alice = user("tw_alice")
        code, rows, err = probe(["--user", alice["name"], "--password-stdin", unc("signed", "C$")],
                                stdin=(alice["password"] + "\n").encode())
        self.assertNotIn(alice["password"], err)
        audit = self.audited("signed", alice["name"])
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


if __name__ == "__main__":
    unittest.main()
