#!/usr/bin/env python3
"""What the person on call sees, with the real consumers: Prometheus and Alertmanager
with the shipped job, rules and inhibit rules (a webhook receiver of the test's own
gets the notifications) while a drive fills, a server dies and the exporter dies.

Usage: test_monitoring.py [unittest arguments]; TARNWICK_FARM names the farm's farm.json,
TARNWICK_PROBE the program and TARNWICK_SOURCE the source tree.
"""

import http.server
import json
import os
import re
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

from farm_case import FarmCase, host, server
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

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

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
SHORT_FOR = {"TarnwickProbeFailed": "3s", "TarnwickDriveSpaceLow": "3s",
             "TarnwickDriveSpaceCritical": "3s", "TarnwickDriveFillingUp": "3s",
             "TarnwickProbeStale": "2s", "TarnwickExporterDown": "2s",
             "TarnwickTargetNotServed": "4s"}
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
        factor = 30
        exporter = Exporter(self, ["--list", self.farm_list(["fs", "mute"]), "--letters", "C-D"])
        prom = Prometheus(self, readme_job(["fs", "mute"], exporter.address,
                                           "%dms" % (interval * 1000 // factor),
                                           "%dms" % (timeout * 1000 // factor)),
                          ["--query.lookback-delta=%dms" % (300 * 1000 // factor)])
        # The silent server's scrape takes the whole timeout: the longest gap there is.
        expr = 'tarnwick_probe_success{server=~"fs|mute"} or tarnwick_logical_disk_free_bytes'
        first = prom.wait_for(expr, lambda r: len({dict(k)["server"] for k in r}) == 2, 60)
        want = set(first)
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
        got = prom.query('count_over_time(up{job="tarnwick",instance="fs"}[1h])')
        return list(got.values())[0]


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
