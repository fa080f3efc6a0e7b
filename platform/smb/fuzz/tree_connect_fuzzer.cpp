// A TREE_CONNECT reply.
#include <cstddef>
#include <cstdint>

#include "platform/smb/tree_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarnwick::smb::decodeTreeConnectResponse(tarnwick::smb::ByteView(data, size));
    return 0;
}
