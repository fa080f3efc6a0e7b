#pragma once
// The anonymous NTLMSSP logon, built by hand: the security library cannot
// start one. NEGOTIATE, the server's CHALLENGE (decoded, checked), then an
// AUTHENTICATE with empty responses.

#include <cstdint>

#include "platform/smb/auth.h"
#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

struct NtlmChallenge {
    std::uint32_t flags = 0;
    std::uint8_t serverChallenge[8] = {};
};

// Decodes an NTLMSSP CHALLENGE message: signature, type 2, and every field
// (target name, target info) inside the message.
[[nodiscard]] Expected<NtlmChallenge> decodeNtlmChallenge(ByteView message);

[[nodiscard]] Bytes encodeAnonymousNegotiate();
[[nodiscard]] Bytes encodeAnonymousAuthenticate(std::uint32_t serverFlags);

// The Authenticator for an anonymous (null) session.
[[nodiscard]] std::unique_ptr<Authenticator> makeAnonymousAuthenticator();

}  // namespace tarnwick::smb
