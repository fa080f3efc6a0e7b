// The three file system information classes, and the size arithmetic.
#include <cstddef>
#include <cstdint>

#include "platform/smb/fs_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    ByteView v(data, size);
    auto full = decodeFsFullSize(v);
    if (full.ok()) (void)driveBytes(full.value());
    (void)decodeFsAttribute(v);
    (void)decodeFsVolume(v);
    return 0;
}
