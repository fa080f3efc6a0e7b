"""Process and socket functions shared by the test-server scripts.

Processes are identified by pid together with their start time, so that a pid
the kernel has since given to an unrelated process is never signalled.
"""

import os
import signal
import socket
import time


def proc_stat(pid):
    """(state, ppid, pgid, sid, start time) of a process, or None if it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read().decode("ascii", "replace")
    except OSError:
        return None
    fields = data[data.rfind(")") + 2:].split()
    try:
        return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), int(fields[19])
    except (IndexError, ValueError):
        return None


def start_time(pid):
    stat = proc_stat(pid)
    return stat[4] if stat else None


def is_running(pid, started=None):
    """True while the process exists, is not a zombie and (if given) has that start time."""
    stat = proc_stat(pid)
    if stat is None or stat[0] in ("Z", "X"):
        return False
    return started is None or stat[4] == started


def _all_processes():
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat is not None and stat[0] not in ("Z", "X"):
                table[int(entry)] = stat
    return table


def _cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [a.decode("utf-8", "surrogateescape") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def _names_marker(args, markers):
    for arg in args:
        if arg in markers:
            return True
        key, sep, value = arg.partition("=")
        if sep and key.startswith("-") and value in markers:
            return True
    return False


def related_processes(records, markers):
    """Live processes that belong to what was started.

    records: [(pid, start time)] as recorded at launch; markers: exact argument
    values (configuration file paths) that only this farm's processes carry.
    Covers the recorded processes, their sessions and process groups, their
    descendants, and daemons they spawned that name one of the markers.
    """
    table = _all_processes()
    roots = {pid for pid, started in records if pid in table and table[pid][4] == started}
    found = set(roots)
    for pid, stat in table.items():
        if stat[2] in roots or stat[3] in roots:
            found.add(pid)
        elif markers and _names_marker(_cmdline(pid), markers):
            found.add(pid)
    grew = True
    while grew:
        grew = False
        for pid, stat in table.items():
            if pid not in found and stat[1] in found:
                found.add(pid)
                grew = True
    found.discard(os.getpid())
    return found


def _reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
        except PermissionError:
            pass


def stop_processes(records, markers, grace=5.0, final=3.0):
    """SIGTERM everything related_processes() finds, SIGKILL what is left after
    `grace` seconds. Returns the pids still alive afterwards (normally none)."""
    signalled = {}  # pid -> start time, so a pid reused meanwhile is left alone

    def alive():
        _reap()
        found = related_processes(records, markers)
        found |= {p for p, started in signalled.items() if is_running(p, started)}
        return found

    deadline = time.monotonic() + grace
    while True:
        now_alive = alive()
        if not now_alive:
            return []
        fresh = now_alive - set(signalled)
        for pid in fresh:
            signalled[pid] = start_time(pid)
        _signal_all(fresh, signal.SIGTERM)
        if time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    deadline = time.monotonic() + final
    while True:
        now_alive = alive()
        if not now_alive:
            return []
        for pid in now_alive - set(signalled):
            signalled[pid] = start_time(pid)
        _signal_all(now_alive, signal.SIGKILL)
        if time.monotonic() >= deadline:
            return sorted(now_alive)
        time.sleep(0.05)


def wait_listening(address, port, deadline, still_running):
    """Waits until a TCP connection to address:port succeeds.

    Gives up at `deadline` (time.monotonic()) or as soon as still_running()
    says the server process has died. Returns True when it listens.
    """
    while time.monotonic() < deadline:
        if not still_running():
            return False
        try:
            with socket.create_connection((address, port), timeout=0.5):
                return True
        except OSError:
            pass
        time.sleep(0.03)
    return False


def tail(path, lines=25):
    """The last lines of a log file, for error messages."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - 16384))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(no log at %s)" % path
    return "\n".join(text.splitlines()[-lines:])


def write_client_conf(state_dir, base):
    """An smb.conf for smbclient that keeps its caches in DIR/client (the system's name
    cache would remember test addresses) and resolves names only through the resolver."""
    folder = os.path.join(state_dir, "client")
    os.makedirs(folder, exist_ok=True)
    inside = os.path.join(base, "client")
    path = os.path.join(state_dir, "client.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write("[global]\n")
        for key in ("cache directory", "lock directory", "state directory", "private dir",
                    "ncalrpc dir"):
            f.write("\t%s = %s\n" % (key, inside))
        f.write("\tname resolve order = host\n")
    return path
