// A SESSION_SETUP reply, and the small bodies (LOGOFF, ERROR) of the same size.
#include <cstddef>
#include <cstdint>

#include "platform/smb/session_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    ByteView message(data, size);
    (void)decodeSessionSetupResponse(message);
    (void)decodeEmptyResponse(message);
    (void)decodeErrorResponse(message);
    return 0;
}
