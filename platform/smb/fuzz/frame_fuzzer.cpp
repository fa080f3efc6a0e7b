// One reply frame: its kind, the split of a compound and every header in it.
#include <cstddef>
#include <cstdint>

#include "platform/smb/frame.h"
#include "platform/smb/smb2_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    ByteView frame(data, size);
    (void)frameKind(frame);
    if (size >= kFramePrefixSize) (void)decodeFramePrefix(ByteView(data, kFramePrefixSize));
    auto messages = splitCompound(frame);
    if (messages.ok()) {
        for (ByteView m : messages.value()) (void)decodeHeader(m);
    }
    return 0;
}
