#include "platform/smb/create_close.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

namespace {
constexpr std::uint32_t kImpersonation = 2;
constexpr std::uint32_t kFileReadAttributes = 0x00000080;
constexpr std::uint32_t kShareReadWriteDelete = 0x00000007;
constexpr std::uint32_t kFileOpen = 1;
constexpr std::uint32_t kFileDirectoryFile = 0x00000001;
}  // namespace

void encodeCreateRootRequest(Writer& w) {
    w.u16(57);
    w.u8(0);  // security flags
    w.u8(0);  // no oplock
    w.u32(kImpersonation);
    w.u64(0);  // create flags
    w.u64(0);  // reserved
    w.u32(kFileReadAttributes);
    w.u32(0);  // file attributes
    w.u32(kShareReadWriteDelete);
    w.u32(kFileOpen);
    w.u32(kFileDirectoryFile);
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 56));  // name offset
    w.u16(0);                                             // empty name: the share root
    w.u32(0);                                             // no create contexts
    w.u32(0);
    w.u8(0);  // the variable part is never empty
}

Expected<CreateResponse> decodeCreateResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    r.skip(2 + 4 + 4 * 8 + 2 * 8);  // oplock, flags, action, times, sizes
    CreateResponse resp;
    resp.fileAttributes = r.u32();
    r.skip(4);
    resp.fileId.persistent = r.u64();
    resp.fileId.volatileId = r.u64();
    std::uint32_t contextsOffset = r.u32();
    std::uint32_t contextsLength = r.u32();
    if (!r.ok()) return malformed("truncated CREATE reply");
    if (structureSize != 89) return malformed("bad CREATE reply size");
    ByteView contexts;
    if (contextsLength > 0 && !message.slice(contextsOffset, contextsLength, contexts)) {
        return malformed("CREATE contexts outside the message");
    }
    return resp;
}

void encodeCloseRequest(Writer& w, FileId id) {
    w.u16(24);
    w.u16(0);  // no attributes wanted back
    w.u32(0);
    w.u64(id.persistent);
    w.u64(id.volatileId);
}

Status decodeCloseResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    r.skip(58);
    if (!r.ok()) return malformed("truncated CLOSE reply");
    if (structureSize != 60) return malformed("bad CLOSE reply size");
    return {};
}

}  // namespace tarnwick::smb
