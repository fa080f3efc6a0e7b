#pragma once
// One logon's security exchange, as SESSION_SETUP carries it: tokens out and
// in, then the session key that signing and encryption derive from.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/smb/bytes.h"
#include "platform/smb/crypto/secret_bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

enum class LogonKind { Kerberos, Ntlm, Guest, Anonymous };

// "kerberos", "ntlm", "guest", "anonymous"
[[nodiscard]] const char* logonName(LogonKind kind);

// The server made a logon a guest or null session. Such a session carries no
// proof of anything: a Kerberos or a password logon answered so is refused
// rather than taken as a guest; a guest or anonymous logon is what it asked for.
[[nodiscard]] Status acceptGuestAnswer(LogonKind kind);

// One exchange; a new one is made for every logon attempt. Single-threaded.
class Authenticator {
  public:
    virtual ~Authenticator() = default;
    [[nodiscard]] virtual LogonKind kind() const = 0;
    // The first token. A failure here means nothing was sent, so the caller
    // may try another kind of logon.
    [[nodiscard]] virtual Expected<Bytes> start() = 0;
    // The answer to the server's token of a MORE_PROCESSING_REQUIRED leg.
    [[nodiscard]] virtual Expected<Bytes> step(ByteView serverToken) = 0;
    // The server said SUCCESS with this final token: verify it (mutual
    // authentication). guestSession: the server made it a guest or null
    // session, which carries no proof to check.
    [[nodiscard]] virtual Status finish(ByteView serverToken, bool guestSession) = 0;
    // The key signing derives from; empty for anonymous and guest logons.
    [[nodiscard]] virtual const crypto::SecretBytes& sessionKey() const = 0;
};

}  // namespace tarnwick::smb
