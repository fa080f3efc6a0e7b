#include "platform/smb/smb2_header.h"

#include <algorithm>

namespace tarnwick::smb {

namespace {
constexpr std::uint8_t kProtocolId[4] = {0xFE, 'S', 'M', 'B'};
}

const char* commandName(Command c) {
    switch (c) {
        case Command::Negotiate:
            return "NEGOTIATE";
        case Command::SessionSetup:
            return "SESSION_SETUP";
        case Command::Logoff:
            return "LOGOFF";
        case Command::TreeConnect:
            return "TREE_CONNECT";
        case Command::TreeDisconnect:
            return "TREE_DISCONNECT";
        case Command::Create:
            return "CREATE";
        case Command::Close:
            return "CLOSE";
        case Command::QueryInfo:
            return "QUERY_INFO";
        case Command::Ioctl:
            return "IOCTL";
    }
    return "command";
}

void encodeHeader(Writer& w, const Header& h) {
    w.bytes(ByteView(kProtocolId, 4));
    w.u16(kHeaderSize);
    w.u16(h.creditCharge);
    w.u32(h.status);
    w.u16(static_cast<std::uint16_t>(h.command));
    w.u16(h.credits);
    w.u32(h.flags);
    w.u32(h.nextCommand);
    w.u64(h.messageId);
    if (h.flags & hdrflags::kAsync) {
        w.u64(h.asyncId);
    } else {
        w.u32(0);  // reserved (process id)
        w.u32(h.treeId);
    }
    w.u64(h.sessionId);
    w.zeros(kSignatureSize);
}

Expected<Header> decodeHeader(ByteView message) {
    Reader r(message);
    ByteView id = r.bytes(4);
    std::uint16_t structureSize = r.u16();
    Header h;
    h.creditCharge = r.u16();
    h.status = r.u32();
    h.command = static_cast<Command>(r.u16());
    h.credits = r.u16();
    h.flags = r.u32();
    h.nextCommand = r.u32();
    h.messageId = r.u64();
    std::uint64_t word = r.u64();
    h.sessionId = r.u64();
    ByteView sig = r.bytes(kSignatureSize);
    if (!r.ok()) return malformed("message shorter than an SMB2 header");
    if (!id.startsWith(ByteView(kProtocolId, 4))) return malformed("not an SMB2 message");
    if (structureSize != kHeaderSize) return malformed("bad SMB2 header size");
    if (h.flags & hdrflags::kAsync) {
        h.asyncId = word;
    } else {
        h.treeId = static_cast<std::uint32_t>(word >> 32);
    }
    std::copy(sig.begin(), sig.end(), h.signature.begin());
    return h;
}

}  // namespace tarnwick::smb
