#pragma once
// The SMB 3.1.1 pre-authentication integrity hash: SHA-512 chained over the
// NEGOTIATE and SESSION_SETUP messages, the context of the 3.1.1 key derivation.

#include "platform/smb/crypto/bytes.h"
#include "platform/smb/crypto/error.h"
#include "platform/smb/crypto/primitives.h"

namespace tarnwick::smb::crypto {

// H starts as 64 zero bytes; each message m makes H = SHA-512(H || m).
// A plain value: copy the connection's hash after NEGOTIATE to start a
// session's. Not thread-safe; one owner feeds it in message order.
class PreauthHash {
  public:
    PreauthHash() = default;

    // Chains one whole message (SMB2 header and body, no transport framing).
    // On failure the hash is left as it was.
    [[nodiscard]] Status update(ByteView message);

    [[nodiscard]] const Sha512Digest& value() const noexcept { return hash_; }
    [[nodiscard]] ByteView view() const noexcept { return viewOf(hash_); }

  private:
    Sha512Digest hash_{};
};

}  // namespace tarnwick::smb::crypto
