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
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from farm_case import FARM, PROBE, FarmCase, host, server, share


JSON_FIELDS = ["path", "server", "host", "letter", "free_bytes", "total_bytes", "file_system",
               "volume_label", "share_name", "error_number", "error"]
TSV_HEADER = "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n"


def unc(name, share):
    return "\\\\%s\\%s" % (host(name), share)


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


class Base(FarmCase):
    tmp_prefix = "tw-probe-"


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

    def test_every_letter_in_order_and_a_letter_without_share_is_left_out(self):
        lst = self.write("Pelmox.txt", "a,%s\r\nb,%s\r\n" % (host("guest"), host("m1")))
        # C to Z unless told: guest has C to F, m1 C and D; no other letter is written.
        for fmt in ["json", "csv", "tsv"]:
            with self.subTest(format=fmt):
                rc, out, err = run(["--list", lst, "--format", fmt])
                self.assertEqual(rc, 0, err)
                self.assertNotIn("Path not found", out)
                self.assertEqual(len(out.splitlines()), 6 + (fmt != "json"))
        rows = json_rows(run(["--list", lst, "--format", "json"])[1])
        self.assertEqual([(r["server"], r["letter"]) for r in rows],
                         [("a", l) for l in "CDEF"] + [("b", l) for l in "CD"])
        self.assertEqual([r["error_number"] for r in rows], [None] * 6)
        rc, out, _ = run(["--list", lst, "--letters", "E-H,C"])
        self.assertEqual([line.split("\t")[0][-2:] for line in out.splitlines()[1:]],
                         ["C$", "E$", "F$", "C$"])

    def test_a_long_list_writes_each_server_s_rows_as_a_list_of_it_alone(self):
        g = host("guest")
        alone = {}
        for kind, address in [("g", g), ("n", "no host")]:
            lst = self.write("one.txt", "%s,%s\r\n" % (kind, address))
            _, out, _ = run(["--list", lst, "--letters", "C-D", "--format", "json"])
            alone[kind] = json_rows(out)
        lines, want = [], []
        # Far more servers than run at once, names that are no hosts among them.
        for i in range(1500):
            kind = "g" if i % 150 == 0 else "n"
            address = g if kind == "g" else "no host %04d" % i
            lines.append("%s%04d,%s" % (kind, i, address))
            if i % 7 == 0:
                lines.append("")
            for r in alone[kind]:
                row = dict(r, server="%s%04d" % (kind, i))
                if kind == "n":
                    row["path"] = r["path"].replace("no host", address)
                want.append(row)
        lst = self.write("Pelmox.txt", "\r\n".join(lines) + "\r\n")
        rc, out, err = run(["--list", lst, "--letters", "C-D", "--format", "json", "--jobs", "4"])
        self.assertEqual(json_rows(out), want, err)
        self.assertEqual(rc, 1)

    def test_an_unreachable_server_in_the_list_is_a_failure(self):
        lst = self.write("Pelmox.txt", "gone,%s\r\n" % host("dead"))
        rc, out, _ = run(["--list", lst, "--letters", "C-D"])
        self.assertEqual(rc, 1)
        self.assertEqual(out, TSV_HEADER + "\\\\%s\t\t\t\t\t\t76 Path not found (connection refused)\n"
                         % host("dead"))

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


    def run_measured(self, args):
        """Runs the probe; returns its status, standard error and peak memory in MB."""
        p = subprocess.Popen([PROBE] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        timer = threading.Timer(30, p.kill)  # a read that hangs shows as a kill
        timer.start()
        out, err = p.stdout.read(), p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(out, b"")
        return p.returncode, err.decode("utf-8", "replace"), usage.ru_maxrss / 1024

    def test_a_list_beyond_its_bounds_is_refused_at_once_naming_the_file_and_the_bound(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        gib = self.write("one-line", b"")
        os.truncate(gib, 1 << 30)  # 1 GiB without a line end, sparse
        lines = self.write("many-lines", b"s\n" * 10000000)
        long_line = self.write("long-line", b"srv1\n" + b"s" * 65537 + b"\n")
        # The tool refuses what is no plain file before the list reader sees it.
        cases = [("/dev/zero", "not a plain file"), (fifo, "not a plain file"),
                 (gib, "larger than 8 MiB"), (lines, "larger than 8 MiB"),
                 (long_line, "line 2 is longer than 64 KiB")]
        for path, bound in cases:
            with self.subTest(path=os.path.basename(path)):
                rc, err, mb = self.run_measured(["--list", path])
                self.assertEqual(rc, 2, err)
                self.assertIn("cannot read %s: " % path, err)
                self.assertIn(bound, err)
                self.assertLess(mb, 100)
        blank = self.write("blank-lines", b"\n" * 200001)
        rc, err, mb = self.run_measured(["--list", blank])
        self.assertEqual(rc, 2, err)
        self.assertIn("more than 200,000 lines", err)
        self.assertLess(mb, 100)


class PathForms(Base):
    def test_every_form_names_the_same_share(self):
        g = host("guest")
        # The port written out, whatever the farm's port is.
        a = "%s:%d" % (server("guest")["address"], server("guest")["port"])
        want = share("guest", "C$")
        forms = ["\\\\%s\\C$" % g, "//%s/C$" % g, "smb://%s/C$" % g, "smb://%s/C%%24/" % a,
                 "\\\\%s\\C$" % a, "//%s/C$" % a]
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
                         ("76", "Path not found (connection refused)", ""))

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
        self.assertEqual(dead["error"], "Path not found (connection refused)")
        for key in ["free_bytes", "total_bytes", "file_system", "volume_label", "share_name"]:
            self.assertIsNone(dead[key])
        rc, out, _ = run(["--format", "json", "--warning", "10%"] + self.paths())
        self.assertEqual([r["state"] for r in json_rows(out)],
                         ["OK", "WARNING", "OK", "CRITICAL"])  # CDFS is not judged unless asked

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
        label = 'server="guest \\"one\\"\\\\",address="%s"' % host("guest")
        self.assertIn('tarnwick_logical_disk_free_bytes{%s,volume="C:",fstype="NTFS"} %d' % (
            label, share("guest", "C$")["expect_free"]), text)
        self.assertIn('tarnwick_logical_disk_size_bytes{%s,volume="E:",fstype="CDFS"} %d' % (
            label, share("guest", "E$")["expect_total"]), text)
        self.assertIn('tarnwick_logical_disk_info{%s,volume="D:",fstype="NTFS",filesystem="NTFS",'
                      'volume_name="Ops, \\"Main\\""} 1' % label, text)
        self.assertIn('tarnwick_logical_disk_success{%s,volume="C:"} 1' % label, text)
        self.assertIn('tarnwick_probe_success{%s} 1' % label, text)
        # A letter with no share is left out; an unreached server is one failure, with why.
        self.assertNotIn('%s,volume="G:"' % label, text)
        gone = 'server="gone",address="%s"' % host("dead")
        series = [l.rsplit(" ", 1)[0] for l in text.splitlines() if gone in l]
        self.assertEqual(series, [
            'tarnwick_probe_success{%s}' % gone,
            'tarnwick_probe_error_info{%s,reason="refused",error="76 Path not found (connection '
            'refused)"}' % gone,
            'tarnwick_probe_duration_seconds{%s}' % gone])
        self.assertIn('tarnwick_probe_success{%s} 0\n' % gone, text)

    def test_one_name_for_two_addresses_stays_two_servers_in_prometheus(self):
        promtool = shutil.which("promtool")
        if promtool is None:
            self.fail("promtool is not installed (Debian package prometheus)")
        lst = self.write("Pelmox.txt", "fs,%s\r\nfs,%s\r\nfs,%s\r\n" % (
            host("guest"), host("open"), host("guest")))
        rc, out, err = run(["--list", lst, "--letters", "C-D", "--format", "prometheus"])
        self.assertEqual(rc, 0, err)
        check = subprocess.run([promtool, "check", "metrics"], input=out.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(check.returncode, 0, check.stdout.decode() + out)
        for name, sh in [("guest", "C$"), ("guest", "D$"), ("open", "C$"), ("open", "D$")]:
            self.assertIn('tarnwick_logical_disk_free_bytes{server="fs",address="%s",volume="%s:",'
                          'fstype="NTFS"} %d\n' % (host(name), sh[0], share(name, sh)["expect_free"]),
                          out)
        # The same name and address listed again is the same server, once.
        self.assertEqual(out.count("tarnwick_probe_duration_seconds{"), 2)
        self.assertEqual(out.count("tarnwick_logical_disk_free_bytes{"), 4)


# args, paths, exit status, start of the status line
NAGIOS_CASES = [
    ([], ["C$"], 0, "TARNWICK OK - 1 drive on 1 server"),
    (["--warning", "60%"], ["C$"], 1, "TARNWICK WARNING - "),
    (["--warning", "60%", "--critical", "50%"], ["C$"], 1, "TARNWICK WARNING"),  # 50.0 is not below 50
    (["--warning", "10%", "--critical", "5%"], ["C$", "D$"], 2, "TARNWICK CRITICAL - "),
    (["--warning", "500MB"], ["D$"], 1, "TARNWICK WARNING - "),
    (["--critical", "1GB"], ["D$"], 2, "TARNWICK CRITICAL - "),
    (["--critical", "5%", "--ignore-fs", "CDFS,FAT"], ["C$", "E$", "F$"], 0, "TARNWICK OK"),
    (["--critical", "5%"], ["E$"], 0, "TARNWICK OK - "),  # CDFS is not judged unless asked
    (["--critical", "5%", "--ignore-fs", "none"], ["E$"], 2, "TARNWICK CRITICAL - "),
    (["--critical", "5%", "--ignore-fs", "FAT"], ["E$", "F$"], 2, "TARNWICK CRITICAL - %s E: 0.0%"),
    # A server that cannot be reached or read is CRITICAL, whatever the thresholds.
    ([], ["C$", "dead:C$"], 2, "TARNWICK CRITICAL - %s 76 Path not found (connection refused)"),
    (["--warning", "60%"], ["C$", "dead:C$"], 2, "TARNWICK CRITICAL - "),
    (["--critical", "60%"], ["C$", "dead:C$"], 2, "TARNWICK CRITICAL - "),
    ([], ["Q$"], 2, "TARNWICK CRITICAL - %s 76 Path not found"),  # a path asked for
]


# A server that cannot be reached or read, with the state options: where the check
# goes (the server as -H names it: a farm server's name, or an address as it is),
# options, exit status, status line.
FAILING_CASES = [
    ("127.0.0.1:9", [], 2, "TARNWICK CRITICAL - 127.0.0.1:9 76 Path not found (connection refused)"),
    ("127.0.0.1:9", ["--state-unreachable", "WARNING"], 1, "TARNWICK WARNING - 127.0.0.1:9 76 "),
    ("127.0.0.1:9", ["--state-unreachable", "unknown", "--state-timeout", "OK"], 3,
     "TARNWICK UNKNOWN - "),
    ("mute", ["-t", "1"], 2, "TARNWICK CRITICAL - {} 75 Path/File access error (no reply in time)"),
    ("mute", ["-t", "1", "--state-timeout", "WARNING"], 1, "TARNWICK WARNING - {} 75 "),
    ("mute", ["-t", "1", "--state-unreachable", "OK"], 2, "TARNWICK CRITICAL - "),
    ("pw", [], 2, "TARNWICK CRITICAL - {} 70 Permission denied"),
    ("pw", ["--state-refused", "UNKNOWN"], 3, "TARNWICK UNKNOWN - {} 70 Permission denied"),
    # Usage errors stay UNKNOWN.
    ("pw", ["-w", "10%", "-c", "20%"], 3, "TARNWICK UNKNOWN - -w 10% is below -c 20%: "),
    ("pw", ["--state-refused", "maybe"], 3, "TARNWICK UNKNOWN - --state-refused takes OK, "),
]


class Nagios(Base):
    def test_a_server_that_fails_is_critical_unless_told_and_says_why_once(self):
        for where, args, status, start in FAILING_CASES:
            at = where if where[0].isdigit() else host(where)
            with self.subTest(where=where, args=args):
                rc, out, err = run(["--format", "nagios", "-H", at] + args)
                self.assertEqual(rc, status, out + err)
                self.assertTrue(out.startswith(start.format(at)), out)
                # The status line and one line for the server, whatever its letters; a
                # usage error is the status line alone.
                usage = start.startswith("TARNWICK UNKNOWN - -")
                self.assertEqual(len(out.splitlines()), 1 if usage else 2, out)

    def test_a_name_that_does_not_resolve_is_critical(self):
        if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
            self.skipTest("no network namespace here")
        p = subprocess.run(["unshare", "-n", PROBE, "--format", "nagios", "-H",
                            "tw-nosuch-host.invalid"], capture_output=True, timeout=60)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 2, out)
        self.assertEqual(out, "TARNWICK CRITICAL - tw-nosuch-host.invalid 76 Path not found (no "
                              "such name)\nCRITICAL tw-nosuch-host.invalid 76 Path not found (no "
                              "such name)\n")

    def test_states_and_exit_codes(self):
        for args, shares, status, start in NAGIOS_CASES:
            paths = [unc(*s.split(":")) if ":" in s else unc("guest", s) for s in shares]
            if "%s" in start:
                start = start.replace("%s", host(shares[-1].split(":")[0] if ":" in shares[-1]
                                                  else "guest"))
            with self.subTest(args=args, shares=shares):
                rc, out, err = run(["--format", "nagios"] + args + paths)
                self.assertEqual(rc, status, out + err)
                self.assertTrue(out.startswith(start), out)
                # The status line, then one line a drive (a letter with no share is none).
                self.assertEqual(len(out.splitlines()), 1 + len(paths), out)
                self.assertNotIn("|", "".join(out.splitlines()[1:]))

    def test_status_line_names_the_worst_drive_and_performance_data_follows(self):
        rc, out, _ = run(["--format", "nagios", "--warning", "10%", "--critical", "5%",
                          unc("guest", "C$"), unc("guest", "D$"), unc("dead", "C$")])
        self.assertEqual(rc, 2)
        first, *drives = out.rstrip("\n").split("\n")
        text, perf = first.split(" | ")
        self.assertTrue(text.startswith("TARNWICK CRITICAL - %s D: 4.0%% free" % host("guest")),
                        text)
        self.assertIn("%s 76 Path not found (connection refused)" % host("dead"), text)
        # Used bytes with plain thresholds, as check_disk gives them.
        c = share("guest", "C$")
        total = c["expect_total"]
        self.assertIn("'%s C:'=%dB;%d;%d;0;%d" % (
            host("guest").replace(" ", "_"), total - c["expect_free"], total - total // 10,
            total - total // 20, total), perf)
        self.assertEqual(perf.count("="), 2)
        self.assertEqual(drives, ["OK %s C: 50.0%% free (51200MB of 102400MB)" % host("guest"),
                                  "CRITICAL %s D: 4.0%% free (409MB of 10240MB)" % host("guest"),
                                  "CRITICAL %s C: 76 Path not found (connection refused)"
                                  % host("dead")])

    def test_one_host_s_labels_are_its_drives(self):
        rc, out, _ = run(["--format", "nagios", "-w", "10%", "-H", host("guest")])
        self.assertEqual(rc, 1, out)  # D: has 4 %, E: none, F: 0.05 %
        perf = out.split("\n")[0].split(" | ")[1].split(" ")
        self.assertEqual([p.split("=")[0] for p in perf], ["'C:'", "'D:'", "'E:'", "'F:'"])
        # Letters G to Z have no share: no line, no failure.
        self.assertEqual(len(out.splitlines()), 5)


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


class Forwarder:
    """A second port of a farm server's own address, forwarding every connection to the
    server: one host, two ports, as a server listening on 445 and 4450 is."""

    def __init__(self, address, port):
        self.target = (address, port)
        self.listener = socket.create_server((address, 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    @staticmethod
    def pump(src, dst):
        """Copies src to dst; at either end's close shuts both, and closes src."""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        src.close()

    def close(self):
        self.listener.close()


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
                # A server that refused the logon is one row for the server.
                self.assertEqual([r["server"] for r in rows],
                                 [n for n in names for _ in ("CD" if n == "open" else "-")])
                for r in rows:
                    if r["server"] == "open":
                        want = share("open", r["letter"] + "$")
                        self.assertIsNone(r["error_number"], r)
                        self.assertEqual(r["free_bytes"], want["expect_free"])
                    else:
                        self.assertEqual((r["error_number"], r["letter"], r["path"]),
                                         (70, None, "\\\\" + host(r["server"])), r)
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


    def auth_file(self):
        alice = FARM["users"]["tw_alice"]
        return self.write("auth", "username = %s\npassword = %s\n"
                          % (alice["name"], alice["password"]), 0o600)

    def test_one_host_on_two_ports_that_both_want_the_password(self):
        pw = server("pw")
        fwd = Forwarder(pw["address"], pw["port"])
        self.addCleanup(fwd.close)
        other = "\\\\%s:%d\\C$" % (pw["address"], fwd.port)
        for given in (["--authentication-file", self.auth_file()],
                      ["--user", FARM["users"]["tw_alice"]["name"], "--password-stdin"]):
            with self.subTest(given=given[0]):
                rc, out, err = run(given + ["--format", "json", unc("pw", "C$"), other],
                                   stdin=(FARM["users"]["tw_alice"]["password"] + "\n").encode())
                rows = json_rows(out)
                self.assertEqual([r["path"] for r in rows], [unc("pw", "C$"), other])
                for r in rows:
                    self.assertIsNone(r["error_number"], r)
                    self.assertEqual(r["free_bytes"], share("pw", "C$")["expect_free"])
                self.assertEqual(rc, 0, err)

    def test_one_address_under_two_names_answers_every_row(self):
        # Each of the ten addresses twice, under two names, probed at once.
        names = self.servers()
        names.remove("open")
        lines = ["%s,%s" % (n, host(n)) for n in names] + ["%s-b,%s" % (n, host(n)) for n in names]
        lst = self.write("Pelmox.txt", "\r\n".join(lines * 3) + "\r\n")
        account = FARM["users"]["tw_alice"]["name"]
        before = failed_logons(names, account)
        rc, out, err = run(["--list", lst, "--letters", "C-D", "--format", "json", "--jobs", "32",
                            "--authentication-file", self.auth_file()])
        rows = json_rows(out)
        self.assertEqual(len(rows), 2 * len(lines) * 3)
        for r in rows:
            self.assertIsNone(r["error_number"], r)
            self.assertEqual(r["free_bytes"],
                             share(r["server"].split("-b")[0], r["letter"] + "$")["expect_free"])
        self.assertEqual(rc, 0, err)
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
                            "--timeout", "3"])
        rows = json_rows(out)
        # The server that never replied is one row, before the others in their order.
        self.assertEqual([r["server"] for r in rows],
                         ["silent"] + [l.split(",")[0] for l in lines[1:] for _ in "CD"])
        self.assertEqual((rows[0]["error_number"], rows[0]["error"]),
                         (75, "Path/File access error (no reply in time)"))
        self.assertTrue(all(r["error_number"] is None for r in rows[1:]), err)
        self.assertEqual(rc, 1)


def run_raw(args, **kw):
    """The probe with the given subprocess arguments; (status, stdout bytes, stderr text)."""
    p = subprocess.run([PROBE] + list(args), stdout=kw.pop("stdout", subprocess.PIPE),
                       stderr=subprocess.PIPE, timeout=kw.pop("timeout", 120), **kw)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def sigpipe_ignored():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


class WriteErrors(Base):
    """Output that cannot be written is never reported as success."""

    def paths(self):
        return [unc("guest", "C$"), unc("guest", "D$"), unc("mute", "C$")]

    def test_a_full_device(self):
        for fmt, status in [("tsv", 3), ("json", 3), ("prometheus", 3), ("nagios", 3)]:
            with self.subTest(format=fmt):
                with open("/dev/full", "wb") as full:
                    start = time.monotonic()
                    rc, _, err = run_raw(["--format", fmt] + self.paths()[:2], stdout=full)
                self.assertEqual(rc, status, err)
                self.assertEqual(err, "tarnwick-probe: write error: No space left on device\n")
        with open("/dev/full", "wb") as full:
            start = time.monotonic()
            rc, _, err = run_raw(self.paths(), stdout=full)
        self.assertEqual(rc, 3, err)
        # The header failed: nothing was probed, so the mute server kept no one waiting.
        self.assertLess(time.monotonic() - start, 4)

    def test_a_closed_standard_output(self):
        rc, _, err = run_raw(self.paths()[:1], stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual(rc, 3, err)
        self.assertEqual(err, "tarnwick-probe: write error: Bad file descriptor\n")
        rc, _, err = run_raw(["--version"], stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual(rc, 3, err)

    def test_a_reader_that_went_away_with_sigpipe_ignored(self):
        # As a supervisor or os.exec* starts it: the pipe's end is gone before the
        # first line, and the probe stops at once instead of probing to the end.
        r, w = os.pipe()
        os.close(r)
        start = time.monotonic()
        p = subprocess.run([PROBE] + self.paths(), stdout=w, stderr=subprocess.PIPE,
                           preexec_fn=sigpipe_ignored, timeout=60)
        os.close(w)
        self.assertEqual(p.returncode, 3)
        self.assertEqual(p.stderr.decode(), "tarnwick-probe: write error: Broken pipe\n")
        self.assertLess(time.monotonic() - start, 4)
        # With `| head -1` the same, once head has gone.
        sh = subprocess.run(["bash", "-c", 'trap "" PIPE; "$0" "$@" | head -1; '
                             'echo "status ${PIPESTATUS[0]}" >&2', PROBE] + self.paths(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(sh.stdout.decode(), TSV_HEADER)
        self.assertIn("tarnwick-probe: write error: Broken pipe\nstatus 3\n", sh.stderr.decode())

    def test_sigpipe_at_its_default_ends_the_probe_as_a_pipeline_expects(self):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([PROBE] + self.paths()[:1], stdout=w, stderr=subprocess.PIPE,
                           timeout=60)
        os.close(w)
        self.assertEqual(p.returncode, -signal.SIGPIPE)


    def test_farmexec_starts_programs_with_sigpipe_at_its_default(self):
        farmexec = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "farmexec")
        # With a farm named (its network namespace joined as root) and without.
        for env in [dict(os.environ), {k: v for k, v in os.environ.items()
                                       if not k.startswith("TARNWICK_FARM")}]:
            with self.subTest(farm="TARNWICK_FARM" in env):
                p = subprocess.run([farmexec, "grep", "^SigIgn:", "/proc/self/status"], env=env,
                                   stdout=subprocess.PIPE, preexec_fn=sigpipe_ignored,
                                   restore_signals=False, timeout=60)
                self.assertEqual(p.returncode, 0)
                ignored = int(p.stdout.split()[1], 16)
                self.assertFalse(ignored & (1 << (signal.SIGPIPE - 1)), p.stdout)


class OutputFile(Base):
    def test_modes_as_the_administrator_left_them(self):
        path = os.path.join(self.dir, "drives.tsv")
        for umask, before, want in [(0o077, None, 0o600), (0o022, None, 0o644),
                                    (0o022, 0o600, 0o600), (0o077, 0o640, 0o640)]:
            with self.subTest(umask=oct(umask), before=before):
                if os.path.exists(path):
                    os.unlink(path)
                if before is not None:
                    self.write("drives.tsv", "old\n", before)
                rc, out, err = run_raw(["--output", path, unc("guest", "C$")],
                                       preexec_fn=lambda: os.umask(umask))
                self.assertEqual(rc, 0, err)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), want)
                self.assertTrue(open(path).read().startswith(TSV_HEADER))

    # Throwaway ids that no account has: the user who was there first, and a
    # user running the tool.
    OTHER, RUNNER = 47311, 47312

    def as_user(self, uid, argv):
        return subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                               "--clear-groups", "--"] + argv, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120,
                              preexec_fn=lambda: os.umask(0o022))

    def plant(self, path, mode=0o666, link_to=None):
        """What another user leaves in a folder open to everyone."""
        script = ("umask 0; ln -s \"$1\" \"$0\"" if link_to else
                  "umask 0; echo planted > \"$0\" && chmod %o \"$0\"" % mode)
        p = self.as_user(self.OTHER, ["sh", "-c", script, path] + ([link_to] if link_to else []))
        self.assertEqual(p.returncode, 0, p.stderr)

    @staticmethod
    def text_of(path):
        with open(path) as f:
            return f.read()

    def can_write(self, uid, path):
        return self.as_user(uid, ["sh", "-c", "echo rewritten >> \"$0\"", path]).returncode == 0

    def open_folders(self):
        """A sticky folder and a plain one that anyone may write, and the program
        where any user may run it."""
        if os.geteuid() != 0:
            self.skipTest("only root can act as other users")
        os.chmod(self.dir, 0o755)
        folders = []
        for name, mode in [("sticky", 0o1777), ("open", 0o777)]:
            folders.append(os.path.join(self.dir, name))
            os.mkdir(folders[-1])
            os.chmod(folders[-1], mode)
        probe = os.path.join(self.dir, "tarnwick-probe")
        shutil.copy(PROBE, probe)
        return folders + [probe]

    def test_root_never_hands_the_file_to_the_user_who_was_there_first(self):
        sticky, open_, probe = self.open_folders()
        for folder, mode, want in [(sticky, 0o666, 0o644), (open_, 0o640, 0o640),
                                   (sticky, 0o600, 0o600)]:
            with self.subTest(folder=folder, mode=oct(mode)):
                path = os.path.join(folder, "drives.prom")
                if os.path.lexists(path):
                    os.unlink(path)
                self.plant(path, mode)
                rc, _, err = run_raw(["--format", "prometheus", "--output", path,
                                      unc("guest", "C$")], preexec_fn=lambda: os.umask(0o022))
                self.assertEqual(rc, 0, err)
                st = os.lstat(path)
                self.assertEqual((st.st_uid, st.st_gid), (0, 0))
                self.assertEqual(stat.S_IMODE(st.st_mode), want)
                self.assertFalse(self.can_write(self.OTHER, path))
                self.assertIn("tarnwick_logical_disk_free_bytes", self.text_of(path))
        # A file of root's keeps its group, for a collector that reads it so.
        path = os.path.join(sticky, "drives.prom")
        os.chown(path, 0, self.OTHER)
        os.chmod(path, 0o640)
        rc, _, err = run_raw(["--format", "prometheus", "--output", path, unc("guest", "C$")])
        self.assertEqual(rc, 0, err)
        st = os.lstat(path)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, self.OTHER, 0o640))

    def test_a_symbolic_link_in_its_place_is_replaced_and_gives_nothing(self):
        sticky, open_, probe = self.open_folders()
        theirs = os.path.join(open_, "theirs")
        self.plant(theirs, 0o666)
        path = os.path.join(sticky, "drives.prom")
        self.plant(path, link_to=theirs)
        rc, _, err = run_raw(["--format", "prometheus", "--output", path, unc("guest", "C$")],
                             preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(rc, 0, err)
        st = os.lstat(path)
        self.assertTrue(stat.S_ISREG(st.st_mode))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o644))
        self.assertEqual(self.text_of(theirs), "planted\n")
        self.assertFalse(self.can_write(self.OTHER, path))

    def test_a_user_s_file_is_never_another_user_s(self):
        sticky, open_, probe = self.open_folders()
        argv = [probe, "--format", "prometheus", "--output"]
        # In a plain open folder the other user's file is replaced by one of the
        # runner's that the other user cannot write.
        path = os.path.join(open_, "drives.prom")
        self.plant(path, 0o666)
        p = self.as_user(self.RUNNER, argv + [path, unc("guest", "C$")])
        self.assertEqual(p.returncode, 0, p.stderr)
        st = os.lstat(path)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.RUNNER, 0o644))
        self.assertFalse(self.can_write(self.OTHER, path))
        # The runner's own file keeps its mode on the next run.
        os.chmod(path, 0o640)
        p = self.as_user(self.RUNNER, argv + [path, unc("guest", "C$")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o640)
        # In a sticky folder another user's file cannot be replaced at all: the
        # output fails, and their file is left as it was.
        path = os.path.join(sticky, "drives.prom")
        self.plant(path, 0o666)
        p = self.as_user(self.RUNNER, argv + [path, unc("guest", "C$")])
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertIn(b"write error: ", p.stderr)
        self.assertEqual(self.text_of(path), "planted\n")
        self.assertEqual(os.lstat(path).st_uid, self.OTHER)

    def test_a_killed_run_leaves_no_temporary_behind(self):
        path = os.path.join(self.dir, "drives.prom")
        # A temporary left by a run that is gone is removed by the next.
        stale = os.path.join(self.dir, ".drives.prom.%d.tmp" % 2**22)
        self.write(".drives.prom.%d.tmp" % 2**22, "stale\n")
        killed = set()
        for i in range(40):
            p = subprocess.Popen([PROBE, "--format", "prometheus", "--output", path,
                                  unc("guest", "C$"), unc("guest", "D$")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep((i % 20) * 0.003)
            p.kill()
            p.wait()
            # Killed between its link and its rename, a run leaves its own named
            # temporary; never another file, and the next run that gets that far
            # removes it.
            left = [n for n in os.listdir(self.dir) if n.startswith(".")
                    and n != os.path.basename(stale)]
            killed.add(".drives.prom.%d.tmp" % p.pid)
            self.assertLessEqual(set(left), killed, i)
        rc, _, err = run_raw(["--format", "prometheus", "--output", path, unc("guest", "C$")])
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.listdir(self.dir), ["drives.prom"])

    def test_a_folder_that_takes_no_file_fails_before_probing(self):
        for fmt, status, line in [("tsv", 3, ""), ("nagios", 3, "")]:
            with self.subTest(format=fmt):
                start = time.monotonic()
                rc, out, err = run(["--format", fmt, "--output",
                                    os.path.join(self.dir, "missing", "m.prom"),
                                    unc("mute", "C$")])
                self.assertEqual(rc, status, err)
                self.assertEqual(out, line)
                self.assertIn("No such file or directory", err)
                self.assertLess(time.monotonic() - start, 4)


HOSTILE = "\x1b]0;x\x07\x1b[2J\x9b\x85"  # retitle, clear the screen, C1 CSI and NEL
MARKER = "TWHOSTILE123"


class Relay:
    """A loopback relay in front of a farm server that rewrites the marker label in
    every frame the server sends (the guest session is not signed)."""

    def __init__(self, target):
        address, port = target["address"], target["port"]
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.target = (address, port)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            threading.Thread(target=self.pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, True), daemon=True).start()

    @staticmethod
    def frames(sock):
        buf = b""
        while True:
            while len(buf) >= 4 and len(buf) >= 4 + int.from_bytes(buf[1:4], "big"):
                n = 4 + int.from_bytes(buf[1:4], "big")
                yield buf[:n]
                buf = buf[n:]
            data = sock.recv(65536)
            if not data:
                return
            buf += data

    def pump(self, src, dst, rewrite):
        try:
            for frame in self.frames(src):
                if rewrite:
                    frame = frame.replace(MARKER.encode("utf-16-le"), HOSTILE.encode("utf-16-le"))
                dst.sendall(frame)
        except OSError:
            pass
        finally:
            for sock in (src, dst):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def unc(self):
        return "\\\\127.0.0.1:%d\\C$" % self.port


class TerminalControls(Base):
    """A hostile volume label reaches no terminal in any format."""

    def setUp(self):
        super().setUp()
        self.relay = Relay(server("hostile"))
        self.addCleanup(self.relay.listener.close)

    def assert_no_control(self, data, allowed=b"\t\n"):
        for b in data:
            self.assertFalse((b < 0x20 and b not in allowed) or b == 0x7F, data)
        text = data.decode("utf-8", "replace")
        for ch in text:
            self.assertFalse(0x80 <= ord(ch) <= 0x9F, text)

    def test_every_format(self):
        for fmt, allowed in [("tsv", b"\t\n"), ("csv", b"\r\n"), ("json", b"\n"),
                             ("prometheus", b"\n"), ("nagios", b"\n")]:
            with self.subTest(format=fmt):
                rc, out, err = run_raw(["--format", fmt, self.relay.unc()])
                self.assertIn(rc, (0,), err)
                if fmt != "nagios":
                    self.assertIn(b"]0;x", out)  # the label came through, made harmless
                self.assert_no_control(out, allowed)
        rc, out, _ = run_raw(["--format", "json", self.relay.unc()])
        self.assertEqual(json.loads(out)["volume_label"], HOSTILE)  # escaped, not lost
        self.assertIn(b"\\u009b\\u0085", out)

    def test_tsv_in_a_latin_1_locale(self):
        if shutil.which("localedef") is None:
            self.skipTest("localedef is not installed, so no Latin-1 locale")
        locales = os.path.join(self.dir, "locales")
        os.mkdir(locales)
        subprocess.run(["localedef", "--no-warnings=ascii", "-f", "ISO-8859-1", "-i", "en_US",
                        os.path.join(locales, "en_US.ISO-8859-1")], check=True)
        env = dict(os.environ, LOCPATH=locales, LC_ALL="en_US.ISO-8859-1")
        rc, out, err = run_raw([self.relay.unc()], env=env)
        self.assertEqual(rc, 0, err)
        self.assertFalse(any(0x80 <= b <= 0x9F or (b < 0x20 and b not in b"\t\n") for b in out),
                         out)


class Plugin(Base):
    """tarnwick-probe as Icinga 2 and Nagios run it."""

    def test_a_dead_server_is_one_record_with_its_reason_in_every_format(self):
        refused = "Path not found (connection refused)"
        silent = "Path/File access error (no reply in time)"
        for where, args, reason in [("127.0.0.1:9", [], refused),
                                    (host("mute"), ["-t", "1"], silent)]:
            for fmt in ["tsv", "csv", "json", "nagios", "prometheus"]:
                with self.subTest(where=where, format=fmt):
                    # Every letter, C to Z, is asked for.
                    rc, out, err = run(["--format", fmt, "-H", where] + args)
                    self.assertEqual(rc, 2 if fmt == "nagios" else 1, out + err)
                    self.assertEqual(out.count(reason), 2 if fmt == "nagios" else 1, out)
                    records = [l for l in out.splitlines() if l and not l.startswith("#")]
                    if fmt == "json":
                        (row,) = json_rows(out)
                        self.assertEqual((row["path"], row["letter"], row["error"]),
                                         ("\\\\" + where, None, reason))
                    elif fmt == "prometheus":
                        self.assertEqual([l.split("{")[0] for l in records],
                                         ["tarnwick_probe_success", "tarnwick_probe_error_info",
                                          "tarnwick_probe_duration_seconds"], out)
                    else:
                        self.assertEqual(len(records), 2, out)  # the header or status line, one row

    def test_one_host_and_its_letters(self):
        rc, out, err = run(["-H", host("guest"), "--format", "json"])
        self.assertEqual(rc, 0, err)  # G to Z have no share: no failure
        rows = json_rows(out)
        self.assertEqual([r["letter"] for r in rows], ["C", "D", "E", "F"])
        self.assertEqual([r["error_number"] for r in rows], [None] * 4)
        rc, out, err = run(["-H", host("guest"), "-H", host("open"), "--letters", "C-D",
                            "-w", "", "--ignore-fs", ""])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out.splitlines()), 5)
        rc, out, err = run(["-H", host("dead"), "--letters", "C"])
        self.assertEqual(rc, 1)
        self.assertIn("76 Path not found (connection refused)", out)

    def test_t_bounds_the_whole_run(self):
        # 40 servers that never answer, 8 at a time: each step's own bound would take 15 s.
        names = ["s00", "ok"] + ["s%02d" % i for i in range(1, 40)]
        lst = self.write("Pelmox.txt", "".join("%s,%s\r\n" % (n, host("guest" if n == "ok" else "mute"))
                                                for n in names))
        start = time.monotonic()
        rc, out, err = run(["--list", lst, "--letters", "C", "--jobs", "8", "-t", "3",
                            "--format", "nagios"], timeout=60)
        took = time.monotonic() - start
        self.assertEqual(rc, 2, out + err)  # no answer in time is CRITICAL unless told
        self.assertLess(took, 6, "a bound of 3 s took %.1f s" % took)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("TARNWICK CRITICAL - "), lines[0])
        self.assertEqual(len(lines), 42)
        for name, line in zip(names, lines[1:]):
            if name == "ok":
                # An answer that came before the bound is kept, whatever waited before it.
                self.assertTrue(line.startswith("OK ok C: "), line)
            else:
                self.assertEqual(line, "CRITICAL %s 75 Path/File access error (no reply in time)"
                                 % name)

    def test_icinga_2_reads_used_bytes_and_thresholds(self):
        # In /usr/sbin, which a normal user's PATH leaves out.
        icinga2 = shutil.which("icinga2", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if icinga2 is None:
            self.fail("icinga2 is not installed (Debian package icinga2-bin)")
        rc, out, _ = run(["--format", "nagios", "-w", "20%", "-c", "5%", unc("guest", "C$"),
                          unc("guest", "D$")])
        self.assertEqual(rc, 2, out)
        perf = out.split("\n")[0].split(" | ")[1]
        expr = "parse_performance_data(%s)" % json.dumps(perf.split(" ")[0])
        got = {}
        for item in perf.split(" "):
            p = subprocess.run([icinga2, "console", "--eval",
                                "var p = parse_performance_data(%s); "
                                "[p.label, p.value, p.unit, p.warn, p.crit, p.min, p.max]"
                                % json.dumps(item)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual(p.returncode, 0, p.stdout.decode() + expr)
            got[item.split("=")[0]] = json.loads(p.stdout.decode())
        for letter in "CD":
            c = share("guest", letter + "$")
            total, free = c["expect_total"], c["expect_free"]
            label, value, unit, warn, crit, low, high = got["'%s:'" % letter]
            self.assertEqual(label, "%s:" % letter)
            self.assertEqual((value, unit, low, high), (total - free, "bytes", 0, total))
            self.assertEqual(warn, total - total * 20 // 100)
            self.assertEqual(crit, total - total * 5 // 100)

    def test_the_nagios_command_definition_as_nagios_runs_it(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                               "examples", "tarnwick-nagios.cfg")) as f:
            line = [l.split(None, 1)[1] for l in f if l.strip().startswith("command_line")][0]
        # Nagios puts the macros in and hands the line to /bin/sh.
        # A server, its arguments as a service gives them (those not given are empty,
        # as Nagios makes them), the exit status and the status line's start.
        cases = [(host("guest"), ["15%", "5%"], 2, "TARNWICK CRITICAL - %s F: 0.0%%" % host("guest")),
                 (host("dead"), ["15%", "5%"], 2, "TARNWICK CRITICAL - %s 76 Path not found "
                                                  "(connection refused)" % host("dead")),
                 (host("dead"), ["15%", "5%", "WARNING"], 1, "TARNWICK WARNING - "),
                 (host("mute"), ["15%", "5%", "", "", "OK"], 0, "TARNWICK OK - ")]
        for address, given, status, start in cases:
            with self.subTest(address=address, given=given):
                # Nagios puts the macros in and hands the line to /bin/sh.
                shell = line.strip().replace("/usr/bin/tarnwick-probe", PROBE).replace(
                    "$HOSTADDRESS$", address)
                for n in range(1, 6):
                    shell = shell.replace("$ARG%d$" % n, given[n - 1] if n <= len(given) else "")
                shell = shell.replace("-t 50", "-t 2")
                p = subprocess.run(["/bin/sh", "-c", shell], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=120)
                out = p.stdout.decode()
                self.assertEqual(p.returncode, status, out + p.stderr.decode())
                self.assertTrue(out.startswith(start), out)
        p = subprocess.run(["/bin/sh", "-c", line.strip().replace("/usr/bin/tarnwick-probe", PROBE)
                            .replace("$HOSTADDRESS$", host("guest")).replace("$ARG1$", "15%")
                            .replace("$ARG2$", "5%").replace("$ARG3$", "").replace("$ARG4$", "")
                            .replace("$ARG5$", "")], stdout=subprocess.PIPE, timeout=120)
        self.assertIn("'C:'=%dB;" % (share("guest", "C$")["expect_total"]
                                     - share("guest", "C$")["expect_free"]), p.stdout.decode())

    def test_the_systemd_service_s_success_statuses_are_the_runs_that_wrote_the_file(self):
        unit = {}
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                               "examples", "tarnwick-probe.service")) as f:
            for line in f:
                if "=" in line and not line.startswith("#"):
                    key, value = line.strip().split("=", 1)
                    unit[key] = value
        success = {0} | {int(v) for v in unit["SuccessExitStatus"].split()}
        argv = unit["ExecStart"].split()
        self.assertEqual(argv[0], "/usr/bin/tarnwick-probe")
        lst = self.write("Pelmox.txt", "fs1,%s\r\ngone,%s\r\n" % (host("guest"), host("dead")))
        out = os.path.join(self.dir, "tarnwick.prom")

        alice = FARM["users"]["tw_alice"]
        auth = self.write("authentication", "username = %s\npassword = %s\n"
                          % (alice["name"], alice["password"]), 0o600)

        def service_run(output):
            args = [PROBE] + argv[1:]
            args[args.index("/etc/tarnwick/Pelmox.txt")] = lst
            args[args.index("/var/lib/prometheus/node-exporter/tarnwick.prom")] = output
            if "%d/authentication" in args:  # systemd's credentials folder
                args[args.index("%d/authentication")] = auth
            return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=300).returncode

        # A server that failed is in the file, and the run succeeded.
        rc = service_run(out)
        self.assertIn(rc, success)
        self.assertNotEqual(rc, 0)
        with open(out) as f:
            self.assertIn('tarnwick_probe_success{server="gone"', f.read())
        # A file that could not be written fails the service.
        self.assertNotIn(service_run(os.path.join(self.dir, "missing", "tarnwick.prom")), success)

    def test_a_failed_output_and_kerberos_against_an_address(self):
        missing = os.path.join(self.dir, "missing", "out")
        rc, _, _ = run(["--output", missing, unc("guest", "C$")])
        self.assertEqual(rc, 3)
        rc, _, _ = run(["--format", "nagios", "--output", missing, unc("guest", "C$")])
        self.assertEqual(rc, 3)
        rc, out, err = run(["--kerberos", "yes", "--format", "json", unc("guest", "C$")])
        self.assertEqual(rc, 1, err)
        self.assertEqual(json_rows(out)[0]["error"],
                         "Path/File access error (Kerberos needs a host name)")

    def test_a_group_readable_authentication_file(self):
        alice = FARM["users"]["tw_alice"]
        own = self.write("auth-group", "username = %s\npassword = %s\n" % (
            alice["name"], alice["password"]), 0o640)
        rc, out, err = run(["-A", own, unc("signed", "C$")])
        self.assertEqual(rc, 0, err)
        os.chmod(own, 0o644)
        rc, out, err = run(["-A", own, unc("signed", "C$")])
        self.assertEqual(rc, 2)
        self.assertIn("chmod 640", err)


class Refusals(Base):
    def test_a_fifo_is_refused_at_once(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        for args in [["--list", fifo], ["--authentication-file", fifo, unc("guest", "C$")]]:
            with self.subTest(args=args[0]):
                rc, out, err = run(args, timeout=20)  # before: blocked in open() for ever
                self.assertEqual(rc, 2)
                self.assertIn("not a plain file", err)

    def test_dotted_forms_that_are_no_address_are_never_looked_up(self):
        for bad in ["1.2.3.4.5", "127.1", "0x7f.0.0.1"]:
            with self.subTest(host=bad):
                rc, out, err = run(["\\\\%s\\C$" % bad])
                self.assertEqual(rc, 2)
                self.assertIn("malformed path", err)
                rc, out, err = run(["-H", bad])
                self.assertEqual(rc, 2)
                self.assertIn("malformed host", err)
        lst = self.write("Pelmox.txt", "bad,1.2.3.4.5\r\ngood,%s\r\n" % host("guest"))
        rc, out, err = run(["--list", lst, "--letters", "C", "--format", "json", "--verbose"])
        self.assertEqual(rc, 1)
        bad, good = json_rows(out)
        self.assertEqual((bad["error_number"], good["error_number"]), (76, None))
        self.assertNotIn("1.2.3.4.5: logon", err)  # no connection was even tried

    def test_numbers_are_decimal(self):
        for args in [["--jobs", "0x10"], ["--timeout", "1e-9"], ["-t", "0"]]:
            with self.subTest(args=args):
                rc, _, err = run(args + [unc("guest", "C$")])
                self.assertEqual(rc, 2, err)


class Prompt(Base):
    def test_ctrl_c_at_the_password_question_puts_the_echo_back(self):
        master, tty = pty.openpty()
        try:
            p = subprocess.Popen([PROBE, "--user", "tw_alice", unc("signed", "C$")], stdin=tty,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            until = time.monotonic() + 60
            while termios.tcgetattr(tty)[3] & termios.ECHO:
                self.assertIsNone(p.poll(), "the probe ended without asking")
                self.assertLess(time.monotonic(), until, "no password question")
                time.sleep(0.01)
            p.send_signal(signal.SIGINT)
            p.communicate(timeout=60)
            self.assertEqual(p.returncode, -signal.SIGINT)
            self.assertTrue(termios.tcgetattr(tty)[3] & termios.ECHO, "the echo stayed off")
        finally:
            os.close(master)
            os.close(tty)


if __name__ == "__main__":
    unittest.main(verbosity=2)
