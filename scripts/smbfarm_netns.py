"""Private network namespaces for the test servers that root runs.

On a real machine the system's own Samba may hold port 445 (and a DC's 88, 389,
636) on every address, loopback included. As root each farm or domain controller
therefore runs in a named network namespace of its own (/run/netns/NAME, loopback
up, nothing else), and the tests that talk to it join that namespace. The system's
services are never touched. Several farms and DCs may share one namespace: it is
made by the first start that names it and removed by the stop after which no
process is left in it.

Also a command for test launchers:
  python3 smbfarm_netns.py exec [--] PROGRAM [ARG...]
runs PROGRAM in the namespace that the farm.json / addc.json files named by the
environment's TARNWICK_FARM* and TARNWICK_ADDC* variables record; without one it
runs PROGRAM as it is. Files that do not exist are ignored (their tests skip or
fail on their own); two different namespaces are an error (exit 2).
"""

import contextlib
import ctypes
import fcntl
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

CLONE_NEWNET = 0x40000000
RUN_DIR = "/run/netns"
ENV_PREFIXES = ("TARNWICK_FARM", "TARNWICK_ADDC")
_libc = None


class NetnsError(Exception):
    """A namespace could not be made, entered or removed; the message says why."""


def default_name(key):
    """A short namespace name that is the same for the same key (a folder path), so
    farms of different build folders on one machine never meet."""
    return "tw-" + hashlib.sha1(os.path.abspath(key).encode("utf-8")).hexdigest()[:12]


def path_of(name):
    return os.path.join(RUN_DIR, name)


def _ip():
    return shutil.which("ip", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def usable():
    """True when this process can make namespaces (root with iproute2)."""
    return os.geteuid() == 0 and _ip() is not None


@contextlib.contextmanager
def _lock():
    base = "/run/lock" if os.path.isdir("/run/lock") else tempfile.gettempdir()
    fd = os.open(os.path.join(base, "tarnwick-netns.lock"),
                 os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def _ip_run(*args):
    result = subprocess.run([_ip()] + list(args), capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise NetnsError("ip %s failed: %s" % (" ".join(args), result.stderr.strip()))


def create(name):
    """Makes the namespace NAME with loopback up, or takes it as it is when it
    exists. Returns its path."""
    path = path_of(name)
    with _lock():
        if not os.path.exists(path):
            _ip_run("netns", "add", name)
        _ip_run("-n", name, "link", "set", "lo", "up")
    return path


def _same(a, b):
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def processes_in(path):
    """Pids of the live processes (this one excluded) whose namespace is PATH's."""
    try:
        target = os.stat(path)
    except OSError:
        return []
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if _same(os.stat("/proc/%s/ns/net" % entry), target):
                found.append(int(entry))
        except OSError:
            pass
    return found


def remove_if_unused(name):
    """Removes the namespace when nothing runs in it any more; True if it is gone."""
    path = path_of(name)
    with _lock():
        if not os.path.exists(path):
            return True
        if processes_in(path):
            return False
        _ip_run("netns", "delete", name)
    return True


def _setns_fd(fd, path):
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None, use_errno=True)
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise NetnsError("cannot enter the network namespace %s: %s"
                         % (path, os.strerror(ctypes.get_errno())))


def _setns(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    except OSError as e:
        raise NetnsError("cannot open the network namespace %s: %s" % (path, e.strerror))
    try:
        _setns_fd(fd, path)
    finally:
        os.close(fd)


def enter(path):
    """Moves the calling thread (and every process it starts later) into PATH's namespace."""
    _setns(path)


@contextlib.contextmanager
def inside(path):
    """Runs the block in PATH's namespace (None: where it is) and comes back after.
    Sockets made and processes started in the block stay there."""
    if not path:
        yield
        return
    own = "/proc/thread-self/ns/net"
    keep = os.open(own, os.O_RDONLY | os.O_CLOEXEC)
    try:
        _setns(path)
        try:
            yield
        finally:
            _setns_fd(keep, own)
    finally:
        os.close(keep)


def recorded(env):
    """The namespace path that the farm and DC files named by env record, or None."""
    found = {}
    for key, value in env.items():
        if not key.startswith(ENV_PREFIXES) or not value.endswith(".json"):
            continue
        try:
            with open(value, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        if isinstance(data, dict) and data.get("netns"):
            found[key] = data["netns"]
    paths = set(found.values())
    if len(paths) > 1:
        raise NetnsError("the test servers of %s run in different network namespaces (%s); "
                         "start them with the same one" % (", ".join(sorted(found)),
                                                           ", ".join(sorted(paths))))
    return paths.pop() if paths else None


def _exec_main(argv):
    if argv[:1] == ["--"]:
        argv = argv[1:]
    if not argv:
        sys.stderr.write("usage: smbfarm_netns.py exec [--] PROGRAM [ARG...]\n")
        return 2
    try:
        path = recorded(os.environ)
        if path:
            enter(path)
    except NetnsError as e:
        sys.stderr.write("farmexec: %s\n" % e)
        return 2
    # Python ignores SIGPIPE and exec keeps that: the program gets the default back.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        os.execvp(argv[0], argv)
    except OSError as e:
        sys.stderr.write("farmexec: cannot run %s: %s\n" % (argv[0], e.strerror))
        return 127


if __name__ == "__main__":
    if sys.argv[1:2] != ["exec"]:
        sys.stderr.write("usage: smbfarm_netns.py exec [--] PROGRAM [ARG...]\n")
        sys.exit(2)
    sys.exit(_exec_main(sys.argv[2:]))
