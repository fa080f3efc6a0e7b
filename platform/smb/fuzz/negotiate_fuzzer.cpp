// A NEGOTIATE reply, header included.
#include <cstddef>
#include <cstdint>

#include "platform/smb/negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::smb::decodeNegotiateResponse(tarnwick::smb::ByteView(data, size));
    return 0;
}
