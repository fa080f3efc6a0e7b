#include "platform/smb/query_info.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

namespace {
constexpr std::uint8_t kInfoFilesystem = 0x02;
}

void encodeQueryFsInfoRequest(Writer& w, FileId id, FsInfoClass infoClass,
                              std::uint32_t maxOutput) {
    w.u16(41);
    w.u8(kInfoFilesystem);
    w.u8(static_cast<std::uint8_t>(infoClass));
    w.u32(maxOutput);
    w.u16(0);  // no input buffer
    w.u16(0);
    w.u32(0);
    w.u32(0);  // additional information
    w.u32(0);  // flags
    w.u64(id.persistent);
    w.u64(id.volatileId);
    w.u8(0);  // the variable part is never empty
}

Expected<ByteView> decodeQueryInfoResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    std::uint16_t offset = r.u16();
    std::uint32_t length = r.u32();
    if (!r.ok()) return malformed("truncated QUERY_INFO reply");
    if (structureSize != 9) return malformed("bad QUERY_INFO reply size");
    if (length == 0) return ByteView();
    ByteView out;
    if (offset < kHeaderSize + 8 || !message.slice(offset, length, out)) {
        return malformed("QUERY_INFO output outside the message");
    }
    return out;
}

}  // namespace tarnwick::smb
