#pragma once
// QUERY_INFO for file system information of an open handle.

#include <cstdint>

#include "platform/smb/bytes.h"
#include "platform/smb/create_close.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

enum class FsInfoClass : std::uint8_t {
    Volume = 1,     // FileFsVolumeInformation
    Attribute = 5,  // FileFsAttributeInformation
    FullSize = 7,   // FileFsFullSizeInformation
};

// Appends a QUERY_INFO (SMB2_0_INFO_FILESYSTEM) body asking for at most
// maxOutput bytes of the class.
void encodeQueryFsInfoRequest(Writer& w, FileId id, FsInfoClass infoClass, std::uint32_t maxOutput);

// The output buffer of a QUERY_INFO reply, bounded by the message; the view
// points into message.
[[nodiscard]] Expected<ByteView> decodeQueryInfoResponse(ByteView message);

}  // namespace tarnwick::smb
