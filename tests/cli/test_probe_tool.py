#!/usr/bin/env python3
"""tarnwick-probe as administrators and monitors run it, against a farm of real
servers: server lists, path forms, every output format read back by a parser,
thresholds and exit codes, the authentication file, many servers at once.

Usage: test_probe_tool.py [unittest arguments]; TARNWICK_FARM names the farm's
farm.json and TARNWICK_PROBE the program.
"""

import csv
import io
import json
import os
import pty
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

PROBE = os.environ.get("TARNWICK_PROBE", "tarnwick-probe")
FARM = json.load(open(os.environ["TARNWICK_FARM"])) if "TARNWICK_FARM" in os.environ else None

JSON_FIELDS = ["path", "server", "host", "letter", "free_bytes", "total_bytes", "file_system",
               "volume_label", "share_name", "error_number", "error"]
TSV_HEADER = "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n"


def server(name):
    return FARM["servers"][name]


def host(name):
    return server(name)["host"]


def unc(name, share):
    return "\\\\%s\\%s" % (host(name), share)


def share(name, sh):
    return server(name)["shares"][sh]


def run(args, stdin=b"", env=None, ulimit=None, timeout=120):
    full_env = dict(os.environ)
    full_env.update(env or {})
    argv = [PROBE] + list(args)
    if ulimit is not None:
        argv = ["bash", "-c", 'ulimit -n %d && exec "$@"' % ulimit, "bash"] + argv
    p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=full_env, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def json_rows(out):
    return [json.loads(line) for line in out.splitlines()]


class Base(unittest.TestCase):
    def setUp(self):
        if FARM is None:
            self.fail("TARNWICK_FARM is not set")
        self.dir = tempfile.mkdtemp(prefix="tw-probe-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        os.chmod(path, mode)
        return path


class ListReading(Base):
    def test_the_program_s_rules_for_every_line(self):
        g = host("guest")
        data = ("\ufeffone,%s\r\n"       # a byte-order mark at the start is no part of the name
                "%s\n"                    # a name that is its own address
                "\r\n"                    # a blank line names no server
                "  two , %s , ignored \r" # trimmed address, a space kept in the name
                "three,%s" % (g, g, g, g)).encode("utf-8")
        lst = self.write("Pelmox.txt", data)
        rc, out, err = run(["--list", lst, "--letters", "C", "--format", "json"])
        self.assertEqual(rc, 0, err)
        rows = json_rows(out)
        self.assertEqual([(r["server"], r["host"], r["letter"]) for r in rows],
                         [("one", g, "C"), (g, g, "C"), ("two ", g, "C"), ("three", g, "C")])
        self.assertTrue(all(r["free_bytes"] == share("guest", "C$")["expect_free"] for r in rows))

    def test_letters_in_order_and_a_letter_without_share_is_no_failure(self):
        lst = self.write("Pelmox.txt", "a,%s\r\nb,%s\r\n" % (host("guest"), host("m1")))
        rc, out, err = run(["--list", lst, "--format", "json"])
        self.assertEqual(rc, 0, err)
        rows = json_rows(out)
        self.assertEqual([(r["server"], r["letter"]) for r in rows],
                         [(s, l) for s in "ab" for l in "CDEFG"])
        self.assertEqual([r["error_number"] for r in rows[5:]], [None, None, 76, 76, 76])
        rc, out, _ = run(["--list", lst, "--letters", "G-H,C"])
        self.assertEqual([line.split("\t")[0][-2:] for line in out.splitlines()[1:]],
                         ["C$", "G$", "H$"] * 2)

    def test_an_unreachable_server_in_the_list_is_a_failure(self):
        lst = self.write("Pelmox.txt", "gone,%s\r\n" % host("dead"))
        rc, out, _ = run(["--list", lst, "--letters", "C-D"])
        self.assertEqual(rc, 1)
        self.assertEqual(out.count("76 Path not found"), 2)

    def test_a_shift_jis_list_under_a_shift_jis_locale(self):
        if shutil.which("localedef") is None:
            self.skipTest("localedef is not installed, so no Shift_JIS locale")
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        subprocess.run(["localedef", "--no-warnings=ascii", "-f", "SHIFT_JIS", "-i", "ja_JP",
                        os.path.join(locales, "ja_JP.SJIS")], check=True)
        name = "サーバー１"
        lst = self.write("Pelmox.txt", (name + "," + host("guest") + "\r\n").encode("shift_jis"))
        env = {"LOCPATH": locales, "LC_ALL": "ja_JP.SJIS"}
        rc, out, err = run(["--list", lst, "--letters", "C", "--format", "json"], env=env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(json_rows(out)[0]["server"], name)
        # Text for people comes in the locale's set too; JSON stays UTF-8.
        p = subprocess.run([PROBE, "--format", "csv", unc("guest", "E$")], env=dict(os.environ, **env),
                           stdout=subprocess.PIPE)
        self.assertIn(",データ,", p.stdout.decode("shift_jis"))

    def test_a_list_that_cannot_be_read(self):
        rc, out, err = run(["--list", os.path.join(self.dir, "missing.txt")])
        self.assertEqual(rc, 2)
        self.assertEqual(out, "")
        self.assertIn("No such file", err)


class PathForms(Base):
    def test_every_form_names_the_same_share(self):
        g = host("guest")
        want = share("guest", "C$")
        forms = ["\\\\%s\\C$" % g, "//%s/C$" % g, "smb://%s/C$" % g, "smb://%s:445/C%%24/" % g,
                 "\\\\%s:445\\C$" % g, "//%s:445/C$" % g]
        for form in forms:
            with self.subTest(form=form):
                rc, out, err = run(["--format", "json", form])
                self.assertEqual(rc, 0, err)
                (row,) = json_rows(out)
                self.assertEqual(row["free_bytes"], want["expect_free"])
                self.assertEqual(row["path"], "\\\\" + row["host"] + "\\C$")

    def test_an_ipv6_path_is_a_path(self):
        rc, out, _ = run(["\\\\[::1]:1\\C$", "smb://[::1]:1/C$"])
        self.assertEqual(rc, 1)
        self.assertEqual(len(out.splitlines()), 3)

    def test_a_malformed_path_is_a_usage_error(self):
        for bad in ["not-a-path", "\\\\h", "\\\\h\\C$\\dir", "//h/C$/dir", "smb://h",
                    "smb://alice@h/C$", "\\\\h:99999\\C$", "h:445", "ftp://h/C$"]:
            with self.subTest(path=bad):
                rc, out, err = run([unc("guest", "C$"), bad])
                self.assertEqual(rc, 2)
                self.assertEqual(out, "")
                self.assertIn("malformed path", err)
        rc, out, _ = run(["--format", "nagios", "not-a-path"])
        self.assertEqual(rc, 3)
        self.assertTrue(out.startswith("TARNWICK UNKNOWN - "))


class Formats(Base):
    def paths(self):
        return [unc("guest", "C$"), unc("guest", "D$"), unc("guest", "E$"), unc("dead", "C$")]

    def test_tsv_stays_as_it_was(self):
        rc, out, _ = run(self.paths()[:1])
        c = share("guest", "C$")
        self.assertEqual(rc, 0)
        self.assertEqual(out, TSV_HEADER + "%s\t%d\t%d\tNTFS\tSYSTEM\t%s\t\n" % (
            unc("guest", "C$"), c["expect_free"], c["expect_total"], unc("guest", "C$")))

    def test_csv_reads_back_with_a_csv_parser(self):
        rc, out, _ = run(["--format", "csv"] + self.paths())
        self.assertEqual(rc, 1)
        raw = out.encode()
        self.assertEqual(raw.count(b"\r\n"), 5)           # every record ends CR LF
        self.assertEqual(raw.replace(b"\r\n", b"").count(b"\n"), 0)
        records = list(csv.reader(io.StringIO(out, newline="")))
        self.assertEqual(records[0], JSON_FIELDS)
        by_path = {r[0]: dict(zip(records[0], r)) for r in records[1:]}
        d = by_path[unc("guest", "D$")]
        self.assertEqual(d["volume_label"], 'Ops, "Main"')
        self.assertEqual(int(d["free_bytes"]), share("guest", "D$")["expect_free"])
        self.assertEqual(by_path[unc("guest", "E$")]["volume_label"], "データ")
        dead = by_path[unc("dead", "C$")]
        self.assertEqual((dead["error_number"], dead["error"], dead["free_bytes"]),
                         ("76", "Path not found", ""))

    def test_json_lines_carry_the_named_fields_numbers_and_nulls(self):
        rc, out, _ = run(["--format", "json"] + self.paths())
        self.assertEqual(rc, 1)
        rows = json_rows(out)
        self.assertEqual(len(rows), 4)
        for r in rows:
            self.assertEqual(list(r.keys()), JSON_FIELDS)
        c, d, e, dead = rows
        self.assertEqual(c["free_bytes"], share("guest", "C$")["expect_free"])
        self.assertIsInstance(c["total_bytes"], int)
        self.assertEqual((c["server"], c["host"], c["letter"]), (None, host("guest"), "C"))
        self.assertIsNone(c["error_number"])
        self.assertEqual(d["volume_label"], 'Ops, "Main"')
        self.assertEqual(e["file_system"], "CDFS")
        self.assertEqual(dead["error_number"], 76)
        self.assertEqual(dead["error"], "Path not found")
        for key in ["free_bytes", "total_bytes", "file_system", "volume_label", "share_name"]:
            self.assertIsNone(dead[key])
        rc, out, _ = run(["--format", "json", "--warning", "10%"] + self.paths())
        self.assertEqual([r["state"] for r in json_rows(out)],
                         ["OK", "WARNING", "WARNING", "UNKNOWN"])  # CDFS is judged unless ignored

    def test_prometheus_passes_promtool_and_replaces_the_file_whole(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.fail("promtool is not installed (Debian package prometheus)")
        out_file = os.path.join(self.dir, "tarnwick.prom")
        self.write("tarnwick.prom", "old\n")
        before = os.stat(out_file).st_ino
        lst = self.write("Pelmox.txt", 'guest "one"\\,%s\r\ngone,%s\r\n' % (host("guest"),
                                                                         host("dead")))
        rc, out, err = run(["--list", lst, "--format", "prometheus", "--output", out_file])
        self.assertEqual(rc, 1, err)
        self.assertEqual(out, "")
        self.assertEqual(sorted(os.listdir(self.dir)), ["Pelmox.txt", "tarnwick.prom"])
        self.assertNotEqual(os.stat(out_file).st_ino, before)  # renamed into place
        text = open(out_file, encoding="utf-8").read()
        check = subprocess.run([promtool, "check", "metrics"], input=text.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(check.returncode, 0, check.stdout.decode())
        label = 'server="guest \\"one\\"\\\\"'
        self.assertIn('tarnwick_logical_disk_free_bytes{%s,volume="C:"} %d' % (
            label, share("guest", "C$")["expect_free"]), text)
        self.assertIn('tarnwick_logical_disk_size_bytes{%s,volume="D:"} %d' % (
            label, share("guest", "D$")["expect_total"]), text)
        self.assertIn('tarnwick_logical_disk_info{%s,volume="D:",filesystem="NTFS",'
                      'volume_name="Ops, \\"Main\\""} 1' % label, text)
        self.assertIn('tarnwick_probe_success{%s,volume="C:"} 1' % label, text)
        self.assertIn('tarnwick_probe_success{server="gone",volume="C:"} 0', text)
        # A letter with no share is left out; an unreached server's are failures.
        self.assertNotIn('%s,volume="G:"' % label, text)
        self.assertIn('tarnwick_probe_success{server="gone",volume="G:"} 0', text)
        self.assertIn('tarnwick_probe_duration_seconds{server="gone"} ', text)


# args, paths, exit status, start of the status line
NAGIOS_CASES = [
    ([], ["C$"], 0, "TARNWICK OK - 1 drive on 1 server"),
    (["--warning", "60%"], ["C$"], 1, "TARNWICK WARNING - "),
    (["--warning", "60%", "--critical", "50%"], ["C$"], 1, "TARNWICK WARNING"),  # 50.0 is not below 50
    (["--warning", "10%", "--critical", "5%"], ["C$", "D$"], 2, "TARNWICK CRITICAL - "),
    (["--warning", "500MB"], ["D$"], 1, "TARNWICK WARNING - "),
    (["--critical", "1GB"], ["D$"], 2, "TARNWICK CRITICAL - "),
    (["--critical", "5%", "--ignore-fs", "CDFS,FAT"], ["C$", "E$", "F$"], 0, "TARNWICK OK"),
    (["--critical", "5%"], ["E$"], 2, "TARNWICK CRITICAL - "),
    ([], ["C$", "dead:C$"], 3, "TARNWICK UNKNOWN - "),
    (["--warning", "60%"], ["C$", "dead:C$"], 3, "TARNWICK UNKNOWN - "),
    (["--critical", "60%"], ["C$", "dead:C$"], 2, "TARNWICK CRITICAL - "),
    ([], ["Q$"], 3, "TARNWICK UNKNOWN - "),
]


class Nagios(Base):
    def test_states_and_exit_codes(self):
        for args, shares, status, start in NAGIOS_CASES:
            paths = [unc(*s.split(":")) if ":" in s else unc("guest", s) for s in shares]
            with self.subTest(args=args, shares=shares):
                rc, out, err = run(["--format", "nagios"] + args + paths)
                self.assertEqual(rc, status, out + err)
                self.assertTrue(out.startswith(start), out)
                self.assertEqual(len(out.splitlines()), 1)

    def test_status_line_names_the_worst_drive_and_performance_data_follows(self):
        rc, out, _ = run(["--format", "nagios", "--warning", "10%", "--critical", "5%",
                          unc("guest", "C$"), unc("guest", "D$"), unc("dead", "C$")])
        self.assertEqual(rc, 2)
        text, perf = out.rstrip("\n").split(" | ")
        self.assertTrue(text.startswith("TARNWICK CRITICAL - %s D: 4.0%% free" % host("guest")),
                        text)
        self.assertIn("%s 76 Path not found" % host("dead"), text)
        total = share("guest", "C$")["expect_total"] // 2**20
        self.assertIn("'%s C:'=%dMB;%d:;%d:;0;%d" % (
            host("guest"), share("guest", "C$")["expect_free"] // 2**20,
            total // 10, total // 20, total), perf)


# args, paths, exit status
EXIT_CASES = [
    ([], ["guest:C$", "guest:D$"], 0),
    ([], ["guest:C$", "guest:Q$"], 1),
    ([], ["dead:C$"], 1),
    (["--warning", "99%"], ["guest:C$"], 0),  # a state is no failure
    (["--jobs", "0"], ["guest:C$"], 2),
    (["--format", "yaml"], ["guest:C$"], 2),
    (["--password", "x"], ["guest:C$"], 2),
    (["--letters", "C"], ["guest:C$"], 2),
]


class ExitCodes(Base):
    def test_table(self):
        for args, shares, status in EXIT_CASES:
            with self.subTest(args=args, shares=shares):
                rc, _, err = run(args + [unc(*s.split(":")) for s in shares])
                self.assertEqual(rc, status, err)

    def test_version_and_help(self):
        rc, out, _ = run(["--version"])
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"^tarnwick-probe \d+\.\d+\.\d+\n$")
        rc, out, _ = run(["--help"])
        self.assertEqual(rc, 0)
        for words in ["FreeBytes", "free_bytes", "error_number", "Kerberos", "guest",
                      "anonymous", "Exit status", "3 UNKNOWN"]:
            self.assertIn(words, out)


class AuthenticationFile(Base):
    def test_a_file_others_may_read_is_refused_and_the_owner_s_is_used(self):
        alice = FARM["users"]["tw_alice"]
        text = "username = %s\npassword = %s\n" % (alice["name"], alice["password"])
        open_file = self.write("auth-open", text, 0o644)
        rc, out, err = run(["--authentication-file", open_file, unc("signed", "C$")])
        self.assertEqual(rc, 2)
        self.assertEqual(out, "")
        self.assertIn("chmod 600", err)
        self.assertNotIn(alice["password"], err)

        own = self.write("auth-own", text, 0o600)
        rc, out, err = run(["--verbose", "--authentication-file", own, unc("signed", "C$")])
        self.assertEqual(rc, 0, err)
        self.assertIn("%s: logon ntlm" % host("signed"), err)
        self.assertNotIn(alice["password"], out + err)
        self.assertIn("\t%d\t" % share("signed", "C$")["expect_free"], out)

    def test_kerberos_yes_takes_no_other_logon(self):
        rc, out, err = run(["--verbose", "--kerberos", "yes", unc("guest", "C$")])
        self.assertEqual(rc, 1)
        self.assertNotIn("logon guest", err)
        self.assertNotIn("\tNTFS\t", out)


def failed_logons(names, account):
    """Failed logons of account in the logon audits of the named servers' smbd. A server
    that does not know the account (NO_SUCH_USER, then a guest) has no password to lock."""
    logs = sorted({server(n)["log"] for n in names})
    n = 0
    for log in logs:
        with open(log, "rb") as f:
            for line in f.read().split(b"\n"):
                if (b"Auth: [" in line and (b"\\[%s] at" % account.encode()) in line
                        and b"status [NT_STATUS_" in line and b"status [NT_STATUS_OK]" not in line
                        and b"status [NT_STATUS_NO_SUCH_USER]" not in line):
                    n += 1
    return n


class Logons(Base):
    """Given credentials against servers that want them, many probed at once:
    a wrong password is proven wrong on one server and reaches no other."""

    def servers(self):
        pw = sorted((n for n in FARM["servers"] if n == "pw" or n.startswith("pw-")),
                    key=lambda n: int(n[3:] or 1))
        self.assertEqual(len(pw), 10)
        return pw[:5] + ["open"] + pw[5:]

    def probe(self, names, source, password):
        alice = FARM["users"]["tw_alice"]
        lst = self.write("Pelmox.txt", "".join("%s,%s\r\n" % (n, host(n)) for n in names))
        args = ["--list", lst, "--letters", "C-D", "--format", "json", "--jobs", "32"]
        if source == "stdin":
            return run(args + ["--user", alice["name"], "--password-stdin"],
                       stdin=(password + "\n").encode())
        if source == "terminal":
            return self.typed(args + ["--user", alice["name"]], password)
        auth = self.write("auth", "username = %s\npassword = %s\n" % (alice["name"], password),
                          0o600)
        return run(args + ["--authentication-file", auth])

    def typed(self, args, password):
        """Runs the probe with a terminal for standard input; the password is typed once
        the probe has turned the echo off for it."""
        master, tty = pty.openpty()
        try:
            p = subprocess.Popen([PROBE] + args, stdin=tty, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            until = time.monotonic() + 60
            while termios.tcgetattr(tty)[3] & termios.ECHO:
                self.assertIsNone(p.poll(), "the probe ended without asking")
                self.assertLess(time.monotonic(), until, "no password question")
                time.sleep(0.01)
            os.write(master, (password + "\n").encode())
            out, err = p.communicate(timeout=120)
        finally:
            os.close(master)
            os.close(tty)
        return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def test_a_wrong_password_costs_one_failed_logon_and_the_guest_server_keeps_its_rows(self):
        names = self.servers()
        account = FARM["users"]["tw_alice"]["name"]
        wrong = "not-" + FARM["users"]["tw_alice"]["password"]
        for source in ["stdin", "file", "terminal"]:
            with self.subTest(source=source):
                before = failed_logons(names, account)
                rc, out, err = self.probe(names, source, wrong)
                self.assertEqual(failed_logons(names, account) - before, 1, err)
                rows = json_rows(out)
                self.assertEqual([r["server"] for r in rows], [n for n in names for _ in "CD"])
                for r in rows:
                    if r["server"] == "open":
                        want = share("open", r["letter"] + "$")
                        self.assertIsNone(r["error_number"], r)
                        self.assertEqual(r["free_bytes"], want["expect_free"])
                    else:
                        self.assertEqual(r["error_number"], 70, r)
                self.assertEqual(rc, 1)
                self.assertNotIn(wrong, out + err)
                # Asked once, at the start, and never again after the refusal.
                self.assertEqual(err.count("Password for"), 1 if source == "terminal" else 0)

    def test_the_right_password_answers_every_row(self):
        names = self.servers()
        account = FARM["users"]["tw_alice"]["name"]
        for source in ["stdin", "file", "terminal"]:
            with self.subTest(source=source):
                before = failed_logons(names, account)
                rc, out, err = self.probe(names, source, FARM["users"]["tw_alice"]["password"])
                self.assertEqual(rc, 0, err)
                rows = json_rows(out)
                self.assertEqual(len(rows), 22)
                for r in rows:
                    self.assertIsNone(r["error_number"], r)
                    self.assertEqual(r["free_bytes"],
                                     share(r["server"], r["letter"] + "$")["expect_free"])
                self.assertEqual(failed_logons(names, account) - before, 0)


class ManyServers(Base):
    def many_hosts(self):
        names = [n for n in FARM["servers"] if n[0] == "m" and n[1].isdigit()]
        return [host(n) for n in sorted(names)]

    def test_300_paths_on_100_servers_within_64_descriptors(self):
        hosts = self.many_hosts()
        self.assertEqual(len(hosts), 100)
        paths = ["\\\\%s\\%s" % (h, s) for s in ["C$", "D$", "E$"] for h in hosts]
        rc, out, err = run(paths, ulimit=64)
        lines = out.splitlines()
        self.assertEqual(len(lines), 301, err)
        self.assertEqual([l.split("\t")[0] for l in lines[1:]], paths)
        errors = [l.split("\t")[6] for l in lines[1:]]
        self.assertEqual(errors[:200], [""] * 200)             # every C$ and D$ answered
        self.assertEqual(errors[200:], ["76 Path not found"] * 100)  # no E$ anywhere
        self.assertEqual(rc, 1)

    def test_list_order_holds_whatever_answers_first(self):
        hosts = self.many_hosts()[:20]
        # A server that never replies comes first; the rest wait for it in order.
        lines = ["silent,%s" % host("mute")] + ["s%02d,%s" % (i, h) for i, h in enumerate(hosts)]
        lst = self.write("Pelmox.txt", "\r\n".join(lines) + "\r\n")
        rc, out, err = run(["--list", lst, "--letters", "C-D", "--format", "json", "--jobs", "8",
                            "--timeout", "1"])
        rows = json_rows(out)
        self.assertEqual([r["server"] for r in rows],
                         [l.split(",")[0] for l in lines for _ in "CD"])
        self.assertEqual(rows[0]["error_number"], 75)
        self.assertTrue(all(r["error_number"] is None for r in rows[2:]), err)
        self.assertEqual(rc, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
