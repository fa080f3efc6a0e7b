#!/usr/bin/env python3
"""One list for the whole fleet, as a real Prometheus reads it from the exporter: the
targets it discovers are the list's, a list changed on disk (or after SIGHUP) is
discovered and scraped without a restart while a broken one leaves every target as it
was, and the README's sharing among two Prometheus servers scrapes each target once.

Usage: test_fleet.py [unittest arguments]; TARNWICK_FARM names the farm's farm.json,
TARNWICK_PROBE the program and TARNWICK_SOURCE the source tree.
"""

import base64
import copy
import crypt
import json
import os
import re
import signal
import sys
import threading
import time
import unittest
import urllib.request

import yaml

from farm_case import FarmCase, host
from test_exporter import SOURCE, Exporter, Prometheus, readme_job, samples

README = os.path.join(SOURCE, "README.md")


def active_targets(prom, job="tarnwick"):
    """The instances Prometheus has found for job, with their health."""
    url = "http://127.0.0.1:%d/api/v1/targets?state=active" % prom.port
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            data = json.load(r)
    except (urllib.error.URLError, ConnectionError):
        return None
    return {t["labels"]["instance"]: t["health"] for t in data["data"]["activeTargets"]
            if t["labels"].get("job") == job}


def wait(what, enough, timeout=60):
    until = time.monotonic() + timeout
    got = None
    while time.monotonic() < until:
        got = what()
        if got is not None and enough(got):
            return got
        time.sleep(0.3)
    return got


def readme_sharding():
    """The README's relabelling steps that keep one Prometheus' share of the targets."""
    with open(README) as f:
        text = f.read()
    m = re.search(r"To share the list among Prometheus servers.*?```yaml\n(.*?)```", text, re.S)
    assert m, "the README has no sharing snippet"
    return yaml.safe_load(m.group(1))


class Base(FarmCase):
    tmp_prefix = "tw-fleet-"

    def list_text(self, names):
        """Entries named as given, all at the farm's guest server."""
        return "".join("%s,%s\r\n" % (n, host("guest")) for n in names)

    def own_series(self, exporter):
        status, body, _ = exporter.get("/metrics")
        self.assertEqual(status, 200)
        got = samples(body)
        return {name: v for (name, labels), v in got.items() if name.startswith("tarnwick_list_")}


class Discovery(Base):
    def test_prometheus_discovers_exactly_the_list(self):
        names = ["fs1", "fs2", "ファイル", "fs1"]
        lst = self.write("Pelmox.txt", self.list_text(names) + "\r\n%s\r\n" % host("guest"))
        exporter = Exporter(self, ["--list", lst, "--letters", "C"])
        status, body, headers = exporter.get("/sd")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("application/json"))
        groups = json.loads(body)
        self.assertEqual([g["targets"] for g in groups],
                         [["fs1"], ["fs2"], ["ファイル"], [host("guest")]])
        self.assertEqual(groups[0]["labels"], {"__meta_tarnwick_name": "fs1",
                                               "__meta_tarnwick_address": host("guest")})
        prom = Prometheus(self, readme_job(None, exporter.address))
        want = {"fs1": "up", "fs2": "up", "ファイル": "up", host("guest"): "up"}
        self.assertEqual(wait(lambda: active_targets(prom), lambda t: t == want), want)

    def test_discovery_is_behind_the_exporter_s_basic_authentication(self):
        lst = self.write("Pelmox.txt", self.list_text(["fs1"]))
        hashed = crypt.crypt("sd-pw", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10))
        web = self.write("web.yml", yaml.safe_dump({"basic_auth_users": {"prometheus": hashed}}))
        exporter = Exporter(self, ["--list", lst, "--web-config", web])
        status, body, _ = exporter.get("/sd")
        self.assertEqual(status, 401)
        self.assertNotIn("fs1", body)
        token = base64.b64encode(b"prometheus:sd-pw").decode()
        status, body, _ = exporter.get("/sd", headers={"Authorization": "Basic " + token})
        self.assertEqual(status, 200)
        self.assertIn('"fs1"', body)


class Reload(Base):
    def test_a_changed_list_is_scraped_without_a_restart_and_a_broken_one_changes_nothing(self):
        lst = self.write("Pelmox.txt", self.list_text(["fs1"]))
        exporter = Exporter(self, ["--list", lst, "--letters", "C"])
        prom = Prometheus(self, readme_job(None, exporter.address))
        self.assertEqual(wait(lambda: active_targets(prom), lambda t: t == {"fs1": "up"}),
                         {"fs1": "up"})

        # An editor's save: a new file renamed into place.
        tmp = lst + ".new"
        with open(tmp, "w") as f:
            f.write(self.list_text(["fs1", "fs2"]))
        os.rename(tmp, lst)
        both = {"fs1": "up", "fs2": "up"}
        self.assertEqual(wait(lambda: active_targets(prom), lambda t: t == both), both)
        free = prom.wait_for('tarnwick_logical_disk_free_bytes{server="fs2"}',
                             lambda r: len(r) == 1)
        self.assertEqual(len(free), 1)
        self.assertEqual(self.own_series(exporter)["tarnwick_list_reload_success"], 1)
        self.assertEqual(self.own_series(exporter)["tarnwick_list_servers"], 2)

        # Past the bounds: refused, said in the log and in the metric; every
        # target stays as it was, scraped as before.
        with open(lst, "w") as f:
            f.write("x\n" * 200001)
        own = wait(lambda: self.own_series(exporter),
                   lambda s: s["tarnwick_list_reload_success"] == 0, timeout=10)
        self.assertEqual(own["tarnwick_list_reload_success"], 0)
        self.assertEqual(own["tarnwick_list_servers"], 2)
        self.assertIn("list not reloaded, the one in force stays", exporter.stderr())
        time.sleep(3)  # several discovery refreshes and scrapes
        self.assertEqual(active_targets(prom), both)
        status, _, _ = exporter.get("/probe?target=fs2")
        self.assertEqual(status, 200)

    def test_sighup_reads_the_list_again(self):
        lst = self.write("Pelmox.txt", self.list_text(["fs1"]))
        exporter = Exporter(self, ["--list", lst, "--letters", "C"])
        before = os.stat(lst)
        # The same size and time, in place: only SIGHUP tells the exporter.
        with open(lst, "r+") as f:
            f.write(self.list_text(["fs9"]))
        os.utime(lst, ns=(before.st_atime_ns, before.st_mtime_ns))
        time.sleep(1.5)
        self.assertEqual(exporter.get("/probe?target=fs9")[0], 404)
        exporter.proc.send_signal(signal.SIGHUP)
        self.assertEqual(wait(lambda: exporter.get("/probe?target=fs9")[0], lambda s: s == 200,
                              timeout=10), 200)
        self.assertEqual(exporter.get("/probe?target=fs1")[0], 404)
        self.assertIn("list reloaded: 1 servers", exporter.stderr())


    def test_a_scrape_under_way_keeps_its_server_when_the_list_drops_it(self):
        lst = self.write("Pelmox.txt", "silent,%s\r\n" % host("mute"))
        exporter = Exporter(self, ["--list", lst, "--letters", "C"])
        answer = {}

        def scrape():
            answer["got"] = exporter.get("/probe?target=silent",
                                         headers={"X-Prometheus-Scrape-Timeout-Seconds": "3"})

        t = threading.Thread(target=scrape)
        t.start()
        time.sleep(0.5)
        with open(lst + ".new", "w") as f:
            f.write(self.list_text(["fs1"]))
        os.rename(lst + ".new", lst)
        self.assertEqual(wait(lambda: exporter.get("/probe?target=fs1")[0], lambda s: s == 200,
                              timeout=10), 200)
        t.join(20)
        status, body, _ = answer["got"]
        self.assertEqual(status, 200)
        self.assertIn('tarnwick_probe_success{server="silent"', body)
        self.assertEqual(exporter.get("/probe?target=silent")[0], 404)


class Sharing(Base):
    def test_two_prometheus_servers_each_scrape_their_share_and_together_all(self):
        names = ["fs%02d" % i for i in range(12)]
        lst = self.write("Pelmox.txt", self.list_text(names))
        exporter = Exporter(self, ["--list", lst, "--letters", "C"])
        steps = readme_sharding()
        seen = []
        for shard in ("0", "1"):
            config = readme_job(None, exporter.address)
            job = config["scrape_configs"][0]
            mine = copy.deepcopy(steps)
            keep = [s for s in mine if s.get("action") == "keep"]
            self.assertEqual(len(keep), 1, steps)
            keep[0]["regex"] = shard
            # After the target is the list's name, before it goes to the exporter.
            at = next(i for i, s in enumerate(job["relabel_configs"])
                      if s.get("target_label") == "instance") + 1
            job["relabel_configs"][at:at] = mine
            prom = Prometheus(self, config)
            seen.append(prom)
        shares = [wait(lambda: active_targets(p), lambda t: t and all(h == "up" for h in t.values()))
                  for p in seen]
        time.sleep(2)
        shares = [active_targets(p) for p in seen]
        self.assertTrue(shares[0] and shares[1], shares)
        self.assertEqual(set(shares[0]) & set(shares[1]), set())
        self.assertEqual(set(shares[0]) | set(shares[1]), set(names))
        for p, share in zip(seen, shares):
            free = p.wait_for("tarnwick_logical_disk_free_bytes", lambda r: len(r) == len(share))
            self.assertEqual({dict(k)["server"] for k in free}, set(share))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
