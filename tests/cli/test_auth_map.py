#!/usr/bin/env python3
"""tarnwick-probe --auth-map against a farm whose two servers each admit a user of their
own: in one run and in one exporter every server logs on with its own line's
credentials, and neither server's logon audit shows an attempt as the other's user.

Usage: test_auth_map.py [unittest arguments]; TARNWICK_FARM names the farm's farm.json,
TARNWICK_PROBE the program.
"""

import json
import os
import subprocess
import sys
import unittest
import urllib.parse

from farm_case import FARM, PROBE, FarmCase, host, server
from test_exporter import Exporter, samples


def account(user):
    """The farm's account name for one of its users."""
    return FARM["users"][user]["name"]


def attempts(name, user, failed_only=False):
    """Logons as the user in the named server's audit: all, or those refused."""
    name_bytes = account(user).encode()
    n = 0
    with open(server(name)["log"], "rb") as f:
        for line in f.read().split(b"\n"):
            if b"Auth: [" in line and (b"\\[%s] at" % name_bytes) in line:
                n += not failed_only or b"status [NT_STATUS_OK]" not in line
    return n


def run(args, timeout=60):
    p = subprocess.run([PROBE] + args, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class Base(FarmCase):
    tmp_prefix = "tw-authmap-"

    def setUp(self):
        super().setUp()
        for user in ("tw_left", "tw_right"):
            self.write(user + ".auth", "username = %s\npassword = %s\n"
                       % (account(user), FARM["users"][user]["password"]), 0o600)
        self.before = {(s, u, f): attempts(s, u, f) for s in ("left", "right", "open")
                       for u in ("tw_left", "tw_right") for f in (False, True)}

    def auth_map(self, text):
        return self.write("fleet.map", text, 0o644)

    def list_file(self):
        return self.write("Pelmox.txt", "".join("%s-fs,%s\n" % (n, host(n))
                                                for n in ("left", "right", "open")))

    def tried(self, name, user, failed_only=False):
        return attempts(name, user, failed_only) - self.before[(name, user, failed_only)]

    def offered(self, name, user):
        """Logons as the user on the server since the case began. Where the farm gives
        every user the one running account (as a normal user), a credential sent to the
        wrong server shows only as a refused logon, each server having its own password."""
        return self.tried(name, user, failed_only=not FARM["distinct_users"])

    def assert_only_own_users(self, command_line_user=None):
        """No server saw a user of a line that does not match it; a server that matches
        no line may see the command line's user."""
        self.assertEqual(self.offered("right", "tw_left"), 0)
        self.assertEqual(self.offered("left", "tw_right"), 0)
        if command_line_user and not FARM["distinct_users"]:
            return  # the command line's user is every user's account here
        for user in ("tw_left", "tw_right"):
            if user != command_line_user:
                self.assertEqual(self.offered("open", user), 0)


class Runs(Base):
    MAP = "left-*  tw_left.auth\nright-* tw_right.auth   # by list name\n"

    def test_a_list_run_gives_each_server_its_own_line(self):
        rc, out, err = run(["--auth-map", self.auth_map(self.MAP), "--list", self.list_file(),
                            "--letters", "C", "--format", "json"])
        self.assertEqual(rc, 0, out + err)
        rows = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(r["server"], r["volume_label"]) for r in rows],
                         [("left-fs", "LEFT"), ("right-fs", "RIGHT"), ("open-fs", "OPEN")])
        self.assertGreater(self.tried("left", "tw_left"), 0)
        self.assertGreater(self.tried("right", "tw_right"), 0)
        self.assert_only_own_users()

    def test_hosts_and_paths_match_by_their_host(self):
        left, right = host("left"), host("right")
        text = "%s tw_left.auth\n%s tw_right.auth\n" % (left, right)
        for args in (["-H", left, "-H", right, "--letters", "C"],
                     ["\\\\%s\\C$" % left, "\\\\%s\\C$" % right]):
            with self.subTest(args=args):
                rc, out, err = run(["--auth-map", self.auth_map(text)] + args)
                self.assertEqual(rc, 0, out + err)
                self.assertIn("LEFT", out)
                self.assertIn("RIGHT", out)
        self.assert_only_own_users()

    def test_a_server_no_line_matches_gets_the_command_line_s(self):
        rc, out, err = run(["--auth-map", self.auth_map("left-* tw_left.auth\n"),
                            "-A", os.path.join(self.dir, "tw_right.auth"),
                            "--list", self.list_file(), "--letters", "C"])
        self.assertEqual(rc, 0, out + err)
        self.assertIn("RIGHT", out)
        self.assertGreater(self.tried("right", "tw_right"), 0)
        self.assert_only_own_users(command_line_user="tw_right")

    def test_a_kerberos_line_offers_no_password_and_an_address_no_ticket(self):
        left = host("left")
        rc, out, err = run(["--auth-map", self.auth_map("%s kerberos\n" % left),
                            "-A", os.path.join(self.dir, "tw_left.auth"),
                            "\\\\%s\\C$" % left, "\\\\%s\\C$" % host("right")])
        self.assertEqual(rc, 1, out + err)
        self.assertIn("75 Path/File access error (Kerberos needs a host name)", out)
        self.assertEqual(self.tried("left", "tw_left"), 0)
        self.assertEqual(self.offered("right", "tw_left"), 1)  # the command line's, refused

    def test_a_bad_map_is_refused_at_start_naming_file_and_line(self):
        self.write("open.auth", "username = x\npassword = y\n", 0o644)
        for text, why in (("left-* tw_left.auth\nright-*\n", ":2: "),
                          ("# fleet\nleft-* open.auth\n", ":2: "),
                          ("left-* nothere.auth\n", ":1: ")):
            with self.subTest(text=text):
                path = self.auth_map(text)
                rc, out, err = run(["--auth-map", path, "--list", self.list_file()])
                self.assertEqual(rc, 2, out + err)
                self.assertIn(path + why, err)
                self.assertEqual(out, "")
        self.assert_only_own_users()


class OneExporter(Base):
    def test_one_exporter_gives_each_target_its_own_line(self):
        exporter = Exporter(self, ["--auth-map", self.auth_map(Runs.MAP),
                                   "--list", self.list_file(), "--letters", "C"])
        for target, volume in (("left-fs", "LEFT"), ("right-fs", "RIGHT"), ("open-fs", "OPEN")):
            status, body, _ = exporter.get("/probe?target=" + urllib.parse.quote(target))
            self.assertEqual(status, 200, body)
            self.assertIn('volume_name="%s"' % volume, body)
        self.assert_only_own_users()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
