#!/usr/bin/env python3
"""What the person on call sees, with the real consumers: Prometheus and Alertmanager
with the shipped job, rules and inhibit rules (a webhook receiver of the test's own
gets the notifications) while a drive fills, a server dies and the exporter dies.

Usage: test_monitoring.py [unittest arguments]; TARNWICK_FARM names the farm's farm.json,
TARNWICK_PROBE the program and TARNWICK_SOURCE the source tree.
"""

import grp
import http.server
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import yaml

from farm_case import FARM, PROBE, FarmCase, host, server
from test_examples import NAGIOS_BASICS, NAGIOS_COMMON
from test_exporter import JOB_FILE, SOURCE, Exporter, Prometheus, free_port, readme_job

EXAMPLES = os.path.join(SOURCE, "packaging", "examples")
ALERTS = os.path.join(EXAMPLES, "tarnwick-alerts.yml")
RECORDS = os.path.join(EXAMPLES, "tarnwick-records.yml")
ALERTMANAGER = os.path.join(EXAMPLES, "tarnwick-alertmanager.yml")
SECTOR = 512


def seconds(duration):
    """A Prometheus duration of one unit (30s, 1m, 2h) in seconds."""
    m = re.fullmatch(r"(\d+)(ms|s|m|h|d)", duration)
    assert m, duration
    return int(m.group(1)) * {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400}[m.group(2)]


def set_free(name, index, total, free):
    """Has the farm server's share number index (from 1) report these sizes from now on,
    through its dfree script, which smbd runs for every query."""
    script = os.path.join(os.path.dirname(server(name)["conf"]), "dfree", "%d.sh" % index)
    new = script + ".new"
    with open(new, "w") as f:
        f.write("#!/bin/sh\necho '%d %d %d'\n" % (total // SECTOR, max(1, free // SECTOR),
                                                  SECTOR))
    os.chmod(new, 0o755)
    os.replace(new, script)


def refused(name):
    s = server(name)
    try:
        with socket.create_connection((s["address"], s["port"]), timeout=2):
            return False
    except OSError:
        return True


class Webhook:
    """An HTTP receiver of Alertmanager's webhook notifications."""

    def __init__(self, case):
        self.lock = threading.Lock()
        self.received = []
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with hook.lock:
                    hook.received.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/tarnwick" % self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        case.addCleanup(self.http.server_close)
        case.addCleanup(self.http.shutdown)

    def take(self):
        with self.lock:
            got, self.received = self.received, []
        return got


def told(notifications):
    """What the notifications told: (status, alert name, server or instance, volume) of
    each alert in each, sorted."""
    out = []
    for n in notifications:
        for a in n["alerts"]:
            labels = a["labels"]
            out.append((a["status"], labels["alertname"],
                        labels.get("server", labels.get("instance")), labels.get("volume")))
    return sorted(out, key=repr)


class Alertmanager:
    """Debian's prometheus-alertmanager with the given configuration, checked by amtool."""

    def __init__(self, case, config):
        self.port = free_port()
        folder = tempfile.mkdtemp(prefix="am-", dir=case.dir)
        conf = os.path.join(folder, "alertmanager.yml")
        with open(conf, "w") as f:
            yaml.safe_dump(config, f)
        check = subprocess.run(["amtool", "check-config", conf], capture_output=True)
        case.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.log = open(os.path.join(folder, "log"), "w+b")
        self.proc = subprocess.Popen(
            ["prometheus-alertmanager", "--config.file=" + conf,
             "--storage.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port, "--cluster.listen-address="],
            stdout=self.log, stderr=subprocess.STDOUT)
        case.addCleanup(self.stop)
        self.address = "127.0.0.1:%d" % self.port

    stop = Prometheus.stop

    def alerts(self):
        """The alerts Alertmanager holds: {(alert name, server or instance, volume): state}."""
        with urllib.request.urlopen("http://%s/api/v2/alerts" % self.address, timeout=10) as r:
            data = json.load(r)
        return {(a["labels"]["alertname"],
                 a["labels"].get("server", a["labels"].get("instance")),
                 a["labels"].get("volume")): a["status"]["state"] for a in data}


# The shipped rules' durations and windows, and the short ones of the test's copy: the
# same order among them (the exporter is down before its targets count as not served,
# and the rules hold a vanished series longer than that takes), in seconds.
SHORT_FOR = {"TarnwickProbeFailed": "3s", "TarnwickDriveProbeFailed": "3s",
             "TarnwickDriveSpaceLow": "3s",
             "TarnwickDriveSpaceCritical": "3s", "TarnwickDriveFillingUp": "3s",
             "TarnwickProbeStale": "2s", "TarnwickExporterDown": "2s",
             "TarnwickTargetNotServed": "6s"}
SHORT_EXPR = [("[10m]", "[12s]"), ("[1d]", "[20s]"), ("3 * 86400", "60"), ("> 1800", "> 6")]


def short_rules(folder):
    """A copy of the shipped alert rules whose durations are seconds."""
    with open(ALERTS) as f:
        rules = yaml.safe_load(f)
    used = set()
    for rule in rules["groups"][0]["rules"]:
        rule["for"] = SHORT_FOR[rule["alert"]]
        for long, short in SHORT_EXPR:
            if long in rule["expr"]:
                used.add(long)
                rule["expr"] = rule["expr"].replace(long, short)
    assert used == {long for long, _ in SHORT_EXPR}, used
    path = os.path.join(folder, "alerts.yml")
    with open(path, "w") as f:
        yaml.safe_dump(rules, f)
    return path


def short_alertmanager(receiver):
    with open(ALERTMANAGER) as f:
        config = yaml.safe_load(f)
    config["route"].update(group_wait="1s", group_interval="2s", repeat_interval="1h")
    config["receivers"][0]["webhook_configs"][0]["url"] = receiver
    return config


class Base(FarmCase):
    tmp_prefix = "tw-monitoring-"

    def farm_list(self, names):
        return self.write("Pelmox.txt", "".join("%s,%s\r\n" % (n, host(n)) for n in names))


class Scrapes(Base):
    def test_no_series_vanishes_between_scrapes_at_the_packaged_interval(self):
        """The packaged interval and timeout against Prometheus' 5-minute lookback, all
        three shortened by the same factor: a series is there at every instant."""
        with open(JOB_FILE) as f:
            job = yaml.safe_load(f)["scrape_configs"][0]
        interval, timeout = seconds(job["scrape_interval"]), seconds(job["scrape_timeout"])
        self.assertLessEqual(interval, 120)
        factor = 15
        exporter = Exporter(self, ["--list", self.farm_list(["low", "mute"]), "--letters", "C-D"])
        prom = Prometheus(self, readme_job(["low", "mute"], exporter.address,
                                           "%dms" % (interval * 1000 // factor),
                                           "%dms" % (timeout * 1000 // factor)),
                          ["--query.lookback-delta=%dms" % (300 * 1000 // factor)])
        # The silent server's scrape takes the whole timeout: the longest gap there is.
        # Its series and each target's up are there whatever the servers answer.
        expr = 'tarnwick_probe_success or up'
        want = set(prom.wait_for(expr, lambda r: len(r) == 5, 60))
        self.assertEqual(len(want), 5, want)
        start_count = self.scrape_count(prom)
        until = time.monotonic() + 5 * interval / factor
        polls = 0
        while time.monotonic() < until:
            got = prom.query(expr)
            self.assertEqual(set(got), want, "a series was gone at poll %d" % polls)
            polls += 1
            time.sleep(0.05)
        self.assertGreaterEqual(self.scrape_count(prom) - start_count, 4)
        self.assertGreater(polls, 50)

    @staticmethod
    def scrape_count(prom):
        got = prom.query('count_over_time(up{job="tarnwick",instance="low"}[1h])')
        return list(got.values())[0]


class AlertingBase(Base):
    def stack(self, config):
        """Alertmanager with a webhook receiver, Prometheus with the rules, sending to it."""
        self.hook = Webhook(self)
        self.am = Alertmanager(self, short_alertmanager(self.hook.url))
        folder = tempfile.mkdtemp(prefix="rules-", dir=self.dir)
        config["global"]["evaluation_interval"] = "1s"
        config["rule_files"] = [short_rules(folder), RECORDS]
        config["alerting"] = {"alertmanagers": [{"static_configs": [
            {"targets": [self.am.address]}]}]}
        self.prom = Prometheus(self, config)

    def expect(self, what, wanted, settle=8, timeout=60):
        """Waits for the notifications wanted (see told()) and settle seconds more, then
        compares them with all that came, and returns those."""
        got = []
        until = time.monotonic() + timeout
        while time.monotonic() < until and not all(w in told(got) for w in wanted):
            got += self.hook.take()
            time.sleep(0.2)
        time.sleep(settle)
        got += self.hook.take()
        self.assertEqual(told(got), sorted(wanted, key=repr), what)
        return got


class Alerting(AlertingBase):
    """The shipped rules in Prometheus, the shipped routes and inhibit rules in
    Alertmanager, their durations shortened: each failure is the notifications the
    person on call should get, and no other."""

    D_TOTAL = 10 * 2**30

    def setUp(self):
        super().setUp()
        self.exporter = Exporter(self, ["--list", self.farm_list(
            ["fs", "victim", "mute", "locked"]), "--letters", "C-D"])
        # "stranger" is not in the exporter's list.
        self.stack(readme_job(["fs", "victim", "mute", "locked", "stranger"],
                              self.exporter.address, "1s", "800ms"))

    def test_each_failure_is_the_notifications_it_should_be(self):
        self.prom.wait_for('up{job="tarnwick"}', lambda r: len(r) == 5)
        # A silent and a locked server: one alert each, with the reason.
        got = self.expect("the target not in the list, a silent and a locked server",
                          [("firing", "TarnwickTargetNotServed", "stranger", None),
                           ("firing", "TarnwickProbeFailed", "mute", None),
                           ("firing", "TarnwickProbeFailed", "locked", None)])
        self.assertEqual({a["labels"]["server"]: a["annotations"]["description"]
                          for n in got for a in n["alerts"] if "server" in a["labels"]},
                         {"mute": "75 Path/File access error (no reply in time)",
                          "locked": "70 Permission denied"})

        # Filling by a percent of the drive every half second: predicted to be full
        # soon, neither Low nor Critical yet. Held at 20 %, it stops filling up.
        for percent in range(39, 19, -1):
            set_free("fs", 2, self.D_TOTAL, self.D_TOTAL * percent // 100)
            time.sleep(0.5)
        self.expect("a drive filling up", [("firing", "TarnwickDriveFillingUp", "fs", "D:"),
                                           ("resolved", "TarnwickDriveFillingUp", "fs", "D:")],
                    timeout=90)

        # At 2 % the drive is Critical, Low and filling up; only Critical is told.
        set_free("fs", 2, self.D_TOTAL, self.D_TOTAL // 50)
        self.expect("a full drive", [("firing", "TarnwickDriveSpaceCritical", "fs", "D:")])
        held = self.am.alerts()
        for name in ["TarnwickDriveSpaceLow", "TarnwickDriveFillingUp"]:
            self.assertEqual(held.get((name, "fs", "D:")), "suppressed", held)
        set_free("fs", 2, self.D_TOTAL, self.D_TOTAL // 2)
        self.expect("the drive freed", [("resolved", "TarnwickDriveSpaceCritical", "fs", "D:")])

        # A server that dies is one alert, for the server.
        os.kill(server("victim")["pid"], signal.SIGTERM)
        until = time.monotonic() + 20
        while not refused("victim") and time.monotonic() < until:
            time.sleep(0.1)
        self.assertTrue(refused("victim"))
        self.expect("a dead server", [("firing", "TarnwickProbeFailed", "victim", None)])

        # The exporter dies: that alone, and the dead server's alert neither resolves
        # nor is told again while the series are gone (longer than the rules hold them).
        self.exporter.stop()
        self.expect("the exporter killed", [("firing", "TarnwickExporterDown",
                                             self.exporter.address, None)], settle=20)
        held = self.am.alerts()
        self.assertEqual(held.get(("TarnwickExporterDown", self.exporter.address, None)),
                         "active", held)
        for target in ["fs", "victim", "mute", "locked", "stranger"]:
            self.assertEqual(held.get(("TarnwickTargetNotServed", target, None)),
                             "suppressed", held)


class Textfile(AlertingBase):
    """The textfile route: the shipped service's command writes the file, Debian's
    node_exporter serves it, and the same rules and routes tell of a server that
    cannot be probed once, and of a file that is no longer written."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(EXAMPLES, "tarnwick-probe.service")) as f:
            unit = Unit([f.read()])
        name = FARM["users"]["tw_alice"]
        auth = self.write("auth", "username = %s\npassword = %s\n"
                          % (name["name"], name["password"]), 0o600)
        credentials = os.path.join(self.dir, "credentials")
        os.mkdir(credentials)
        shutil.copy(auth, os.path.join(credentials, "authentication"))
        collector = os.path.join(self.dir, "textfile")
        os.mkdir(collector)
        self.output = os.path.join(collector, "tarnwick.prom")
        paths = {"/usr/bin/tarnwick-probe": PROBE,
                 "/etc/tarnwick/Pelmox.txt": self.farm_list(["pw", "dead", "locked"]),
                 "/var/lib/prometheus/node-exporter/tarnwick.prom": self.output}
        self.command = [paths.get(a, a) for a in unit.command(credentials)]
        self.writing = threading.Event()
        self.writing.set()
        self.writer = threading.Thread(target=self.write_now_and_then, daemon=True)
        self.writer.start()
        self.addCleanup(self.writer.join)
        self.addCleanup(self.writing.clear)

        port = free_port()
        log = open(os.path.join(self.dir, "node_exporter.log"), "w+b")
        self.addCleanup(log.close)
        node = subprocess.Popen(["prometheus-node-exporter", "--collector.disable-defaults",
                                 "--collector.textfile",
                                 "--collector.textfile.directory=" + collector,
                                 "--web.listen-address=127.0.0.1:%d" % port],
                                stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(node.wait)
        self.addCleanup(node.terminate)
        self.node = "127.0.0.1:%d" % port
        self.stack({"global": {"scrape_interval": "1s", "scrape_timeout": "800ms"},
                    "scrape_configs": [{"job_name": "node", "static_configs": [
                        {"targets": [self.node]}]}]})

    def write_now_and_then(self):
        while self.writing.is_set():
            subprocess.run(self.command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=60)
            time.sleep(1)

    def test_failed_servers_once_each_and_a_file_no_longer_written(self):
        # pw's D: has 4 % free, and the logon of the service's credential reads it.
        got = self.expect("two servers that cannot be probed, a full drive",
                          [("firing", "TarnwickProbeFailed", "dead", None),
                           ("firing", "TarnwickProbeFailed", "locked", None),
                           ("firing", "TarnwickDriveSpaceCritical", "pw", "D:")], timeout=60)
        words = {a["labels"]["server"]: a["annotations"]["description"]
                 for n in got for a in n["alerts"]
                 if a["labels"]["alertname"] == "TarnwickProbeFailed"}
        self.assertEqual(words, {"dead": "76 Path not found (connection refused)",
                                 "locked": "70 Permission denied"})
        free = self.prom.query('node_filesystem_avail_bytes{instance="pw"}')
        self.assertEqual(sorted((dict(k)["mountpoint"], dict(k)["device"], v)
                                for k, v in free.items()),
                         [(sh[0] + ":", "\\\\pw\\" + sh, FARM["servers"]["pw"]["shares"][sh]
                           ["expect_free"]) for sh in ["C$", "D$"]])
        # The service stops: node_exporter serves the last file on and on.
        self.writing.clear()
        self.writer.join()
        self.expect("the file no longer written",
                    [("firing", "TarnwickProbeStale", self.node, None)], timeout=60)


def monitoring_user():
    """The account Icinga and Nagios run their checks as: nagios when root, as a
    package's daemon does, else the running user."""
    if os.geteuid() == 0:
        return "nagios", "nagios"
    return pwd.getpwuid(os.geteuid()).pw_name, grp.getgrgid(os.getegid()).gr_name


def sbin(name):
    path = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    assert path, "%s is not installed" % name
    return path


def shipped(name, replacements):
    with open(os.path.join(EXAMPLES, name)) as f:
        text = f.read()
    for old, new in replacements:
        assert old in text, (name, old)
        text = text.replace(old, new)
    return text


# What the person on call sees for each server: the state and words of the check
# that Icinga 2 and Nagios run with the shipped command definitions.
CHECKS = [
    # server, with the authentication file?, state, in the status line
    ("pw", True, "CRITICAL", "D: 4.0% free"),
    ("low", False, "CRITICAL", "C: 4.0% free"),
    ("dead", False, "CRITICAL", "76 Path not found (connection refused)"),
    ("mute", False, "CRITICAL", "75 Path/File access error (no reply in time)"),
    ("locked", False, "CRITICAL", "70 Permission denied"),
]


class Checks(Base):
    """The shipped Icinga 2 CheckCommand and Nagios commands, run by the real daemons
    as their own account, with the logon from an authentication file that account may
    read (root:nagios 0640), as each system hands such a file over."""

    def setUp(self):
        super().setUp()
        self.user, self.group = monitoring_user()
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "daemon")
        os.mkdir(self.home)
        name = FARM["users"]["tw_alice"]
        self.auth = self.write("tarnwick.auth", "username = %s\npassword = %s\n"
                               % (name["name"], name["password"]), 0o640)
        if os.geteuid() == 0:
            os.chown(self.auth, 0, grp.getgrnam(self.group).gr_gid)

    def own(self):
        if os.geteuid() == 0:
            ids = pwd.getpwnam(self.user).pw_uid, grp.getgrnam(self.group).gr_gid
            for folder, dirs, files in os.walk(self.home):
                for n in [folder] + [os.path.join(folder, x) for x in dirs + files]:
                    os.chown(n, *ids)

    def run_daemon(self, argv, env):
        log = open(os.path.join(self.dir, "daemon.log"), "w+b")
        self.addCleanup(log.close)
        proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=dict(os.environ, **env),
                                start_new_session=True)

        def stop():
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        self.addCleanup(stop)
        return proc, log

    def wait_for_states(self, read, proc, log, timeout=90):
        """Polls read() ({server: (state, text)}) until every case has a state."""
        want = {c[0] for c in CHECKS}
        until = time.monotonic() + timeout
        got = {}
        while time.monotonic() < until:
            got = read()
            if want <= set(got):
                break
            if proc.poll() is not None:
                log.seek(0)
                self.fail("the daemon ended: %s" % log.read()[-3000:].decode("utf-8", "replace"))
            time.sleep(0.5)
        for name, _, state, words in CHECKS:
            self.assertIn(name, got, got)
            self.assertEqual(got[name][0], state, (name, got[name]))
            self.assertIn(words, got[name][1], (name, got[name]))
        return got

    def test_icinga2_runs_the_check_command(self):
        home = self.home
        command = os.path.join(home, "tarnwick.conf")
        with open(command, "w") as f:
            f.write(shipped("tarnwick.conf", [("/usr/bin/tarnwick-probe", PROBE)]))
        services = "".join("""
object Host "%(name)s" {
  check_command = "tarnwick"
  enable_active_checks = false
  address = "%(host)s"
}
object Service "drives" {
  host_name = "%(name)s"
  check_command = "tarnwick"
  check_interval = 2s
  retry_interval = 2s
  vars.tarnwick_warning = "10%%"
  vars.tarnwick_critical = "5%%"
  vars.tarnwick_timeout = 3
  %(auth)s
}
""" % {"name": name, "host": host(name),
       "auth": 'vars.tarnwick_authentication_file = "%s"' % self.auth if auth else ""}
            for name, auth, _, _ in CHECKS)
        perf = os.path.join(home, "perfdata")
        conf = os.path.join(home, "icinga2.conf")
        with open(conf, "w") as f:
            f.write("""include "%s"
object CheckerComponent "checker" { }
// Every check result as a line: the daemon's own state and output.
object PerfdataWriter "results" {
  service_perfdata_path = "%s/service"
  service_temp_path = "%s/service.tmp"
  host_perfdata_path = "%s/host"
  host_temp_path = "%s/host.tmp"
  service_format_template = "RESULT\\t$host.name$\\t$service.state$\\t$service.output$"
  rotation_interval = 1s
}
""" % (command, perf, perf, perf, perf) + services)
        folders = {"DataDir": "data", "LogDir": "log", "CacheDir": "cache",
                   "SpoolDir": "spool", "InitRunDir": "run"}
        for sub in list(folders.values()) + ["perfdata", "run/icinga2"]:
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        self.own()
        defines = ["-DConfiguration.%s=%s" % (k, os.path.join(home, v))
                   for k, v in folders.items()]
        defines += ["-DConfiguration.%s=%s" % (k, os.path.join(home, v)) for k, v in [
            ("PidPath", "run/icinga2/icinga2.pid"), ("StatePath", "data/icinga2.state"),
            ("ObjectsPath", "cache/icinga2.debug"), ("VarsPath", "cache/icinga2.vars"),
            ("ModAttrPath", "data/modified-attributes.conf"), ("ZonesDir", "zones.d")]]
        proc, log = self.run_daemon([sbin("icinga2"), "daemon", "-c", conf] + defines,
                                    {"ICINGA2_USER": self.user, "ICINGA2_GROUP": self.group})

        def read():
            got = {}
            for name in sorted(os.listdir(perf)):
                if re.fullmatch(r"service\.\d+", name):
                    with open(os.path.join(perf, name), encoding="utf-8") as f:
                        for line in f:
                            parts = line.rstrip("\n").split("\t")
                            if parts[0] == "RESULT" and len(parts) == 4:
                                got[parts[1]] = (parts[2], parts[3])
            return got
        self.wait_for_states(read, proc, log)

    def test_nagios_runs_the_commands(self):
        home = self.home
        commands = os.path.join(home, "tarnwick-nagios.cfg")
        with open(commands, "w") as f:
            f.write(shipped("tarnwick-nagios.cfg", [("/usr/bin/tarnwick-probe", PROBE)]))
        # The file's path in resource.cfg, which only Nagios reads.
        resource = os.path.join(home, "resource.cfg")
        with open(resource, "w") as f:
            f.write("$USER3$=%s\n" % self.auth)
        common = NAGIOS_COMMON
        objects = os.path.join(home, "objects.cfg")
        with open(objects, "w") as f:
            f.write(NAGIOS_BASICS + "".join("""
define host {
 host_name %(name)s
 address %(host)s
 check_command nothing
 active_checks_enabled 0
%(common)s}
define service {
 host_name %(name)s
 service_description Drives
 check_command %(command)s!10%%!5%%
 check_interval 2
 retry_interval 2
%(common)s}
""" % {"name": name, "host": host(name), "common": common,
       "command": "check_tarnwick_auth" if auth else "check_tarnwick"}
                for name, auth, _, _ in CHECKS))
        status = os.path.join(home, "status.dat")
        results = os.path.join(home, "results")
        os.mkdir(results)
        main = os.path.join(home, "nagios.cfg")
        with open(main, "w") as f:
            f.write("\n".join([
                "cfg_file=" + commands, "cfg_file=" + objects, "resource_file=" + resource,
                "check_result_path=" + results, "lock_file=%s/nagios.lock" % home,
                "temp_file=%s/nagios.tmp" % home, "temp_path=" + home,
                # Its own query socket: Debian's default folder is for the nagios user.
                "query_socket=%s/nagios.qh" % home,
                "status_file=" + status, "status_update_interval=1",
                "log_file=%s/nagios.log" % home, "state_retention_file=%s/retention.dat" % home,
                "retain_state_information=0", "use_retained_scheduling_info=0",
                "object_cache_file=%s/objects.cache" % home,
                "precached_object_file=%s/objects.precache" % home,
                "check_external_commands=0", "interval_length=1",
                "max_service_check_spread=1", "service_inter_check_delay_method=n",
                "service_check_timeout=60", "enable_notifications=0",
                "nagios_user=" + self.user, "nagios_group=" + self.group,
                "illegal_macro_output_chars=`~$&|'\"<>", ""]))
        self.own()
        proc, log = self.run_daemon([sbin("nagios4"), main], {})

        def read():
            got = {}
            try:
                with open(status, encoding="utf-8", errors="replace") as f:
                    text = f.read()
            except FileNotFoundError:
                return got
            for block in re.findall(r"servicestatus \{(.*?)\}", text, re.S):
                fields = dict(re.findall(r"^\s*(\w+)=(.*)$", block, re.M))
                if fields.get("has_been_checked") == "1":
                    state = ["OK", "WARNING", "CRITICAL", "UNKNOWN"][int(fields["current_state"])]
                    got[fields["host_name"]] = (state, fields["plugin_output"])
            return got
        self.wait_for_states(read, proc, log)


def serve(case, argv, env, folder):
    """Starts a unit's exporter command (k5start's too, in a session of its own, so
    that both end together) and returns the port it listens on."""
    err = open(os.path.join(folder, "exporter-%d.err" % time.monotonic_ns()), "w+b")
    case.addCleanup(err.close)
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err, env=env,
                            start_new_session=True)

    def stop():
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(20)
    case.addCleanup(stop)
    until = time.monotonic() + 20
    while time.monotonic() < until and proc.poll() is None:
        err.seek(0)
        m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", err.read())
        if m:
            return int(m.group(1))
        time.sleep(0.05)
    err.seek(0)
    raise AssertionError("the exporter did not start: %r" % err.read())


class Unit:
    """The [Service] of a systemd unit and its drop-ins, read as systemd reads the
    settings used here: an empty ExecStart=, LoadCredential= or Environment= drops what
    came before."""

    def __init__(self, texts):
        self.exec_start, self.credentials, self.environment = [], [], {}
        for text in texts:
            section = None
            for line in text.splitlines():
                line = line.strip()
                if not line or line[0] in "#;":
                    continue
                if line.startswith("["):
                    section = line
                    continue
                key, _, value = line.partition("=")
                if section != "[Service]":
                    continue
                if key == "ExecStart":
                    self.exec_start = [value] if value else []
                elif key == "LoadCredential":
                    self.credentials = self.credentials + [value.split(":", 1)] if value else []
                elif key == "Environment":
                    if not value:
                        self.environment = {}
                    for word in shlex.split(value):
                        k, _, v = word.partition("=")
                        self.environment[k] = v

    def command(self, credentials):
        """ExecStart as systemd runs it: %d the credentials folder, ${NAME} one word,
        $NAME alone split into words."""
        self_line = self.exec_start
        assert len(self_line) == 1, self_line
        out = []
        for word in shlex.split(self_line[0].replace("%d", credentials)):
            whole = re.fullmatch(r"\$(\w+)", word)
            if whole:
                out += self.environment.get(whole.group(1), "").split()
            else:
                out.append(re.sub(r"\$\{(\w+)\}", lambda m: self.environment.get(m.group(1), ""),
                                  word))
        return out


class Credentials(Base):
    """The shipped units with their credentials, run as systemd would run them (systemd
    is not the init here: the command line of ExecStart, with the credentials folder
    that LoadCredential= makes), and verified by systemd-analyze."""

    def setUp(self):
        super().setUp()
        name = FARM["users"]["tw_alice"]
        self.auth = self.write("auth", "username = %s\npassword = %s\n"
                               % (name["name"], name["password"]), 0o600)
        self.list = self.farm_list(["pw"])

    def credentials(self, unit, sources):
        """The folder systemd would make: each credential a copy, 0400 in a 0500 folder."""
        folder = tempfile.mkdtemp(prefix="credentials-", dir=self.dir)
        for ident, path in unit.credentials:
            shutil.copy(sources[path], os.path.join(folder, ident))
            os.chmod(os.path.join(folder, ident), 0o400)
        os.chmod(folder, 0o500)
        self.addCleanup(os.chmod, folder, 0o700)
        return folder

    def local(self, argv):
        paths = {"/usr/bin/tarnwick-probe": PROBE, "/etc/tarnwick/Pelmox.txt": self.list,
                 "/var/lib/prometheus/node-exporter/tarnwick.prom":
                     os.path.join(self.dir, "tarnwick.prom")}
        return [paths.get(a, a) for a in argv]

    def expect_pw_drives(self, text):
        for sh in ["C$", "D$"]:
            self.assertRegex(text, r'tarnwick_logical_disk_free_bytes\{[^}]*server="pw"[^}]*'
                             r'volume="%s:"[^}]*\} %d\n' % (sh[0], FARM["servers"]["pw"]
                                                           ["shares"][sh]["expect_free"]))

    def test_the_textfile_service_logs_on_with_its_credential(self):
        with open(os.path.join(EXAMPLES, "tarnwick-probe.service")) as f:
            unit = Unit([f.read()])
        self.assertEqual([c[0] for c in unit.credentials], ["authentication"])
        folder = self.credentials(unit, {"/etc/tarnwick/probe-auth": self.auth})
        argv = self.local(unit.command(folder))
        p = subprocess.run(argv, capture_output=True, timeout=60,
                           env=dict(os.environ, CREDENTIALS_DIRECTORY=folder, **unit.environment))
        self.assertIn(p.returncode, (0, 1), p.stderr)
        with open(os.path.join(self.dir, "tarnwick.prom")) as f:
            self.expect_pw_drives(f.read())

    def test_the_exporter_service_logs_on_with_its_credential(self):
        with open(os.path.join(SOURCE, "packaging", "exporter",
                               "tarnwick-probe-exporter.service")) as f:
            # What an operator's drop-in would change: the address, a free port here.
            unit = Unit([f.read(), "[Service]\nEnvironment=TARNWICK_EXPORTER_LISTEN=127.0.0.1:0\n"])
        folder = self.credentials(unit, {"/etc/tarnwick/exporter-auth": self.auth})
        port = serve(self, self.local(unit.command(folder)),
                     dict(os.environ, CREDENTIALS_DIRECTORY=folder), self.dir)
        with urllib.request.urlopen("http://127.0.0.1:%d/probe?target=pw" % port,
                                    timeout=30) as r:
            self.expect_pw_drives(r.read().decode())

    def test_the_units_and_their_kerberos_drop_ins_verify(self):
        root = os.path.join(self.dir, "root")
        units = os.path.join(root, "etc", "systemd", "system")
        bin_dir = os.path.join(root, "usr", "bin")
        os.makedirs(bin_dir)
        for program in [PROBE, shutil.which("k5start")]:
            self.assertTrue(program, "k5start is not installed (Debian package kstart)")
            shutil.copy(program, os.path.join(bin_dir, os.path.basename(program)))
        os.rename(os.path.join(bin_dir, os.path.basename(PROBE)),
                  os.path.join(bin_dir, "tarnwick-probe"))
        shutil.copytree("/usr/lib/systemd/system", os.path.join(root, "usr", "lib", "systemd",
                                                                "system"), symlinks=True)
        exporter = os.path.join(SOURCE, "packaging", "exporter")
        for unit, drop_in in [
                (os.path.join(EXAMPLES, "tarnwick-probe.service"),
                 os.path.join(EXAMPLES, "tarnwick-probe-kerberos.conf")),
                (os.path.join(exporter, "tarnwick-probe-exporter.service"),
                 os.path.join(exporter, "tarnwick-probe-exporter-kerberos.conf"))]:
            name = os.path.basename(unit)
            os.makedirs(os.path.join(units, name + ".d"), exist_ok=True)
            shutil.copy(unit, units)
            shutil.copy(drop_in, os.path.join(units, name + ".d", "kerberos.conf"))
            p = subprocess.run(["systemd-analyze", "verify", "--man=no", "--root=" + root, name],
                               capture_output=True)
            self.assertEqual((p.returncode, p.stderr), (0, b""), name)
            with open(unit) as f, open(drop_in) as g:
                merged = Unit([f.read(), g.read()])
            self.assertEqual([c[0] for c in merged.credentials], ["keytab"])
            self.assertEqual(merged.command("/creds")[:5],
                             ["/usr/bin/k5start", "-q", "-U", "-f", "/creds/keytab"])


class Kerberos(unittest.TestCase):
    """The Kerberos drop-ins of both units, run against a domain controller: the keytab
    handed over as a credential, k5start's ticket from it, the drives read with it."""

    def setUp(self):
        if "TARNWICK_ADDC" not in os.environ:
            self.skipTest("no domain controller (it needs root)")
        with open(os.environ["TARNWICK_ADDC"]) as f:
            self.dc = json.load(f)
        self.dir = tempfile.mkdtemp(prefix="tw-kerberos-units-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.keytab = os.path.join(self.dir, "keytab")
        subprocess.run(["samba-tool", "domain", "exportkeytab", self.keytab,
                        "--principal=" + self.dc["users"]["tw_user"]["principal"],
                        "-s", self.dc["conf"]], check=True, capture_output=True)
        self.list = os.path.join(self.dir, "Pelmox.txt")
        with open(self.list, "w") as f:
            f.write("dc1,%s\r\n" % self.dc["host"])
        self.output = os.path.join(self.dir, "tarnwick.prom")

    def unit(self, folder, name, drop_in, *more):
        with open(os.path.join(folder, name)) as f, open(os.path.join(folder, drop_in)) as g:
            unit = Unit([f.read(), g.read()] + list(more))
        credentials = os.path.join(self.dir, "credentials-" + name)
        os.mkdir(credentials)
        for ident, path in unit.credentials:
            self.assertTrue(path.endswith(".keytab"), path)
            shutil.copy(self.keytab, os.path.join(credentials, ident))
            os.chmod(os.path.join(credentials, ident), 0o400)
        paths = {"/usr/bin/tarnwick-probe": PROBE, "/etc/tarnwick/Pelmox.txt": self.list,
                 "/var/lib/prometheus/node-exporter/tarnwick.prom": self.output}
        return ([paths.get(a, a) for a in unit.command(credentials)],
                dict(os.environ, CREDENTIALS_DIRECTORY=credentials, **unit.environment))

    def expect_c(self, text):
        self.assertRegex(text, r'tarnwick_logical_disk_free_bytes\{server="dc1",[^}]*'
                         r'volume="C:"[^}]*\} %d\n' % self.dc["shares"]["C$"]["expect_free"])

    def test_the_textfile_service_takes_a_ticket_before_each_run(self):
        argv, env = self.unit(EXAMPLES, "tarnwick-probe.service", "tarnwick-probe-kerberos.conf")
        for run in range(2):
            p = subprocess.run(argv, capture_output=True, timeout=60, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(self.output) as f:
                self.expect_c(f.read())
            os.unlink(self.output)

    def test_the_exporter_keeps_a_ticket_while_it_runs(self):
        argv, env = self.unit(os.path.join(SOURCE, "packaging", "exporter"),
                              "tarnwick-probe-exporter.service",
                              "tarnwick-probe-exporter-kerberos.conf",
                              "[Service]\nEnvironment=TARNWICK_EXPORTER_LISTEN=127.0.0.1:0\n")
        port = serve(self, argv, env, self.dir)
        with urllib.request.urlopen("http://127.0.0.1:%d/probe?target=dc1" % port,
                                    timeout=30) as r:
            self.expect_c(r.read().decode())

    def test_the_exporter_s_ticket_is_renewed_before_it_ends(self):
        """The drop-in's k5start with its minutes shortened: a ticket of three minutes,
        a new one every minute; past the first ticket's end the drives are still read."""
        argv, env = self.unit(os.path.join(SOURCE, "packaging", "exporter"),
                              "tarnwick-probe-exporter.service",
                              "tarnwick-probe-exporter-kerberos.conf",
                              "[Service]\nEnvironment=TARNWICK_EXPORTER_LISTEN=127.0.0.1:0\n")
        at = argv.index("-K")
        self.assertEqual(argv[at - 1:at + 2], ["-a", "-K", "10"])
        argv[at:at + 2] = ["-K", "1", "-l", "3m"]
        started = time.monotonic()
        port = serve(self, argv, env, self.dir)
        for when in [0, 200]:
            time.sleep(max(0, started + when - time.monotonic()))
            with urllib.request.urlopen("http://127.0.0.1:%d/probe?target=dc1" % port,
                                        timeout=30) as r:
                self.expect_c(r.read().decode())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
