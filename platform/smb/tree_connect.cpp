#include "platform/smb/tree_connect.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

void encodeTreeConnectRequest(Writer& w, ByteView pathUtf16) {
    w.u16(9);
    w.u16(0);
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 8));
    w.u16(static_cast<std::uint16_t>(pathUtf16.size()));
    w.bytes(pathUtf16);
}

Expected<TreeConnectResponse> decodeTreeConnectResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    TreeConnectResponse resp;
    std::uint8_t type = r.u8();
    r.skip(1);
    resp.shareFlags = r.u32();
    resp.capabilities = r.u32();
    resp.maximalAccess = r.u32();
    if (!r.ok()) return malformed("truncated TREE_CONNECT reply");
    if (structureSize != 16) return malformed("bad TREE_CONNECT reply size");
    if (type < 1 || type > 3) return malformed("unknown share type");
    resp.shareType = static_cast<ShareType>(type);
    return resp;
}

}  // namespace tarnwick::smb
