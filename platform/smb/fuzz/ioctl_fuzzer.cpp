// An IOCTL reply to FSCTL_VALIDATE_NEGOTIATE_INFO.
#include <cstddef>
#include <cstdint>

#include "platform/smb/ioctl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::smb::decodeValidateNegotiateResponse(tarnwick::smb::ByteView(data, size));
    return 0;
}
