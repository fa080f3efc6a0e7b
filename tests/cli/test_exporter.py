#!/usr/bin/env python3
"""tarnwick-probe --listen as Prometheus scrapes it, against a farm of real servers:
Debian's own prometheus with the README's job, targets outside the list, scrape
deadlines, shared probes, refused passwords, TLS and basic authentication, and web
configurations that must be refused at start.

Usage: test_exporter.py [unittest arguments]; TARNWICK_FARM names the farm's farm.json,
TARNWICK_PROBE the program and TARNWICK_SOURCE the source tree.
"""

import base64
import copy
import crypt
import hashlib
import http.client
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import yaml

from farm_case import FARM, PROBE, FarmCase, host, server, share

SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
JOB_FILE = os.path.join(SOURCE, "packaging", "exporter", "prometheus-job.yml")
# An address in the farm's loopback range that no server of the farm and no list uses.
BYSTANDER = "127.0.0.250"


def alice():
    """The farm's account for tw_alice and its password."""
    user = FARM["users"]["tw_alice"]
    return user["name"], user["password"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_descriptor_limit(want):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def connect_from(source, address, timeout=5):
    """A TCP connection to address ("HOST:PORT") from the loopback address source."""
    host_, port = address.rsplit(":", 1)
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((host_, int(port)))
    return s


def closed_within(sock, seconds):
    """Whether the peer closes sock (or resets it) within seconds; reads what comes."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        sock.settimeout(max(0.01, until - time.monotonic()))
        try:
            if sock.recv(4096) == b"":
                return True
        except socket.timeout:
            return False
        except ConnectionError:
            return True
    return False


class SilentServers:
    """Listeners on 127.0.0.1 that accept and never answer, noting when each
    connection came and went."""

    def __init__(self, case, count):
        self.listeners = []
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(64)
            s.setblocking(False)
            self.listeners.append(s)
        self.lock = threading.Lock()
        self.accepted = []   # monotonic times
        self.open = 0
        self.most_open = 0
        self.stopped = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        case.addCleanup(self.stop)

    def addresses(self):
        return ["127.0.0.1:%d" % s.getsockname()[1] for s in self.listeners]

    def run(self):
        sel = selectors.DefaultSelector()
        for s in self.listeners:
            sel.register(s, selectors.EVENT_READ, "listen")
        while not self.stopped:
            # Ends before starts, so that a connection closed and the next one
            # opened at once are never counted as open together.
            events = sorted(sel.select(0.05), key=lambda e: e[0].data == "listen")
            for key, _ in events:
                if key.data == "listen":
                    try:
                        c, _ = key.fileobj.accept()
                    except BlockingIOError:
                        continue
                    c.setblocking(False)
                    sel.register(c, selectors.EVENT_READ, "conn")
                    with self.lock:
                        self.accepted.append(time.monotonic())
                        self.open += 1
                        self.most_open = max(self.most_open, self.open)
                else:
                    try:
                        data = key.fileobj.recv(65536)
                    except (BlockingIOError, ConnectionError):
                        data = b"" if not isinstance(sys.exc_info()[1], BlockingIOError) else None
                    if data == b"":
                        sel.unregister(key.fileobj)
                        key.fileobj.close()
                        with self.lock:
                            self.open -= 1

    def stop(self):
        self.stopped = True
        self.thread.join()
        for s in self.listeners:
            s.close()


def failed_logons(name, account):
    n = 0
    with open(server(name)["log"], "rb") as f:
        for line in f.read().split(b"\n"):
            if (b"Auth: [" in line and (b"\\[%s] at" % account.encode()) in line
                    and b"status [NT_STATUS_" in line and b"status [NT_STATUS_OK]" not in line):
                n += 1
    return n


def samples(text):
    """The exposition text as {(name, frozenset(labels)): value}."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$', line)
        assert m, "not a sample line: %r" % line
        labels = frozenset(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(3) or ""))
        out[(m.group(1), labels)] = float(m.group(4))
    return out


class Exporter:
    """tarnwick-probe --listen on a free loopback port, stopped by its pid."""

    def __init__(self, case, args, scheme="http"):
        self.err = open(os.path.join(case.dir, "exporter-%d.err" % time.monotonic_ns()), "w+b")
        self.proc = subprocess.Popen([PROBE, "--listen", "127.0.0.1:0"] + args,
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        case.addCleanup(self.stop)
        until = time.monotonic() + 20
        self.port = None
        while self.port is None:
            self.err.seek(0)
            m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", self.err.read())
            if m:
                self.port = int(m.group(1))
            elif self.proc.poll() is not None or time.monotonic() > until:
                raise AssertionError("the exporter did not start: %s" % self.stderr())
            else:
                time.sleep(0.02)
        self.address = "127.0.0.1:%d" % self.port
        self.base = "%s://%s" % (scheme, self.address)

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.err.close()

    def get(self, path, headers=None, context=None, timeout=60):
        req = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=context) as r:
                return r.status, r.read().decode("utf-8"), dict(r.headers)
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8", "replace"), dict(e.headers)

    def metrics(self, **kw):
        status, body, _ = self.get("/metrics", **kw)
        assert status == 200, status
        return samples(body)


class Prometheus:
    """Debian's prometheus with the given configuration, its data in a folder of the case."""

    def __init__(self, case, config, args=()):
        self.port = free_port()
        folder = tempfile.mkdtemp(prefix="prom-", dir=case.dir)
        conf = os.path.join(folder, "prometheus.yml")
        with open(conf, "w") as f:
            yaml.safe_dump(config, f)
        check = subprocess.run(["promtool", "check", "config", conf], capture_output=True)
        case.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.log = open(os.path.join(folder, "log"), "w+b")
        self.proc = subprocess.Popen(
            ["prometheus", "--config.file=" + conf, "--storage.tsdb.path=" + folder + "/data",
             "--web.listen-address=127.0.0.1:%d" % self.port] + list(args),
            stdout=self.log, stderr=subprocess.STDOUT)
        case.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def query(self, expr):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.port,
                                                       urllib.parse.urlencode({"query": expr}))
        try:
            with urllib.request.urlopen(url, timeout=10) as r:
                data = json.load(r)
        except (urllib.error.URLError, ConnectionError):
            return None
        assert data["status"] == "success", data
        return {frozenset((k, v) for k, v in s["metric"].items()): float(s["value"][1])
                for s in data["data"]["result"]}

    def wait_for(self, expr, enough, timeout=60):
        """Queries until enough(result) holds; the last result otherwise."""
        until = time.monotonic() + timeout
        result = None
        while time.monotonic() < until:
            if self.proc.poll() is not None:
                self.log.seek(0)
                raise AssertionError("prometheus ended: %s" % self.log.read()[-2000:])
            result = self.query(expr)
            if result is not None and enough(result):
                return result
            time.sleep(0.5)
        return result


def readme_job(targets, exporter, interval="2s", timeout="1500ms", **extra):
    """The job of the README (the packaged example, which the README quotes) aimed at
    this farm: its exporter, a short interval for the test, and the targets given or,
    with None, those the exporter's service discovery names."""
    with open(JOB_FILE) as f:
        config = yaml.safe_load(f)
    job, own = copy.deepcopy(config["scrape_configs"])
    job["scrape_interval"] = interval
    job["scrape_timeout"] = timeout
    if targets is None:
        sd = job["http_sd_configs"][0]
        sd["url"] = "%s://%s/sd" % (extra.get("scheme", "http"), exporter)
        sd["refresh_interval"] = "1s"
        for key in ("tls_config", "basic_auth"):
            if key in extra:
                sd[key] = extra[key]
    else:
        del job["http_sd_configs"]
        job["static_configs"] = [{"targets": targets}]
    for step in job["relabel_configs"]:
        if step.get("target_label") == "__address__":
            step["replacement"] = exporter
    own["static_configs"] = [{"targets": [exporter]}]
    own["scrape_interval"] = interval
    own["scrape_timeout"] = timeout
    for key, value in extra.items():
        job[key] = value
        own[key] = value
    return {"global": {"scrape_interval": interval}, "scrape_configs": [job, own]}


class Base(FarmCase):
    tmp_prefix = "tw-exporter-"

    def farm_list(self, names=("guest", "pw", "pw2", "mute", "dead")):
        return self.write("Pelmox.txt", "".join("%s,%s\r\n" % (n, host(n)) for n in names))

    def auth(self, password=None):
        name, right = alice()
        return self.write("auth", "username = %s\npassword = %s\n" % (name, password or right),
                          0o600)

    def expect_drives(self, got, names):
        """got: {labels: value} of a drive family; names: the servers that answer."""
        for n in names:
            for sh, facts in server(n)["shares"].items():
                labels = frozenset({("server", n), ("volume", sh[0] + ":")})
                match = [v for k, v in got.items() if labels <= k]
                self.assertEqual(match, [facts["expect_free"]], (n, sh, got))


class Scraped(Base):
    """A real Prometheus scrapes the exporter with the README's job."""

    def test_prometheus_sees_the_farm_s_drives_and_a_silent_server_stays_up(self):
        names = ["guest", "pw", "mute", "dead"]
        exporter = Exporter(self, ["--list", self.farm_list(), "--letters", "C-E", "-A",
                                   self.auth()])
        prom = Prometheus(self, readme_job(names, exporter.address))
        free = prom.wait_for('tarnwick_logical_disk_free_bytes',
                             lambda r: len(r) == 3)
        self.expect_drives(free, ["guest", "pw"])
        for labels in free:
            self.assertIn(("job", "tarnwick"), labels)
        size = prom.query('tarnwick_logical_disk_size_bytes{server="guest",volume="D:"}')
        self.assertEqual(list(size.values()), [share("guest", "D$")["expect_total"]])
        info = prom.query('tarnwick_logical_disk_info{server="guest",volume="D:"}')
        self.assertEqual([dict(k)["volume_name"] for k in info], ['Ops "Main"'])
        self.assertEqual([dict(k)["filesystem"] for k in info], ["ReFS"])

        up = prom.wait_for('up{job="tarnwick"}', lambda r: len(r) == len(names))
        self.assertEqual({dict(k)["instance"]: v for k, v in up.items()},
                         {n: 1.0 for n in names})
        # One success series a target, and one reason a server that failed.
        success = prom.wait_for('tarnwick_probe_success', lambda r: len(r) == len(names))
        by = {dict(k)["server"]: v for k, v in success.items()}
        self.assertEqual(by, {"guest": 1.0, "pw": 1.0, "mute": 0.0, "dead": 0.0})
        why = prom.wait_for('tarnwick_probe_error_info', lambda r: len(r) == 2)
        self.assertEqual(sorted((dict(k)["server"], dict(k)["reason"], dict(k)["error"])
                                for k in why),
                         [("dead", "refused", "76 Path not found (connection refused)"),
                          ("mute", "timeout", "75 Path/File access error (no reply in time)")])
        drives = prom.query('tarnwick_logical_disk_success')
        self.assertEqual(sorted((dict(k)["server"], dict(k)["volume"], v)
                                for k, v in drives.items()),
                         [("guest", "C:", 1.0), ("guest", "D:", 1.0), ("pw", "C:", 1.0)])
        fstype = prom.query('tarnwick_logical_disk_free_bytes{fstype="ReFS"}')
        self.assertEqual([(dict(k)["server"], dict(k)["volume"]) for k in fstype],
                         [("guest", "D:")])
        # The exporter's own series, scraped by the second job.
        own = prom.wait_for('tarnwick_exporter_probes_total{outcome="timeout"}',
                            lambda r: r and list(r.values())[0] >= 1)
        self.assertGreaterEqual(list(own.values())[0], 1)
        duration = prom.query('scrape_duration_seconds{job="tarnwick",instance="mute"}')
        self.assertLess(list(duration.values())[0], 1.5)
        # The process series, as Prometheus' client libraries name them.
        process = {}
        for name in ["process_start_time_seconds", "process_open_fds", "process_max_fds",
                     "process_resident_memory_bytes", "process_cpu_seconds_total"]:
            got = prom.wait_for('%s{job="tarnwick_exporter"}' % name, lambda r: len(r) == 1)
            self.assertEqual(len(got), 1, name)
            process[name] = list(got.values())[0]
        with open("/proc/%d/stat" % exporter.proc.pid) as f:
            ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/stat") as f:
            boot = int([l.split()[1] for l in f if l.startswith("btime ")][0])
        self.assertAlmostEqual(process["process_start_time_seconds"],
                               boot + ticks / os.sysconf("SC_CLK_TCK"), delta=0.02)
        self.assertLess(process["process_start_time_seconds"], time.time())
        with open("/proc/%d/limits" % exporter.proc.pid) as f:
            soft = [l.split()[3] for l in f if l.startswith("Max open files")][0]
        self.assertEqual(process["process_max_fds"], float(soft))
        self.assertGreater(process["process_open_fds"], 3)
        self.assertGreater(process["process_resident_memory_bytes"], 1 << 20)

    def test_the_readme_quotes_the_packaged_job(self):
        with open(JOB_FILE) as f:
            job = f.read()
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = f.read()
        body = "\n".join(l for l in job.splitlines() if not l.startswith("#"))
        self.assertTrue(body.strip() in readme, "the README does not quote %s" % JOB_FILE)


class Routes(Base):
    """The textfile route (--list --format prometheus) and the exporter give the same
    series for the same server, with no --letters on either."""

    def test_both_routes_give_the_same_series_for_each_server(self):
        # locked: its one share refuses every logon at TREE_CONNECT, no other letter has one.
        names = ["guest", "pw", "locked", "mute", "dead"]
        listed = self.farm_list(names)
        args = ["--list", listed, "-A", self.auth(), "-t", "2"]
        p = subprocess.run([PROBE, "--format", "prometheus"] + args, capture_output=True,
                           timeout=60)
        self.assertEqual(p.returncode, 1, p.stderr)  # locked, mute and dead failed
        textfile = samples(p.stdout.decode("utf-8"))
        exporter = Exporter(self, args)
        scraped = {}
        for n in names:
            status, body, _ = exporter.get("/probe?target=" + n,
                                           {"X-Prometheus-Scrape-Timeout-Seconds": "10"})
            self.assertEqual(status, 200, body)
            scraped.update(samples(body))

        def series(got):
            # The time each probe took is the one value that may differ.
            return {k: (None if k[0] == "tarnwick_probe_duration_seconds" else v)
                    for k, v in got.items()}

        self.assertEqual(series(scraped), series(textfile))
        # Every letter that exists: guest's C: and D:, pw's C:; one failure a dead server.
        free = sorted((dict(k[1])["server"], dict(k[1])["volume"])
                      for k in textfile if k[0] == "tarnwick_logical_disk_free_bytes")
        self.assertEqual(free, [("guest", "C:"), ("guest", "D:"), ("pw", "C:")])
        why = sorted((dict(k[1])["server"], dict(k[1])["reason"])
                     for k in textfile if k[0] == "tarnwick_probe_error_info")
        self.assertEqual(why, [("dead", "refused"), ("locked", "denied"), ("mute", "timeout")])
        self.assertEqual([k for k in textfile if ("server", "locked") in k[1]
                          and k[0].startswith("tarnwick_logical_disk")], [])


class Targets(Base):
    def test_a_target_outside_the_list_is_404_and_gets_no_packet(self):
        exporter = Exporter(self, ["--list", self.farm_list()])
        with socket.socket() as bystander:
            bystander.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # Port 445 needs root; a normal user's bystander listens where its targets say.
            bystander.bind((BYSTANDER, 445 if os.geteuid() == 0 else 0))
            port = bystander.getsockname()[1]
            bystander.listen(16)
            bystander.setblocking(False)
            at = "%s:%d" % (BYSTANDER, port)
            for target in [BYSTANDER, at, "\\\\%s\\C$" % BYSTANDER,
                           "guest.", " guest", host("guest") + "/", "", "pw,%s" % BYSTANDER]:
                status, body, _ = exporter.get("/probe?" + urllib.parse.urlencode(
                    {"target": target}))
                self.assertEqual(status, 404, (target, body))
            time.sleep(0.5)
            with self.assertRaises(BlockingIOError):
                bystander.accept()
        own = exporter.metrics()
        self.assertEqual(own[("tarnwick_exporter_refused_targets_total", frozenset())], 8)
        self.assertEqual(own[("tarnwick_exporter_probes_total",
                              frozenset({("outcome", "success")}))], 0)

    def test_a_list_entry_by_name_or_by_address_and_letters_of_the_scrape(self):
        exporter = Exporter(self, ["--list", self.farm_list()])
        for target in ["guest", host("guest")]:
            status, body, headers = exporter.get("/probe?target=" + urllib.parse.quote(target) +
                                                 "&letters=C-D")
            self.assertEqual(status, 200, body)
            self.assertTrue(headers["Content-Type"].startswith("text/plain; version=0.0.4"))
            got = samples(body)
            free = {k: v for k, v in got.items() if k[0] == "tarnwick_logical_disk_free_bytes"}
            # The list's name labels the server, whichever way the scrape named it.
            self.assertEqual(sorted((dict(k[1])["server"], dict(k[1])["volume"], v)
                                    for k, v in free.items()),
                             [("guest", "C:", share("guest", "C$")["expect_free"]),
                              ("guest", "D:", share("guest", "D$")["expect_free"])])
        status, body, _ = exporter.get("/probe?target=guest&letters=C")
        self.assertEqual(len([k for k in samples(body)
                              if k[0] == "tarnwick_logical_disk_free_bytes"]), 1)
        for query in ["", "?letters=C", "?target=guest&letters=B", "?target=guest&target=pw"]:
            status, _, _ = exporter.get("/probe" + query)
            self.assertEqual(status, 400, query)
        status, page, _ = exporter.get("/")
        self.assertEqual(status, 200)
        self.assertIn('href="/metrics"', page)
        self.assertEqual(exporter.get("/nothing")[0], 404)


class Deadlines(Base):
    def test_a_silent_server_answers_success_0_before_the_scrape_timeout(self):
        exporter = Exporter(self, ["--list", self.farm_list()])
        for header, cap, bound in [("2", None, 2.0), ("30", "1", 1.3), (None, "1.5", 1.8)]:
            args = ["--list", self.farm_list()] + (["-t", cap] if cap else [])
            ex = exporter if cap is None else Exporter(self, args)
            start = time.monotonic()
            status, body, _ = ex.get("/probe?target=mute&letters=C-D",
                                     {"X-Prometheus-Scrape-Timeout-Seconds": header}
                                     if header else {})
            took = time.monotonic() - start
            self.assertEqual(status, 200)
            self.assertLess(took, bound, (header, cap))
            self.assertGreater(took, bound * 0.5, (header, cap))
            got = samples(body)
            self.assertEqual(got[("tarnwick_probe_success",
                                  frozenset({("server", "mute"), ("address", host("mute"))}))],
                             0)
            # The probe counts its outcome as it ends, which may be just after the answer.
            timeouts = ("tarnwick_exporter_probes_total", frozenset({("outcome", "timeout")}))
            for _ in range(50):
                if ex.metrics().get(timeouts) == 1:
                    break
                time.sleep(0.1)
            self.assertEqual(ex.metrics()[timeouts], 1)
        # A header Prometheus would not write is as none (10 s), not a deadline that
        # overflows: answered "no reply in time" at once, or a sanitized exporter ended.
        start = time.monotonic()
        status, body, _ = exporter.get("/probe?target=mute&letters=C",
                                       {"X-Prometheus-Scrape-Timeout-Seconds": "1e12"})
        self.assertEqual(status, 200)
        self.assertGreater(time.monotonic() - start, 2.0)

    def test_two_scrapes_at_once_share_one_probe(self):
        exporter = Exporter(self, ["--list", self.farm_list()])
        results = []

        def scrape():
            results.append(exporter.get("/probe?target=mute&letters=C",
                                        {"X-Prometheus-Scrape-Timeout-Seconds": "3"}))

        threads = [threading.Thread(target=scrape) for _ in range(2)]
        for t in threads:
            t.start()
            time.sleep(0.2)
        for t in threads:
            t.join()
        self.assertEqual([r[0] for r in results], [200, 200])
        own = exporter.metrics()
        self.assertEqual(own[("tarnwick_exporter_shared_probes_total", frozenset())], 1)
        self.assertEqual(own[("tarnwick_exporter_probes_total",
                              frozenset({("outcome", "timeout")}))], 1)
        self.assertEqual(own[("tarnwick_exporter_probe_duration_seconds_count", frozenset())], 1)


class Logons(Base):
    def test_a_refused_password_is_never_tried_again(self):
        before = failed_logons("pw", alice()[0]) + failed_logons("pw2", alice()[0])
        exporter = Exporter(self, ["--list", self.farm_list(), "-A", self.auth("wrong-pw")])
        for target in ["pw", "pw2", "pw", "pw2"]:
            status, body, _ = exporter.get("/probe?target=%s&letters=C" % target)
            self.assertEqual(status, 200)
            got = samples(body)
            labels = {("server", target), ("address", host(target))}
            self.assertEqual(got[("tarnwick_probe_success", frozenset(labels))], 0)
            self.assertEqual(got[("tarnwick_probe_error_info", frozenset(labels | {
                ("reason", "denied"), ("error", "70 Permission denied")}))], 1)
        after = failed_logons("pw", alice()[0]) + failed_logons("pw2", alice()[0])
        self.assertEqual(after - before, 1)
        self.assertEqual(exporter.metrics()[("tarnwick_exporter_failed_logons_total",
                                             frozenset())], 1)

    def test_a_password_given_serves_every_server(self):
        exporter = Exporter(self, ["--list", self.farm_list(), "-A", self.auth()])
        for target in ["pw", "pw2"]:
            status, body, _ = exporter.get("/probe?target=%s&letters=C" % target)
            got = samples(body)
            self.assertEqual(got[("tarnwick_logical_disk_free_bytes",
                                  frozenset({("server", target), ("address", host(target)),
                                             ("volume", "C:"), ("fstype", "NTFS")}))],
                             share(target, "C$")["expect_free"])

    def test_an_address_where_only_a_ticket_may_log_on_is_never_probed(self):
        # Answered as the fleet command answers it, without a probe.
        exporter = Exporter(self, ["--list", self.farm_list(), "--kerberos", "yes", "-v"])
        status, body, _ = exporter.get("/probe?target=guest&letters=C")
        self.assertEqual(status, 200)
        labels = {("server", "guest"), ("address", host("guest"))}
        got = samples(body)
        self.assertEqual(got[("tarnwick_probe_success", frozenset(labels))], 0)
        self.assertEqual(got[("tarnwick_probe_error_info", frozenset(labels | {
            ("reason", "error"), ("error", "75 Path/File access error (Kerberos needs a host name)")}))],
            1)
        self.assertIn("75 ", exporter.stderr())
        self.assertIn("(Kerberos needs a host name)", exporter.stderr())
        self.assertNotIn("76 ", exporter.stderr())

    def test_no_password_on_the_command_line_and_no_prompt(self):
        for args in (["--password", "x"], ["--password-stdin"], ["--user", alice()[0]]):
            p = subprocess.run([PROBE, "--listen", "127.0.0.1:0", "--list", self.farm_list()] +
                               args, capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
            self.assertEqual(p.returncode, 2, args)


class Connections(Base):
    def test_a_header_that_trickles_is_cut_and_a_long_probe_is_not(self):
        exporter = Exporter(self, ["--list", self.farm_list()])
        answer = {}

        def scrape():
            # Longer than a connection may stay silent: it waits suspended.
            answer["r"] = exporter.get("/probe?target=mute&letters=C",
                                       {"X-Prometheus-Scrape-Timeout-Seconds": "14"})

        scraper = threading.Thread(target=scrape)
        scraper.start()
        slow = connect_from("127.0.0.2", exporter.address)
        self.addCleanup(slow.close)
        start = time.monotonic()
        slow.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
        closed = False
        while not closed and time.monotonic() - start < 25:
            try:
                slow.sendall(b"X-a: b\r\n")  # one 8-byte header line a second
            except OSError:
                closed = True
                break
            closed = closed_within(slow, 1.0)
        took = time.monotonic() - start
        self.assertTrue(closed, "a connection trickling its headers is never cut")
        self.assertGreater(took, 8)
        self.assertLess(took, 13)
        scraper.join(30)
        self.assertEqual(answer["r"][0], 200)
        self.assertEqual(samples(answer["r"][1])[
            ("tarnwick_probe_success", frozenset({("server", "mute"), ("address", host("mute"))}))],
            0)

    def test_sockets_past_1024_and_a_client_past_its_share(self):
        raise_descriptor_limit(4096)
        exporter = Exporter(self, ["--list", self.farm_list()])
        held = []
        self.addCleanup(lambda: [c.close() for c in held])
        # Twenty clients of sixty connections each: more sockets than select() can watch.
        for i in range(20):
            held.extend(connect_from("127.0.1.%d" % (i + 1), exporter.address)
                        for _ in range(60))
        # One client with a hundred: what is past its share is closed at once.
        flood = [connect_from("127.0.0.2", exporter.address) for _ in range(100)]
        held.extend(flood)
        time.sleep(1.0)
        cut = sum(1 for c in flood if closed_within(c, 0.02))
        self.assertEqual(len(flood) - cut, 64)
        # Its own count: a process that may not be dumped keeps /proc/PID/fd from its user.
        self.assertGreater(exporter.metrics()[("process_open_fds", frozenset())], 1024)
        status, body, _ = exporter.get("/probe?target=guest&letters=C", timeout=10)
        self.assertEqual(status, 200, body)


class Load(Base):
    def test_no_probe_for_scrapes_that_ended_and_never_more_than_jobs(self):
        silent = SilentServers(self, 60)
        listed = self.write("silent.txt", "".join("s%02d,%s\r\n" % (i, a)
                                                  for i, a in enumerate(silent.addresses())))
        exporter = Exporter(self, ["--list", listed, "--jobs", "4"])
        results = []

        def scrape(i):
            results.append(exporter.get("/probe?target=s%02d&letters=C" % i,
                                        {"X-Prometheus-Scrape-Timeout-Seconds": "2"}))

        threads = [threading.Thread(target=scrape, args=(i,)) for i in range(60)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        ended = time.monotonic()
        self.assertEqual([r[0] for r in results], [200] * 60)
        time.sleep(2.0)
        with silent.lock:
            late = [t - ended for t in silent.accepted if t > ended]
            opened, most = len(silent.accepted), silent.most_open
        self.assertEqual(late, [], "probes started after every scrape had its answer")
        self.assertLessEqual(most, 4)
        self.assertGreaterEqual(opened, 4)


class Stopping(Base):
    def stopped_within(self, exporter):
        start = time.monotonic()
        exporter.proc.send_signal(signal.SIGTERM)
        try:
            exporter.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        return time.monotonic() - start, exporter.proc.returncode

    def background(self, target):
        def quietly():
            try:
                target()
            except (OSError, urllib.error.URLError, http.client.HTTPException):
                pass  # the exporter stops under it
        threading.Thread(target=quietly, daemon=True).start()

    def test_sigterm_ends_the_exporter_within_a_second_whatever_it_does(self):
        hashed = crypt.crypt("right", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 14))
        web = self.write("web.yml", yaml.safe_dump({"basic_auth_users": {"prometheus": hashed}}))

        def probing(exporter):
            self.background(lambda: exporter.get(
                "/probe?target=mute&letters=C", {"X-Prometheus-Scrape-Timeout-Seconds": "30"}))

        def checking(exporter):
            wrong = {"Authorization": "Basic " + base64.b64encode(b"prometheus:wrong").decode()}
            for _ in range(16):
                self.background(lambda: exporter.get("/metrics", wrong, timeout=30))

        def trickling(exporter):
            for _ in range(50):
                c = connect_from("127.0.0.2", exporter.address)
                c.sendall(b"GET / HTTP/1.1\r\n")
                self.addCleanup(c.close)

        for name, busy, args in [("a probe", probing, []),
                                 ("bcrypt checks", checking, ["--web-config", web]),
                                 ("slow headers", trickling, [])]:
            with self.subTest(name):
                exporter = Exporter(self, ["--list", self.farm_list()] + args)
                busy(exporter)
                time.sleep(1.0)
                took, status = self.stopped_within(exporter)
                self.assertLess(took, 1.0, name)
                self.assertEqual(status, 0, name)


class WebConfig(Base):
    def tls_files(self):
        cert, key = os.path.join(self.dir, "exporter.crt"), os.path.join(self.dir, "exporter.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=tarnwick-exporter", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        os.chmod(key, 0o600)
        return cert, key

    def signed_files(self):
        """A CA of the test's own, the exporter's certificate for 127.0.0.1 and a client's,
        both signed by it, and a client certificate nobody signed."""
        def run(*args):
            subprocess.run(list(args), check=True, capture_output=True, cwd=self.dir)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=tarnwick-test-ca", "-keyout", "ca.key", "-out", "ca.crt")
        for name, ext in [("exporter", "subjectAltName=IP:127.0.0.1"),
                          ("client", "extendedKeyUsage=clientAuth")]:
            self.write(name + ".ext", ext + "\n")
            run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
                "-keyout", name + ".key", "-out", name + ".csr")
            run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey",
                "ca.key", "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out",
                name + ".crt")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=stranger", "-keyout", "stranger.key", "-out", "stranger.crt")
        return {n: os.path.join(self.dir, n) for n in os.listdir(self.dir)}

    def tls_exporter(self, **tls):
        config = {"cert_file": "exporter.crt", "key_file": "exporter.key"}
        config.update(tls)
        web = self.write("web.yml", yaml.safe_dump({"tls_server_config": config}))
        return Exporter(self, ["--list", self.farm_list(), "--web-config", web], "https")

    @staticmethod
    def s_client(address, version, cipher=None):
        """Whether openssl s_client completes a handshake of that version (and TLS 1.2 cipher)."""
        args = ["openssl", "s_client", "-connect", address, "-" + version, "-brief"]
        # OpenSSL's own floor would refuse TLS 1.0 and 1.1 before the exporter could.
        args += ["-cipher", (cipher or "DEFAULT") + "@SECLEVEL=0"]
        p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        return p.returncode == 0 and b"CONNECTION ESTABLISHED" in p.stdout + p.stderr

    def test_tls_versions_and_cipher_suites_as_configured(self):
        self.tls_files()
        suites = ["TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"]
        for tls, accepted in [({}, {"tls1_2", "tls1_3"}),
                              ({"min_version": "TLS13"}, {"tls1_3"}),
                              ({"min_version": "TLS10", "max_version": "TLS11"},
                               {"tls1", "tls1_1"}),
                              ({"max_version": "TLS12", "cipher_suites": suites}, {"tls1_2"})]:
            exporter = self.tls_exporter(**tls)
            for version in ["tls1", "tls1_1", "tls1_2", "tls1_3"]:
                self.assertEqual(self.s_client(exporter.address, version), version in accepted,
                                 (tls, version))
            if "cipher_suites" in tls:
                self.assertTrue(self.s_client(exporter.address, "tls1_2",
                                              "ECDHE-RSA-AES256-GCM-SHA384"))
                self.assertFalse(self.s_client(exporter.address, "tls1_2",
                                               "ECDHE-RSA-AES128-GCM-SHA256"))
            exporter.stop()

    def test_prometheus_with_a_client_certificate_and_strangers_refused(self):
        files = self.signed_files()
        exporter = self.tls_exporter(client_auth_type="RequireAndVerifyClientCert",
                                     client_ca_file="ca.crt")
        tls = {"ca_file": files["ca.crt"], "cert_file": files["client.crt"],
               "key_file": files["client.key"]}
        prom = Prometheus(self, readme_job(["guest"], exporter.address, scheme="https",
                                           tls_config=tls))
        free = prom.wait_for('tarnwick_logical_disk_free_bytes', lambda r: len(r) == 2)
        self.expect_drives(free, ["guest"])
        up = prom.wait_for('up', lambda r: len(r) == 2 and set(r.values()) == {1.0})
        self.assertEqual(set(up.values()), {1.0})
        for cert, status in [("client", 200), ("stranger", 403), (None, 403)]:
            context = ssl.create_default_context(cafile=files["ca.crt"])
            if cert:
                context.load_cert_chain(files[cert + ".crt"], files[cert + ".key"])
            self.assertEqual(exporter.get("/metrics", context=context)[0], status, cert)

    def test_a_renewed_certificate_is_served_without_a_restart(self):
        self.tls_files()
        exporter = self.tls_exporter()

        def fingerprint(pem):
            return hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest()

        def served():
            return fingerprint(ssl.get_server_certificate(("127.0.0.1", exporter.port)))

        def on_disk():
            with open(os.path.join(self.dir, "exporter.crt")) as f:
                return fingerprint(f.read())

        first = served()
        self.assertEqual(first, on_disk())
        # Renewed as certbot and the like do: new files moved over the old ones.
        renewal = os.path.join(self.dir, "renewal")
        os.mkdir(renewal)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=tarnwick-exporter-renewed", "-keyout", renewal + "/k",
                        "-out", renewal + "/c"], check=True, capture_output=True)
        os.replace(renewal + "/k", os.path.join(self.dir, "exporter.key"))
        os.replace(renewal + "/c", os.path.join(self.dir, "exporter.crt"))
        time.sleep(1.2)
        second = served()
        self.assertNotEqual(second, first)
        self.assertEqual(second, on_disk())
        # A renewal that went wrong leaves the certificate in use in place.
        self.write("exporter.crt", "not a certificate\n")
        time.sleep(1.2)
        self.assertEqual(served(), second)
        self.assertIn("keeps the certificate in use", exporter.stderr())

    def test_prometheus_scrapes_over_tls_with_basic_authentication(self):
        cert, key = self.tls_files()
        hashed = crypt.crypt("scrape-pw", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10))
        web = self.write("web.yml", yaml.safe_dump({
            "tls_server_config": {"cert_file": "exporter.crt", "key_file": "exporter.key"},
            "basic_auth_users": {"prometheus": hashed}}))
        exporter = Exporter(self, ["--list", self.farm_list(), "--web-config", web], "https")
        tls = {"ca_file": cert}
        auth = {"username": "prometheus", "password": "scrape-pw"}
        prom = Prometheus(self, readme_job(["guest"], exporter.address, scheme="https",
                                           tls_config=tls, basic_auth=auth))
        free = prom.wait_for('tarnwick_logical_disk_free_bytes', lambda r: len(r) == 2)
        self.expect_drives(free, ["guest"])
        up = prom.wait_for('up', lambda r: len(r) == 2)
        self.assertEqual(set(up.values()), {1.0})

        context = ssl.create_default_context(cafile=cert)
        for user, password, status in [("prometheus", "scrape-pw", 200),
                                       ("prometheus", "wrong", 401),
                                       ("nobody", "scrape-pw", 401), (None, None, 401)]:
            headers = {}
            if user:
                headers["Authorization"] = "Basic " + base64.b64encode(
                    ("%s:%s" % (user, password)).encode()).decode()
            got, _, h = exporter.get("/metrics", headers, context)
            self.assertEqual(got, status, user)
            if status == 401:
                self.assertIn("Basic", h.get("WWW-Authenticate", ""))
        with self.assertRaises((urllib.error.URLError, ssl.SSLError, ConnectionError)):
            urllib.request.urlopen("http://%s/metrics" % exporter.address, timeout=5).read()

    def test_a_bad_web_configuration_is_refused_at_start(self):
        cert, key = self.tls_files()
        garbage = self.write("garbage.pem", "not a certificate\n")
        other_key = os.path.join(self.dir, "other.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-out", other_key],
                       check=True, capture_output=True)
        good_hash = crypt.crypt("x", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 4))
        cases = [
            ("tls_server_config: [unclosed\n", "YAML"),
            ("tls_server_config:\n  cert_file: %s\n" % cert, "key_file"),
            ("tls_server_config:\n  cert_file: %s\n  key_file: missing.key\n" % cert,
             "missing.key"),
            ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (garbage, key), "PEM"),
            ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n  client_auth_type: "
             "RequireAndVerifyClientCert\n" % (cert, key), "needs client_ca_file"),
            ("basic_auth_users:\n  prometheus: plain-text-password\n", "bcrypt"),
            ("basic_auth_users:\n  - prometheus\n", "basic_auth_users"),
            ("http_server_config:\n  http2: false\n", "http_server_config"),
            ("basic_auth_users:\n  prometheus: '%s'\nbasic_auth_user: {}\n" % good_hash,
             "basic_auth_user"),
            ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (key, cert), "PEM"),
            # Both PEM, but the key is not the certificate's: refused when TLS starts.
            ("tls_server_config:\n  cert_file: %s\n  key_file: %s\n" % (cert, other_key),
             "certificate and key were refused"),
        ]
        for text, why in cases:
            web = self.write("bad.yml", text)
            p = subprocess.run([PROBE, "--listen", "127.0.0.1:0", "--list", self.farm_list(),
                                "--web-config", web], capture_output=True, timeout=20)
            err = p.stderr.decode("utf-8", "replace")
            self.assertNotEqual(p.returncode, 0, text)
            self.assertIn(why, err, text)
            self.assertNotIn("listening on", err, text)


class Packaging(unittest.TestCase):
    """The packaged unit and job as systemd and Prometheus read them."""

    UNIT = os.path.join(SOURCE, "packaging", "exporter", "tarnwick-probe-exporter.service")

    def test_the_unit_is_valid_and_hardened(self):
        folder = tempfile.mkdtemp(prefix="tw-unit-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(self.UNIT) as f:
            text = f.read()
        self.assertIn("ExecStart=/usr/bin/tarnwick-probe --listen", text)
        unit = os.path.join(folder, "tarnwick-probe-exporter.service")
        with open(unit, "w") as f:
            f.write(text.replace("/usr/bin/tarnwick-probe", os.path.abspath(PROBE)))
        p = subprocess.run(["systemd-analyze", "verify", "--man=no", unit], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(p.stderr, b"")
        p = subprocess.run(["systemd-analyze", "security", "--offline=yes", unit],
                           capture_output=True)
        m = re.search(rb"Overall exposure level for \S+: (\d+\.\d+)", p.stdout)
        self.assertTrue(m, p.stdout + p.stderr)
        self.assertLessEqual(float(m.group(1)), 1.5)
        for line in ["DynamicUser=yes", "ProtectSystem=strict",
                     "LoadCredential=authentication:", "-A %d/authentication"]:
            self.assertIn(line, text)

    def test_promtool_accepts_the_job(self):
        p = subprocess.run(["promtool", "check", "config", JOB_FILE], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
