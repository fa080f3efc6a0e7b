// A server's SESSION_SETUP token as every kind of logon checks it, before the
// security library would see it: SPNEGO, the NTLMSSP CHALLENGE inside it, a
// Kerberos token.
#include <cstddef>
#include <cstdint>

#include "platform/smb/spnego.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    const ByteView token(data, size);
    for (LogonKind kind :
         {LogonKind::Kerberos, LogonKind::Ntlm, LogonKind::Guest, LogonKind::Anonymous}) {
        (void)checkServerToken(kind, token, false);
        (void)checkServerToken(kind, token, true);
    }
    (void)derWellFormed(token);
    return 0;
}
