"""Reading and checking a test farm's configuration (see scripts/smbfarm).

Everything that ends up in a generated smb.conf or on a command line passes
through here first, so a bad value is refused with a message naming the
server and field instead of changing what Samba or a shell does.
"""

import json
import re

KINDS = ("smb", "closed", "silent", "garbage")
SIGNING = ("default", "mandatory", "disabled")
ENCRYPT = ("default", "off", "if_required", "desired", "required")
PROTOCOLS = ("SMB2", "SMB2_02", "SMB2_10", "SMB3", "SMB3_00", "SMB3_02", "SMB3_11")

DEFAULT_TOTAL = 100 * 1024**3
SECTOR = 512
MAX_BYTES = 2**64 - 1
MAX_ADDRESSES = 32
MAX_LABEL = 32

# Host-style names: they become folder names and "name-2" style aliases.
_SERVER_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]{0,62}$")
# Account names that useradd accepts and that leave room for a farm suffix.
_USER_NAME = re.compile(r"^[a-z_][a-z0-9_.-]{0,19}$")
# smb.conf would read these characters as syntax or as a substitution.
_CONF_UNSAFE = re.compile(r"[\x00-\x1f\x7f%\\]")


class ConfigError(Exception):
    """A configuration that cannot be served as written."""


def _where(server, share=None):
    if share is None:
        return "server %r" % server
    return "server %r, share %r" % (server, share)


def _expect_type(value, types, where, field):
    if not isinstance(value, types) or isinstance(value, bool) and bool not in _as_tuple(types):
        raise ConfigError("%s: %s must be %s" % (where, field, _type_name(types)))
    return value


def _as_tuple(types):
    return types if isinstance(types, tuple) else (types,)


def _type_name(types):
    names = {bool: "true or false", int: "a whole number", str: "a text", list: "a list",
             dict: "an object"}
    return " or ".join(names.get(t, t.__name__) for t in _as_tuple(types))


def _choice(raw, key, choices, default, where):
    value = raw.get(key, default)
    if value is None:
        return None
    _expect_type(value, str, where, key)
    if value not in choices:
        raise ConfigError("%s: %s must be one of %s, not %r" % (where, key, ", ".join(choices), value))
    return value


def _conf_text(value, where, field, limit, allow_empty=True):
    _expect_type(value, str, where, field)
    if not value and not allow_empty:
        raise ConfigError("%s: %s must not be empty" % (where, field))
    if _CONF_UNSAFE.search(value):
        raise ConfigError("%s: %s must not contain control characters, '%%' or '\\'" % (where, field))
    if value != value.strip():
        raise ConfigError("%s: %s must not start or end with blanks" % (where, field))
    if len(value) > limit:
        raise ConfigError("%s: %s is longer than %d characters" % (where, field, limit))
    return value


def _byte_count(raw, key, default, where):
    value = raw.get(key, default)
    _expect_type(value, int, where, key)
    if value < 0 or value > MAX_BYTES:
        raise ConfigError("%s: %s must lie between 0 and %d bytes" % (where, key, MAX_BYTES))
    return value


def _reject_unknown(raw, known, where):
    unknown = sorted(set(raw) - set(known))
    if unknown:
        raise ConfigError("%s: unknown field(s) %s" % (where, ", ".join(unknown)))


def size_report(total, free, blocksize):
    """What the dfree script prints and the exact sizes a client then reads.

    The script always answers in 512-byte blocks and never prints a count of 0,
    which smbd would replace by a made-up size; smbd then rounds both counts
    down to whole allocation units of `blocksize` bytes (the share's "block
    size"). Returns (script line, expected total bytes, expected free bytes).
    """
    raw_total = max(1, total // SECTOR)
    raw_free = max(1, free // SECTOR)
    per_unit = blocksize // SECTOR
    line = "%d %d %d" % (raw_total, raw_free, SECTOR)
    return line, raw_total // per_unit * blocksize, raw_free // per_unit * blocksize


def _share(raw, server, users, guest):
    where = _where(server, raw.get("name") if isinstance(raw, dict) else None)
    _expect_type(raw, dict, where, "a share")
    _reject_unknown(raw, ("name", "fstype", "volume", "total", "free", "blocksize", "guest_ok",
                          "valid_users", "deny", "encrypt"), where)
    if "name" not in raw:
        raise ConfigError("%s: a share needs a name" % where)
    name = _conf_text(raw["name"], where, "name", 80, allow_empty=False)
    if re.search(r"[\[\]/:*?\"<>|]", name):
        raise ConfigError("%s: a share name must not contain any of []/:*?\"<>|" % where)
    share = {"name": name}
    share["fstype"] = _conf_text(raw.get("fstype", "NTFS"), where, "fstype", MAX_LABEL,
                                 allow_empty=False)
    share["volume"] = _conf_text(raw.get("volume", ""), where, "volume", MAX_LABEL)
    if len(share["volume"].encode("utf-8")) > MAX_LABEL:
        # smbd cuts the label to 32 bytes of UTF-8, which would not be what was asked.
        raise ConfigError("%s: volume is longer than %d bytes in UTF-8" % (where, MAX_LABEL))
    share["total"] = _byte_count(raw, "total", DEFAULT_TOTAL, where)
    share["free"] = _byte_count(raw, "free", share["total"] // 2, where)
    blocksize = raw.get("blocksize", 1024)
    _expect_type(blocksize, int, where, "blocksize")
    if blocksize < SECTOR or blocksize > 2**20 or blocksize & (blocksize - 1):
        raise ConfigError("%s: blocksize must be a power of two from 512 to 1048576" % where)
    share["blocksize"] = blocksize
    share["guest_ok"] = _expect_type(raw.get("guest_ok", guest), bool, where, "guest_ok")
    valid = raw.get("valid_users", [])
    _expect_type(valid, list, where, "valid_users")
    for user in valid:
        _expect_type(user, str, where, "each of valid_users")
        if user not in users:
            raise ConfigError("%s: valid_users names %r, who is not one of the server's users"
                              % (where, user))
    share["valid_users"] = list(valid)
    share["deny"] = _expect_type(raw.get("deny", False), bool, where, "deny")
    share["encrypt"] = _choice(raw, "encrypt", ENCRYPT, None, where)
    return share


def _smb_server(raw, name):
    where = _where(name)
    _reject_unknown(raw, ("name", "kind", "addresses", "signing", "encrypt", "min_protocol",
                          "max_protocol", "guest", "users", "shares", "log_level",
                          "auth_audit"), where)
    server = {"name": name, "kind": "smb"}
    count = raw.get("addresses", 1)
    _expect_type(count, int, where, "addresses")
    if count < 1 or count > MAX_ADDRESSES:
        raise ConfigError("%s: addresses must lie between 1 and %d" % (where, MAX_ADDRESSES))
    server["addresses"] = count
    server["signing"] = _choice(raw, "signing", SIGNING, "default", where)
    server["encrypt"] = _choice(raw, "encrypt", ENCRYPT, "default", where)
    server["min_protocol"] = _choice(raw, "min_protocol", PROTOCOLS, "SMB2_02", where)
    server["max_protocol"] = _choice(raw, "max_protocol", PROTOCOLS, "SMB3_11", where)
    server["guest"] = _expect_type(raw.get("guest", False), bool, where, "guest")
    level = raw.get("log_level", 1)
    _expect_type(level, int, where, "log_level")
    if level < 0 or level > 10:
        raise ConfigError("%s: log_level must lie between 0 and 10" % where)
    server["log_level"] = level
    server["auth_audit"] = _expect_type(raw.get("auth_audit", False), bool, where, "auth_audit")

    users = raw.get("users", [])
    _expect_type(users, list, where, "users")
    server["users"] = []
    for user in users:
        _expect_type(user, dict, where, "each user")
        _reject_unknown(user, ("name", "password"), where + ", a user")
        uname = user.get("name")
        _expect_type(uname, str, where, "a user's name")
        if not _USER_NAME.match(uname):
            raise ConfigError("%s: user name %r must be 1-20 of a-z 0-9 _ . - and start with a "
                              "letter or _" % (where, uname))
        password = user.get("password")
        _expect_type(password, str, where, "the password of %r" % uname)
        if not password or re.search(r"[\x00\r\n]", password):
            raise ConfigError("%s: the password of %r must be one non-empty line" % (where, uname))
        if any(u["name"] == uname for u in server["users"]):
            raise ConfigError("%s: user %r is listed twice" % (where, uname))
        server["users"].append({"name": uname, "password": password})

    known = [u["name"] for u in server["users"]]
    shares = raw.get("shares", [])
    _expect_type(shares, list, where, "shares")
    server["shares"] = [_share(s, name, known, server["guest"]) for s in shares]
    seen = set()
    for share in server["shares"]:
        key = share["name"].lower()
        if key in seen:
            raise ConfigError("%s: share %r is listed twice" % (where, share["name"]))
        seen.add(key)
    return server


def parse_config(data):
    """Checks a decoded configuration and fills in the defaults.

    Returns {"servers": [...]} with every field present; raises ConfigError.
    """
    _expect_type(data, dict, "the configuration", "the top level")
    _reject_unknown(data, ("servers",), "the configuration")
    raw_servers = data.get("servers")
    _expect_type(raw_servers, list, "the configuration", "servers")
    if not raw_servers:
        raise ConfigError("the configuration lists no servers")
    servers = []
    names = set()
    users = {}
    for raw in raw_servers:
        _expect_type(raw, dict, "the configuration", "each server")
        name = raw.get("name")
        _expect_type(name, str, "a server", "name")
        if not _SERVER_NAME.match(name):
            raise ConfigError("server name %r must be 1-63 of A-Z a-z 0-9 . _ - and start with a "
                              "letter or digit" % name)
        kind = raw.get("kind", "smb")
        if kind not in KINDS:
            raise ConfigError("%s: kind must be one of %s, not %r" % (_where(name), ", ".join(KINDS),
                                                                    kind))
        if kind == "smb":
            server = _smb_server(raw, name)
        else:
            _reject_unknown(raw, ("name", "kind"), _where(name))
            server = {"name": name, "kind": kind, "addresses": 1}
        aliases = [name] + ["%s-%d" % (name, i) for i in range(2, server["addresses"] + 1)]
        for alias in aliases:
            if alias.lower() in names:
                raise ConfigError("server name %r is used twice" % alias)
            names.add(alias.lower())
        server["aliases"] = aliases
        for user in server.get("users", []):
            other = users.setdefault(user["name"], user["password"])
            if other != user["password"]:
                raise ConfigError("user %r has different passwords on different servers"
                                  % user["name"])
        servers.append(server)
    return {"servers": servers}


def load_config(path):
    """Reads and checks the configuration file at `path` (JSON)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise ConfigError("cannot be read: %s" % (e.strerror or e))
    except (ValueError, UnicodeDecodeError) as e:
        raise ConfigError("not valid JSON: %s" % e)
    return parse_config(data)
