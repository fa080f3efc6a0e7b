#pragma once
// The keys of one authenticated SMB2 session, derived from the session key
// that GSSAPI gave: signing, and for 3.x the two directions of encryption.

#include "platform/smb/crypto/algorithms.h"
#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"
#include "platform/smb/crypto/secret_bytes.h"

namespace tarnwick::smb::crypto {

// Owned by the session; every key wipes itself when the session goes.
struct SessionKeys {
    SecretBytes signingKey;
    SecretBytes encryptionKey;  // what the client sends; empty before 3.0
    SecretBytes decryptionKey;  // what the server sends; empty before 3.0
};

// sessionKey is the key from the authentication; as SMB2 requires, its first
// 16 bytes are used (a shorter one is padded with zeros). 2.x: the signing key
// is that key itself. 3.0/3.0.2: SP800-108 keys with the fixed 3.0 contexts.
// 3.1.1: preauthHash (64 bytes, the session's final PreauthHash) is the
// context; it is ignored for the other dialects.
[[nodiscard]] Result<SessionKeys> deriveSessionKeys(Dialect dialect, ByteView sessionKey,
                                                    ByteView preauthHash = {});

}  // namespace tarnwick::smb::crypto
