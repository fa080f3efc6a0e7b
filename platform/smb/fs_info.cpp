#include "platform/smb/fs_info.h"

#include "platform/smb/utf16.h"

namespace tarnwick::smb {

namespace {
// A name longer than this is not a file system name or a volume label.
constexpr std::uint32_t kMaxNameBytes = 1024;

bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
}  // namespace

Expected<FsFullSize> decodeFsFullSize(ByteView data) {
    Reader r(data);
    FsFullSize s;
    s.totalUnits = r.u64();
    s.callerAvailableUnits = r.u64();
    s.actualAvailableUnits = r.u64();
    s.sectorsPerUnit = r.u32();
    s.bytesPerSector = r.u32();
    if (!r.ok()) return malformed("truncated FileFsFullSizeInformation");
    return s;
}

Expected<FsAttribute> decodeFsAttribute(ByteView data) {
    Reader r(data);
    FsAttribute a;
    a.attributes = r.u32();
    a.maxComponentLength = r.u32();
    std::uint32_t nameLength = r.u32();
    if (!r.ok()) return malformed("truncated FileFsAttributeInformation");
    if (nameLength > kMaxNameBytes) return malformed("file system name too long");
    ByteView name = r.bytes(nameLength);
    if (!r.ok()) return malformed("file system name outside the reply");
    auto text = utf16leToUtf8(name);
    if (!text) return malformed("file system name is not UTF-16");
    a.fileSystemName = std::move(*text);
    return a;
}

Expected<FsVolume> decodeFsVolume(ByteView data) {
    Reader r(data);
    FsVolume v;
    v.creationTime = r.u64();
    v.serialNumber = r.u32();
    std::uint32_t labelLength = r.u32();
    r.skip(2);  // supports objects, reserved
    if (!r.ok()) return malformed("truncated FileFsVolumeInformation");
    if (labelLength > kMaxNameBytes) return malformed("volume label too long");
    ByteView label = r.bytes(labelLength);
    if (!r.ok()) return malformed("volume label outside the reply");
    auto text = utf16leToUtf8(label);
    if (!text) return malformed("volume label is not UTF-16");
    v.label = std::move(*text);
    return v;
}

Expected<DriveBytes> driveBytes(const FsFullSize& s) {
    std::uint64_t unit = 0;
    DriveBytes b;
    if (!mul(s.sectorsPerUnit, s.bytesPerSector, unit) || !mul(s.totalUnits, unit, b.total) ||
        !mul(s.actualAvailableUnits, unit, b.free)) {
        return malformed("drive size does not fit 64 bits");
    }
    // Shown as a percentage and a used size: neither may go past the drive.
    if (b.free > b.total) return malformed("more free space than the drive holds");
    return b;
}

}  // namespace tarnwick::smb
