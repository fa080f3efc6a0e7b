#pragma once
// CREATE and CLOSE of the share root: request encoders and pure reply decoders.

#include <cstdint>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

struct FileId {
    std::uint64_t persistent = 0;
    std::uint64_t volatileId = 0;
    // The id a related compound request uses for "the file the CREATE opened".
    [[nodiscard]] static FileId related() { return FileId{~0ull, ~0ull}; }
};

// Opens the share root for FILE_READ_ATTRIBUTES only, as a directory.
void encodeCreateRootRequest(Writer& w);

struct CreateResponse {
    FileId fileId;
    std::uint32_t fileAttributes = 0;
};

[[nodiscard]] Expected<CreateResponse> decodeCreateResponse(ByteView message);

void encodeCloseRequest(Writer& w, FileId id);
[[nodiscard]] Status decodeCloseResponse(ByteView message);

}  // namespace tarnwick::smb
