// A QUERY_INFO reply, and its output read as each file system class.
#include <cstddef>
#include <cstdint>

#include "platform/smb/fs_info.h"
#include "platform/smb/query_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    auto out = decodeQueryInfoResponse(ByteView(data, size));
    if (out.ok()) {
        auto full = decodeFsFullSize(out.value());
        if (full.ok()) (void)driveBytes(full.value());
        (void)decodeFsAttribute(out.value());
        (void)decodeFsVolume(out.value());
    }
    return 0;
}
