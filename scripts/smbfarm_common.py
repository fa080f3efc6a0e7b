"""State files and folders shared by the test-server scripts (smbfarm, addc)."""

import argparse
import json
import os
import re
import stat
import sys
import tempfile

import smbfarm_netns as netns

# Samba puts sockets a few dozen characters deep inside a server's folder.
SAFE_PATH = re.compile(r"^[A-Za-z0-9._/+-]+$")
MAX_BASE = 60


class ServerError(Exception):
    """Test servers could not be started or stopped; the message says why."""


def write_private(path, data):
    """Writes JSON readable by this account only, replacing the file in one step."""
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


def read_json(path):
    """The file's JSON, or None when it does not exist."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise ServerError("cannot read %s: %s" % (path, e))


def check_reachable(path, who):
    """Share folders and dfree scripts are opened as the logged-on account, so every
    folder above PATH must be searchable by other accounts."""
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent
        if not os.stat(path).st_mode & stat.S_IXOTH:
            raise ServerError("%s is not searchable by other accounts, so %s could not reach "
                              "their shares; choose a state folder elsewhere" % (path, who))


def needs_alias(folder):
    return not SAFE_PATH.match(folder) or len(folder) > MAX_BASE


def alias_path(name):
    """A short path in the temp folder for a link to a folder that is too long for
    Samba's sockets or has characters its commands split on."""
    temp = tempfile.gettempdir()
    if not SAFE_PATH.match(temp) or len(temp) > 30:
        temp = "/tmp"
    return os.path.join(temp, name)


def remove_alias(alias, folder):
    if alias and os.path.islink(alias) and os.readlink(alias) == folder:
        os.unlink(alias)


def join_netns(state, state_dir, choice, tool):
    """Moves this process into the network namespace its servers are to run in and
    records it in state["netns"]. choice: "auto" (root: one named after the state
    folder), "none" (where this process is), or a namespace name to share. Returns
    the namespace path, or None when the servers share this process's network."""
    state["netns"] = None
    if choice == "none" or os.geteuid() != 0:
        return None
    if not netns.usable():
        sys.stderr.write("%s: ip (iproute2) is missing, so the servers run in this machine's "
                         "network and need its port 445 free\n" % tool)
        return None
    name = netns.default_name(state_dir) if choice == "auto" else choice
    state["netns"] = name
    try:
        path = netns.create(name)
    except netns.NetnsError as e:
        # A container may forbid namespaces even to root: run as before, on this network.
        state["netns"] = None
        sys.stderr.write("%s: no network namespace (%s), so the servers run in this "
                         "machine's network and need its port 445 free\n" % (tool, e))
        return None
    try:
        netns.enter(path)
    except netns.NetnsError as e:
        raise ServerError(str(e))
    return path


def leave_netns(state):
    """Removes the state's namespace once nothing runs in it."""
    name = state.get("netns")
    if name:
        try:
            netns.remove_if_unused(name)
        except netns.NetnsError as e:
            raise ServerError(str(e))


NETNS_CHOICE = re.compile(r"^(auto|none|[A-Za-z0-9][A-Za-z0-9_.-]{0,30})$")


def netns_argument(value):
    if not NETNS_CHOICE.match(value):
        raise argparse.ArgumentTypeError("expected auto, none or a namespace name "
                                         "(letters, digits, . _ -), got %r" % value)
    return value


class HelpParser(argparse.ArgumentParser):
    """An argument parser whose --help prints the script's whole usage text (its
    docstring) rather than argparse's one-line summary of the subcommands."""

    def __init__(self, prog, doc):
        super().__init__(prog=prog, description=doc,
                         formatter_class=argparse.RawDescriptionHelpFormatter)

    def add_subparsers(self, **kwargs):
        kwargs.setdefault("parser_class", argparse.ArgumentParser)
        return super().add_subparsers(**kwargs)

    def format_help(self):
        return self.description.strip("\n") + "\n"
