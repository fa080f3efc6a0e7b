#!/usr/bin/env python3
"""tarnwick-probe.exe under wine against a real Samba AD domain controller:
Kerberos logons through SSPI. wine's Kerberos package is MIT Kerberos
underneath, so a ticket that kinit puts in the file KRB5CCNAME names stands in
for the Windows logon's own tickets (single sign-on).

wine 8's Kerberos package completes the exchange, server's proof included, but
gives no session key (SECPKG_ATTR_SESSION_KEY is a stub there): the program
then cannot sign and must say so rather than read anything. The DC's own logs
show what kind of logon it authorised, and for whom. Where wine gives the key,
the same cases expect the shares' true values in a signed session.

TARNWICK_ADDC names the DC's addc.json (missing when not run as root: every case
is skipped, exit 77), TARNWICK_ADDC_SCRIPT scripts/addc; TARNWICK_WINE_RUN,
TARNWICK_PROBE_EXE and TARNWICK_WINDOWS_RUNTIME as for test_windows_farm.py.

The DC's host name resolves through a hosts file mounted over /etc/hosts in a
mount namespace of the program's own: nss_wrapper, which the Linux cases
preload, is not safe in a process with threads such as wine's.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

ADDC_JSON = os.environ.get("TARNWICK_ADDC", "")
if not os.path.exists(ADDC_JSON):
    print("skipped: no domain controller (it needs root)")
    sys.exit(77)
DC = json.load(open(ADDC_JSON))
ADDC = os.environ["TARNWICK_ADDC_SCRIPT"]
WINE_RUN = os.environ["TARNWICK_WINE_RUN"]
PROBE = os.environ["TARNWICK_PROBE_EXE"]
RUNTIME = os.environ.get("TARNWICK_WINDOWS_RUNTIME", "")
STATE = os.path.dirname(os.path.abspath(ADDC_JSON))
LETTERS = sorted(DC["shares"])
# What --verbose says of the DC's session (its name, perhaps with a port).
SESSION = re.escape(DC["host"]) + r"(:\d+)?: logon kerberos, dialect 3\.1\.1, signed"
NO_LOGON = re.escape(DC["host"]) + r"(:\d+)?: no logon"
NO_KEY = "Path/File access error (no session key to sign with"


def unc(share, host=None):
    return "\\\\%s\\%s" % (host or DC["host"], share)


class Logs:
    """What the DC's logs gained while a case ran."""

    def __init__(self):
        self.start = {path: os.path.getsize(path) for path in (DC["log"], DC["smbd_log"])}

    def lines(self, path):
        with open(path, "rb") as f:
            f.seek(self.start[path])
            return f.read().decode("utf-8", "replace").splitlines()

    def sessions(self, kind):
        """The file server's lines for the sessions it authorised of this kind."""
        tag = "Successful AuthZ: [SMB2,%s] user [" % kind
        return [line for line in self.lines(DC["smbd_log"]) if tag in line]

    def ntlm(self):
        """Every NTLM logon the file server saw, whatever its outcome."""
        return [line for line in self.lines(DC["smbd_log"]) if "[SMB2,NTLMSSP]" in line]

    def ticket_requests(self, principal):
        tag = "Auth: [Kerberos KDC,"
        return [line for line in self.lines(DC["log"])
                if tag in line and "[%s]" % principal in line]


class KerberosCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tw-winkrb-")
        self.ccache = os.path.join(self.dir.name, "ccache")
        self.hosts = os.path.join(self.dir.name, "hosts")
        self.resolve_to(DC["address"])

    def resolve_to(self, address):
        """The DC's names resolve to address in the program's runs."""
        with open("/etc/hosts") as f:
            hosts = f.read()
        with open(self.hosts, "w") as f:
            f.write(hosts.rstrip("\n") + "\n%s %s %s\n" % (address, DC["host"],
                                                          DC["short_host"]))
        os.chmod(self.hosts, 0o644)

    def tearDown(self):
        self.dir.cleanup()

    def ticket(self, user):
        subprocess.run([sys.executable, ADDC, "kinit", "--state", STATE, "--user", user,
                        "--ccache", self.ccache], check=True, capture_output=True)

    def probe(self, args, stdin=b""):
        """(exit status, json rows, standard error) of one run in the DC's client
        environment: its krb5.conf, this case's ticket cache, its host name."""
        env = {k: v for k, v in os.environ.items()
               if k != "LD_PRELOAD" and not k.startswith("NSS_WRAPPER")}
        env.update(KRB5_CONFIG=DC["krb5_conf"], KRB5CCNAME="FILE:" + self.ccache)
        wine = [WINE_RUN] + (["--path", RUNTIME] if RUNTIME else []) + [PROBE, "--format", "json"]
        argv = ["unshare", "-m", "--", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                self.hosts] + wine + args
        p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=env, timeout=120)
        rows = [json.loads(line) for line in p.stdout.decode("utf-8").splitlines()
                if line.strip()]
        return p.returncode, rows, p.stderr.decode("utf-8", "replace")

    def assertReadOrNoKey(self, code, rows, shares, err, read=None):
        """Every share read as read(row, share) checks, in a signed Kerberos
        session; or, where wine gives no session key, every share refused for it."""
        self.assertEqual(len(rows), len(shares), rows)
        if rows[0]["error_number"] is None or not rows[0]["error"].startswith(NO_KEY):
            for row, share in zip(rows, shares):
                (read or self.assertTrueValues)(row, share)
            self.assertRegex(err, SESSION)
        else:
            self.assertEqual(code, 1, err)
            for row in rows:
                self.assertEqual(row["error_number"], 75, row)
                self.assertTrue(row["error"].startswith(NO_KEY), row)
            self.assertRegex(err, NO_LOGON)

    def assertTrueValues(self, row, share):
        want = DC["shares"][share]
        self.assertIsNone(row["error_number"], row)
        self.assertEqual(row["free_bytes"], want["expect_free"], row)
        self.assertEqual(row["total_bytes"], want["expect_total"], row)
        self.assertEqual(row["file_system"], want["fstype"], row)
        self.assertEqual(row["volume_label"], want["expect_volume"], row)
        self.assertEqual(row["share_name"], unc(share), row)


class SingleSignOn(KerberosCase):
    def test_the_ticket_in_the_cache_is_the_logon_and_the_only_one(self):
        # The DC's file server requires signing, and E$ encryption: both keys
        # come from the ticket's session key. The shares admit tw_user only:
        # tw_other's session is the server's own refusal (70) of that principal.
        for user in ("tw_user", "tw_other"):
            with self.subTest(user=user):
                self.ticket(user)
                logs = Logs()
                code, rows, err = self.probe(["--kerberos", "yes", "--verbose"]
                                             + [unc(s) for s in LETTERS])
                self.assertIn("user [TARNWICK]\\[%s]" % user,
                              " ".join(logs.sessions("krb5")), err)
                self.assertEqual(len(logs.sessions("krb5")), 1, logs.sessions("krb5"))
                self.assertEqual(logs.ntlm(), [])
                if user == "tw_user":
                    self.assertReadOrNoKey(code, rows, LETTERS, err)
                else:
                    self.assertReadOrNoKey(code, rows, LETTERS, err,
                                           lambda row, share: self.assertEqual(
                                               row["error_number"], 70, row))

    def test_no_ticket_is_a_kerberos_error_and_nothing_else_is_tried(self):
        # The user's own logon goes only to Kerberos: without a ticket no logon
        # reaches the server, NTLM least of all.
        logs = Logs()
        code, rows, err = self.probe(["--kerberos", "yes", "--verbose", unc("C$"), unc("D$")])
        self.assertEqual(code, 1, err)
        for row in rows:
            self.assertEqual(row["error_number"], 75, rows)
            self.assertTrue(row["error"].startswith(
                "Path/File access error (logon: no Kerberos credentials: "), rows)
        self.assertRegex(err, NO_LOGON)
        self.assertEqual(logs.ntlm(), [])
        self.assertEqual(logs.sessions("krb5"), [])

    def test_an_address_with_kerberos_required_is_refused_without_connecting(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.settimeout(0.2)
        accepted = []
        done = threading.Event()

        def watch():
            while not done.is_set():
                try:
                    accepted.append(listener.accept()[0])
                except socket.timeout:
                    pass

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            self.ticket("tw_user")
            port = listener.getsockname()[1]
            code, rows, err = self.probe(["--kerberos", "yes", unc("C$", DC["address"]),
                                          "smb://127.0.0.1:%d/C$" % port])
        finally:
            done.set()
            watcher.join()
            for s in accepted:
                s.close()
            listener.close()
        self.assertEqual(code, 1, err)
        self.assertEqual([r["error"] for r in rows],
                         ["Path/File access error (Kerberos needs a host name)"] * 2, rows)
        self.assertEqual(accepted, [])


class TamperingRelay:
    """Relays one client at a time to the DC's port 445; with tamper, flips the
    last byte of the security token in every successful SESSION_SETUP answer:
    the server's proof of itself (the Kerberos AP-REP)."""

    def __init__(self, tamper):
        self.tamper = tamper
        self.flipped = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def close(self):
        self.done.set()
        self.thread.join()
        self.listener.close()

    def serve(self):
        while not self.done.is_set():
            try:
                client = self.listener.accept()[0]
            except socket.timeout:
                continue
            with client, socket.create_connection((DC["address"], 445), timeout=5) as server:
                self.relay(client, server)

    def relay(self, client, server):
        client.settimeout(0.2)
        server.settimeout(0.2)
        pending = b""
        while not self.done.is_set():
            try:
                data = client.recv(65536)
                if not data:
                    return
                server.sendall(data)
            except socket.timeout:
                pass
            try:
                data = server.recv(65536)
                if not data:
                    return
                pending += data
            except socket.timeout:
                pass
            while len(pending) >= 4 and len(pending) >= 4 + int.from_bytes(pending[1:4], "big"):
                size = 4 + int.from_bytes(pending[1:4], "big")
                client.sendall(self.edit(bytearray(pending[:size])))
                pending = pending[size:]

    def edit(self, frame):
        smb = 4
        if (self.tamper and frame[smb:smb + 4] == b"\xfeSMB"
                and int.from_bytes(frame[smb + 12:smb + 14], "little") == 1
                and int.from_bytes(frame[smb + 8:smb + 12], "little") == 0):
            offset = int.from_bytes(frame[smb + 68:smb + 70], "little")
            length = int.from_bytes(frame[smb + 70:smb + 72], "little")
            if length:
                frame[smb + offset + length - 1] ^= 0x01
                self.flipped += 1
        return bytes(frame)


class ServerProof(KerberosCase):
    def test_a_server_that_cannot_prove_itself_is_refused(self):
        # Untouched, the relay changes nothing; with the server's proof
        # altered, the server took the logon but the program refuses it.
        self.resolve_to("127.0.0.1")
        self.ticket("tw_user")
        for tamper in (False, True):
            with self.subTest(tamper=tamper):
                relay = TamperingRelay(tamper)
                logs = Logs()
                try:
                    code, rows, err = self.probe(
                        ["--kerberos", "yes", "--verbose",
                         "smb://%s:%d/C$" % (DC["host"], relay.port)])
                finally:
                    relay.close()
                self.assertIn("user [TARNWICK]\\[tw_user]", " ".join(logs.sessions("krb5")),
                              err)
                if tamper:
                    self.assertEqual(relay.flipped, 1)
                    self.assertEqual(code, 1, err)
                    self.assertEqual(rows[0]["error_number"], 70, rows)
                    self.assertRegex(err, NO_LOGON)
                else:
                    self.assertEqual(relay.flipped, 0)
                    self.assertReadOrNoKey(code, rows, ["C$"], err, lambda row, share: (
                        self.assertEqual(row["free_bytes"], DC["shares"][share]["expect_free"])))


class TypedPassword(KerberosCase):
    """A user and password given to Negotiate: with no ticket in the cache it
    asks the KDC for one and logs on with Kerberos. wine's Kerberos package
    takes the domain as the realm, so the user is given as user@REALM."""

    def test_a_password_logs_on_with_kerberos(self):
        account = DC["users"]["tw_user"]
        auth = os.path.join(self.dir.name, "auth")
        fd = os.open(auth, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("username = %s\npassword = %s\ndomain = %s\n"
                    % (account["name"], account["password"], DC["realm"]))
        ways = {"--user": (["--user", account["principal"], "--password-stdin"],
                           (account["password"] + "\n").encode()),
                "--authentication-file": (["--authentication-file", auth], b"")}
        for way, (args, stdin) in ways.items():
            with self.subTest(way=way):
                if os.path.exists(self.ccache):
                    os.unlink(self.ccache)
                logs = Logs()
                code, rows, err = self.probe(["--verbose"] + args + [unc("C$"), unc("E$")],
                                             stdin)
                self.assertTrue(logs.ticket_requests(account["principal"]), err)
                self.assertIn("user [TARNWICK]\\[tw_user]", " ".join(logs.sessions("krb5")),
                              err)
                self.assertEqual(logs.ntlm(), [])
                self.assertReadOrNoKey(code, rows, ["C$", "E$"], err)
                self.assertNotIn(account["password"], err)
                self.assertNotIn(account["password"], json.dumps(rows))


if __name__ == "__main__":
    unittest.main()
