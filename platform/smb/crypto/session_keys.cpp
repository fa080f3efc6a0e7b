/*
 * Expands one session key into the keys a session signs and encrypts with. The input is first
 * brought to kAesKeySize bytes; for 2.x that result is the signing key, while for 3.x it feeds
 * three KDF runs that differ only by label and context. Those pairs are picked by dialect, and the
 * first failed run decides the error.
 */
#include "platform/smb/crypto/session_keys.h"

#include <algorithm>
#include <array>

#include "platform/smb/crypto/primitives.h"

namespace tarnwick::smb::crypto {
namespace {

// Labels and the 3.0 contexts go into the KDF with their terminating NUL.
template <std::size_t N>
ByteView withNul(const char (&text)[N]) {
    // N counts the terminating NUL, so "SmbSign" yields 8 bytes.
    return {reinterpret_cast<const std::uint8_t*>(text), N};
}

// Views only: they point at string literals or at the caller's preauthHash, which must outlive the
// KDF calls.
struct Derivation {
    ByteView signingLabel, signingContext;
    ByteView encryptionLabel, encryptionContext;
    ByteView decryptionLabel, decryptionContext;
};

}  // namespace

Result<SessionKeys> deriveSessionKeys(Dialect dialect, ByteView sessionKey, ByteView preauthHash) {
    if (sessionKey.empty()) return Error::InvalidKey;
    if (!dialectFromWire(static_cast<std::uint16_t>(dialect))) return Error::InvalidArgument;

    SecretBytes key(kAesKeySize);
    std::copy_n(sessionKey.begin(), std::min(sessionKey.size(), kAesKeySize),
                key.mutableView().begin());

    SessionKeys keys;
    if (!isSmb3(dialect)) {
        keys.signingKey = std::move(key);
        return keys;
    }

    Derivation d;
    if (dialect == Dialect::Smb311) {
        if (preauthHash.size() != 64) return Error::InvalidArgument;
        d = {withNul("SMBSigningKey"),   preauthHash, withNul("SMBC2SCipherKey"), preauthHash,
             withNul("SMBS2CCipherKey"), preauthHash};
    } else {
        // Both cipher keys share a label, so only the context separates them; the trailing space
        // in "ServerIn " is KDF input and must stay.
        d = {withNul("SMB2AESCMAC"), withNul("SmbSign"),    withNul("SMB2AESCCM"),
             withNul("ServerIn "),   withNul("SMB2AESCCM"), withNul("ServerOut")};
    }

    auto signing = kdfCounterHmacSha256(key.view(), d.signingLabel, d.signingContext);
    auto encryption = kdfCounterHmacSha256(key.view(), d.encryptionLabel, d.encryptionContext);
    auto decryption = kdfCounterHmacSha256(key.view(), d.decryptionLabel, d.decryptionContext);
    if (!signing.ok()) return signing.error();
    if (!encryption.ok()) return encryption.error();
    if (!decryption.ok()) return decryption.error();
    keys.signingKey = std::move(signing).value();
    keys.encryptionKey = std::move(encryption).value();
    keys.decryptionKey = std::move(decryption).value();
    return keys;
}

}  // namespace tarnwick::smb::crypto
