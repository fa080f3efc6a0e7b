// CREATE and CLOSE replies.
#include <cstddef>
#include <cstdint>

#include "platform/smb/create_close.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    (void)decodeCreateResponse(ByteView(data, size));
    (void)decodeCloseResponse(ByteView(data, size));
    return 0;
}
