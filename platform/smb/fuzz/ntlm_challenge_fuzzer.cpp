// The NTLMSSP CHALLENGE an anonymous logon answers.
#include <cstddef>
#include <cstdint>

#include "platform/smb/ntlmssp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    auto c = decodeNtlmChallenge(ByteView(data, size));
    if (c.ok()) (void)encodeAnonymousAuthenticate(c.value().flags);
    return 0;
}
