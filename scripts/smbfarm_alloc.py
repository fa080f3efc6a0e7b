"""Loopback addresses and ports for test farms that may start at the same moment.

Every farm of one account records what it took in a small registry file in
the system temp folder, read and written under an exclusive flock; farms in a
network namespace of their own (root) keep a registry for that namespace, since
no other farm sees its addresses. An entry
lives until its farm is stopped or its state folder no longer names it, so an
address that is meant to stay silent (a "closed" server) is not handed to a
farm that starts later.
"""

import contextlib
import fcntl
import json
import os
import random
import socket
import stat
import tempfile

STATE_FILE = "smbfarm-state.json"
SMB_PORT = 445


class AllocationError(Exception):
    """No free address or port could be found."""


def _registry_dir():
    base = os.path.join(tempfile.gettempdir(), "tarnwick-smbfarm-%d" % os.getuid())
    try:
        os.mkdir(base, 0o700)
    except FileExistsError:
        pass
    info = os.lstat(base)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        raise AllocationError("%s is not a folder of this account; remove it" % base)
    return base


@contextlib.contextmanager
def locked_registry(scope=None):
    """Yields the registry (a dict) of the network namespace `scope` (None: the
    machine's network) under the lock and saves it on the way out. One lock for
    all of them, so that a namespace's emptied registry can simply be removed."""
    base = _registry_dir()
    fd = os.open(os.path.join(base, "lock"), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        path = os.path.join(base, "registry-%s.json" % scope if scope else "registry.json")
        try:
            with open(path, encoding="utf-8") as f:
                registry = json.load(f)
            if not isinstance(registry.get("entries"), list):
                raise ValueError
        except (OSError, ValueError):
            registry = {"entries": []}
        registry["entries"] = [e for e in registry["entries"] if _entry_alive(e)]
        yield registry
        if scope and not registry["entries"]:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            return
        tmp = path + ".tmp"
        with os.fdopen(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
                       encoding="utf-8") as f:
            json.dump(registry, f)
        os.replace(tmp, path)
    finally:
        os.close(fd)


def _entry_alive(entry):
    try:
        with open(os.path.join(entry["state"], STATE_FILE), encoding="utf-8") as f:
            return json.load(f).get("id") == entry["id"]
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return False


def _bindable(address, port):
    """True when a listener could bind address:port now (smbd uses SO_REUSEADDR too)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((address, port))
        except OSError:
            return False
    return True


def _root_addresses():
    # 127.0.0.2 upwards first; further /24s of 127/8 only when those run out.
    for third in range(0, 16):
        for fourth in range(2 if third == 0 else 1, 255):
            yield "127.0.%d.%d" % (third, fourth)


def _high_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    # Below the ephemeral range the kernel never picks a port for an outgoing
    # connection, so nothing else takes it between the check and smbd's bind.
    ports = list(range(20000, low)) if low > 21000 else list(range(low, 65535))
    random.Random(os.urandom(8)).shuffle(ports)
    return ports


def allocate(state_dir, farm_id, count, root, scope=None):
    """Reserves `count` distinct endpoints [(address, port)] for one farm.

    As root each is its own 127.0.0.x on port 445; otherwise 127.0.0.1 with a
    free high port. scope names the network namespace the farm runs in.
    """
    with locked_registry(scope) as registry:
        taken = {(e["address"], e["port"]) for e in registry["entries"]}
        chosen = []
        candidates = (((a, SMB_PORT) for a in _root_addresses()) if root
                      else (("127.0.0.1", p) for p in _high_ports()))
        for endpoint in candidates:
            if len(chosen) == count:
                break
            if endpoint in taken or not _bindable(*endpoint):
                continue
            chosen.append(endpoint)
            taken.add(endpoint)
        if len(chosen) < count:
            what = "loopback addresses with port 445 free" if root else "free high ports"
            raise AllocationError("found only %d of %d %s" % (len(chosen), count, what))
        for address, port in chosen:
            registry["entries"].append({"state": state_dir, "id": farm_id,
                                        "address": address, "port": port})
        return chosen


def release(state_dir, farm_id, scope=None):
    """Drops every reservation of the farm; harmless when there are none."""
    with locked_registry(scope) as registry:
        registry["entries"] = [e for e in registry["entries"]
                               if not (e.get("state") == state_dir and e.get("id") == farm_id)]
