#pragma once
// The server's security tokens, checked before the security library sees
// them: the SPNEGO answer (negTokenResp, DER) and what it carries, the
// NTLMSSP CHALLENGE or a Kerberos token. The libraries trust lengths and
// fields that a broken or hostile server can set; nothing reaches them that
// these checks did not pass.

#include <optional>

#include "platform/smb/auth.h"
#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

// negTokenResp: every field optional, each at most once, in order.
struct NegTokenResp {
    std::optional<unsigned> negState;       // 0 accept-completed, 1 incomplete, 2 reject, 3 mic
    std::optional<ByteView> supportedMech;  // the OID's content octets
    std::optional<ByteView> responseToken;
    std::optional<ByteView> mechListMic;
};

// Decodes a SPNEGO negTokenResp ([1] SEQUENCE ...); the views point into token.
[[nodiscard]] Expected<NegTokenResp> decodeNegTokenResp(ByteView token);

// True when the bytes are exactly one DER element, well formed all the way
// down (every length inside its parent), at most depth levels deep.
[[nodiscard]] bool derWellFormed(ByteView element, int depth = 16);

// The token a SESSION_SETUP answer carries, for a logon of kind: final is the
// SUCCESS leg's token, otherwise a MORE_PROCESSING_REQUIRED leg's. NTLM and
// guest logons must carry a well-formed CHALLENGE in a continuing leg, a
// Kerberos one a well-formed mechanism token.
[[nodiscard]] Status checkServerToken(LogonKind kind, ByteView token, bool final);

// The same for a logon in bare NTLMSSP, with no SPNEGO around it (the
// anonymous logon, and SSPI's NTLM package): a continuing leg must carry a
// well-formed CHALLENGE; the final answer carries nothing that is read.
[[nodiscard]] Status checkBareNtlmToken(ByteView token, bool final);

// The same for a bare Kerberos logon (SSPI's Kerberos package): every token
// the server sends is a well-formed Kerberos one; the final one may be empty.
[[nodiscard]] Status checkBareKerberosToken(ByteView token, bool final);

}  // namespace tarnwick::smb
