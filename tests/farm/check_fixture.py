"""Runs under the farm.fixture CTest fixture: the farm that CTest started is up, and
every share of fixture-farm.json answers smbclient with its expected sizes."""

import json
import os
import re
import socket
import subprocess
import sys

farm_json = os.environ.get("TARNWICK_FARM")
if not farm_json:
    sys.exit("TARNWICK_FARM is not set: run this through CTest with the fixture")
with open(farm_json, encoding="utf-8") as f:
    farm = json.load(f)

failures = []
server = farm["servers"]["full"]
for name, share in sorted(server["shares"].items()):
    result = subprocess.run(["smbclient", "-s", farm["client_conf"], "-N", "-p", str(server["port"]),
                             "//%s/%s" % (server["address"], name), "-c", "du"],
                            capture_output=True, text=True, timeout=60)
    match = re.search(r"(\d+) blocks of size (\d+)\. (\d+) blocks available", result.stdout)
    if not match:
        failures.append("%s: %s" % (name, (result.stdout + result.stderr).strip()))
        continue
    blocks, size, free = map(int, match.groups())
    got = (blocks * size, free * size)
    want = (share["expect_total"], share["expect_free"])
    if got != want or want != (share["total"], share["free"]):
        failures.append("%s: read %s, configured %s" % (name, got, want))

gone = farm["servers"]["gone"]
try:
    socket.create_connection((gone["address"], gone["port"]), timeout=3).close()
    failures.append("gone: something listens at %s" % gone["host"])
except ConnectionRefusedError:
    pass

for failure in failures:
    print("FAIL", failure)
if not failures:
    print("the fixture's farm answers as configured")
sys.exit(1 if failures else 0)
