"""A minimal SMB 2.0.2/2.1 client for checking test servers (standard library only).

It logs on anonymously (NTLMSSP with empty responses, unsigned), so it reaches
shares that admit guests. It exists because smbclient shows neither the file
system name of a share nor the exact byte counts of FileFsFullSizeInformation.
Every read of a reply goes through Reader, which checks bounds.
"""

import os
import socket
import struct

NEGOTIATE, SESSION_SETUP, TREE_CONNECT, CREATE, CLOSE, QUERY_INFO = 0, 1, 3, 5, 6, 16
STATUS_PENDING = 0x00000103
STATUS_MORE_PROCESSING = 0xC0000016
SIGNING_REQUIRED = 0x0002


class ProtocolError(Exception):
    """The peer's bytes are not a well-formed SMB2 reply."""


class StatusError(Exception):
    """The server answered a request with a failure status."""

    def __init__(self, stage, status):
        super().__init__("%s failed with 0x%08X" % (stage, status))
        self.stage = stage
        self.status = status


class Reader:
    def __init__(self, data):
        self.data = data

    def take(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise ProtocolError("reply too short for %s at %d" % (fmt, offset))
        return struct.unpack_from(fmt, self.data, offset)

    def blob(self, offset, length):
        if offset < 0 or length < 0 or offset + length > len(self.data):
            raise ProtocolError("field of %d bytes at %d lies outside the reply" % (length, offset))
        return self.data[offset:offset + length]


def _ntlm_negotiate():
    return b"NTLMSSP\0" + struct.pack("<II", 1, 0x22088215) + b"\0" * 16


def _ntlm_anonymous_authenticate():
    # Six empty (length, max length, offset) fields, flags with ANONYMOUS, version.
    fields = struct.pack("<HHI", 0, 0, 72) * 6
    return b"NTLMSSP\0" + struct.pack("<I", 3) + fields + struct.pack("<I", 0x22088A15) + b"\0" * 8


class Connection:
    def __init__(self, address, port, timeout=5.0):
        self.sock = socket.create_connection((address, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self.message_id = 0
        self.session_id = 0
        self.tree_id = 0

    def close(self):
        self.sock.close()

    def _recv_exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ProtocolError("connection closed after %d of %d bytes" % (len(data), count))
            data += chunk
        return data

    def request(self, command, body):
        header = struct.pack("<4sHHIHHIIQIIQ16s", b"\xfeSMB", 64, 0, 0, command, 64, 0, 0,
                             self.message_id, 0, self.tree_id, self.session_id, b"\0" * 16)
        self.message_id += 1
        message = header + body
        self.sock.sendall(struct.pack(">I", len(message)) + message)
        while True:
            frame = self._recv_exact(4)
            if frame[0] != 0:
                raise ProtocolError("not an SMB session message (first byte 0x%02X)" % frame[0])
            length = struct.unpack(">I", b"\0" + frame[1:])[0]
            reply = Reader(self._recv_exact(length))
            magic, = reply.take("<4s", 0)
            if magic != b"\xfeSMB":
                raise ProtocolError("reply is not SMB2")
            status, = reply.take("<I", 8)
            if status != STATUS_PENDING:
                return status, reply


def negotiate(conn):
    """Returns (dialect, server security mode)."""
    dialects = (0x0202, 0x0210)
    body = struct.pack("<HHHHI16sQ", 36, len(dialects), 1, 0, 0, os.urandom(16), 0)
    body += b"".join(struct.pack("<H", d) for d in dialects)
    status, reply = conn.request(NEGOTIATE, body)
    if status:
        raise StatusError("NEGOTIATE", status)
    security_mode, dialect = reply.take("<HH", 66)
    return dialect, security_mode


def anonymous_logon(conn):
    """Returns the session flags."""
    for token in (_ntlm_negotiate(), _ntlm_anonymous_authenticate()):
        body = struct.pack("<HBBIIHHQ", 25, 0, 1, 0, 0, 64 + 24, len(token), 0) + token
        status, reply = conn.request(SESSION_SETUP, body)
        conn.session_id, = reply.take("<Q", 40)
        if status not in (0, STATUS_MORE_PROCESSING):
            raise StatusError("SESSION_SETUP", status)
    flags, = reply.take("<H", 66)
    return flags


def tree_connect(conn, address, share):
    path = ("\\\\%s\\%s" % (address, share)).encode("utf-16-le")
    status, reply = conn.request(TREE_CONNECT, struct.pack("<HHHH", 9, 0, 72, len(path)) + path)
    if status:
        raise StatusError("TREE_CONNECT", status)
    conn.tree_id, = reply.take("<I", 36)
    share_type, = reply.take("<B", 66)
    share_flags, = reply.take("<I", 68)
    return share_type, share_flags


def _query_fs(conn, file_id, info_class):
    body = struct.pack("<HBBIHHIII", 41, 2, info_class, 65536, 0, 0, 0, 0, 0) + file_id
    status, reply = conn.request(QUERY_INFO, body)
    if status:
        raise StatusError("QUERY_INFO class %d" % info_class, status)
    offset, length = reply.take("<HI", 66)
    return Reader(reply.blob(offset, length))


def fs_info(conn):
    """Sizes in bytes, file system name and volume label of the connected share's root."""
    # CREATE of the root folder: FILE_READ_ATTRIBUTES, share all, FILE_OPEN, directory.
    body = struct.pack("<HBBIQQIIIIIHHII", 57, 0, 0, 2, 0, 0, 0x80, 0, 7, 1, 1, 0, 0, 0, 0)
    status, reply = conn.request(CREATE, body + b"\0" * 8)
    if status:
        raise StatusError("CREATE", status)
    file_id = reply.blob(64 + 64, 16)
    full = _query_fs(conn, file_id, 7)
    total_units, _, actual_free_units, sectors, sector_bytes = full.take("<QQQII", 0)
    attr = _query_fs(conn, file_id, 5)
    name_length, = attr.take("<I", 8)
    volume = _query_fs(conn, file_id, 1)
    label_length, = volume.take("<I", 12)
    result = {
        "total": total_units * sectors * sector_bytes,
        "free": actual_free_units * sectors * sector_bytes,
        "unit": sectors * sector_bytes,
        "fstype": attr.blob(12, name_length).decode("utf-16-le"),
        "volume": volume.blob(18, label_length).decode("utf-16-le"),
    }
    conn.request(CLOSE, struct.pack("<HHI", 24, 0, 0) + file_id)
    return result


def probe_share(address, port, share):
    """One anonymous probe of \\\\address\\share; raises StatusError or ProtocolError."""
    conn = Connection(address, port)
    try:
        negotiate(conn)
        anonymous_logon(conn)
        tree_connect(conn, address, share)
        return fs_info(conn)
    finally:
        conn.close()
