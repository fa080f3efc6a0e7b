#pragma once
// The three file system information classes a probe reads, each with a pure
// decoder over the QUERY_INFO output buffer.

#include <cstdint>
#include <string>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

// FileFsFullSizeInformation (class 7).
struct FsFullSize {
    std::uint64_t totalUnits = 0;
    std::uint64_t callerAvailableUnits = 0;
    std::uint64_t actualAvailableUnits = 0;
    std::uint32_t sectorsPerUnit = 0;
    std::uint32_t bytesPerSector = 0;
};

// FileFsAttributeInformation (class 5).
struct FsAttribute {
    std::uint32_t attributes = 0;
    std::uint32_t maxComponentLength = 0;
    std::string fileSystemName;  // UTF-8
};

// FileFsVolumeInformation (class 1).
struct FsVolume {
    std::uint64_t creationTime = 0;
    std::uint32_t serialNumber = 0;
    std::string label;  // UTF-8
};

[[nodiscard]] Expected<FsFullSize> decodeFsFullSize(ByteView data);
[[nodiscard]] Expected<FsAttribute> decodeFsAttribute(ByteView data);
[[nodiscard]] Expected<FsVolume> decodeFsVolume(ByteView data);

// Total and free bytes: units x sectors per unit x bytes per sector, failing
// when the product does not fit 64 bits.
struct DriveBytes {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
[[nodiscard]] Expected<DriveBytes> driveBytes(const FsFullSize& s);

}  // namespace tarnwick::smb
