#include "platform/smb/session_setup.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

void encodeSessionSetupRequest(Writer& w, std::uint16_t securityMode, ByteView token) {
    w.u16(25);
    w.u8(0);  // flags: not a binding
    w.u8(static_cast<std::uint8_t>(securityMode));
    w.u32(0);  // capabilities: DFS is not used
    w.u32(0);  // channel
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 24));
    w.u16(static_cast<std::uint16_t>(token.size()));
    w.u64(0);  // previous session
    w.bytes(token);
    if (token.empty()) w.u8(0);
}

Expected<SessionSetupResponse> decodeSessionSetupResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    SessionSetupResponse resp;
    resp.sessionFlags = r.u16();
    std::uint16_t offset = r.u16();
    std::uint16_t length = r.u16();
    if (!r.ok()) return malformed("truncated SESSION_SETUP reply");
    if (structureSize != 9) return malformed("bad SESSION_SETUP reply size");
    if (length > 0) {
        ByteView token;
        if (offset < kHeaderSize + 8 || !message.slice(offset, length, token)) {
            return malformed("SESSION_SETUP security buffer outside the message");
        }
        resp.token = token.copy();
    }
    return resp;
}

void encodeEmptyRequest(Writer& w) {
    w.u16(4);
    w.u16(0);
}

Status decodeEmptyResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    r.skip(2);
    if (!r.ok() || structureSize != 4) return malformed("bad empty reply");
    return {};
}

Status decodeErrorResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    r.skip(2);
    std::uint32_t byteCount = r.u32();
    if (!r.ok() || structureSize != 9) return malformed("bad ERROR reply");
    if (byteCount > r.remaining()) return malformed("ERROR reply data outside the message");
    return {};
}

}  // namespace tarnwick::smb
