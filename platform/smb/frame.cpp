/*
 * Handles the bytes around SMB2 messages: the length prefix in front of a frame, its kind, and the
 * chain of messages inside it. decodeFramePrefix bounds the announced length, frameKind looks at
 * the leading bytes, and splitCompound follows NextCommand from header to header. The views it
 * returns borrow from the frame, which must outlive them.
 */
#include "platform/smb/frame.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

namespace {
// A probe's compound has five replies; a longer chain is not ours.
constexpr std::size_t kMaxChain = 16;
}  // namespace

// Big-endian: 300 is 0x12C and gives 00 00 01 2C. The length must fit in 24 bits, as higher bits
// are dropped.
Bytes framePrefix(std::size_t length) {
    return Bytes{0, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
}

Expected<std::size_t> decodeFramePrefix(ByteView prefix) {
    if (prefix.size() != kFramePrefixSize) return malformed("short frame prefix");
    const std::uint8_t* p = prefix.data();
    if (p[0] != 0) return malformed("not an SMB frame");
    std::size_t length =
        (static_cast<std::size_t>(p[1]) << 16) | (static_cast<std::size_t>(p[2]) << 8) | p[3];
    if (length == 0) return malformed("empty frame");
    if (length > kMaxFrameSize) return malformed("reply too large");
    return length;
}

FrameKind frameKind(ByteView frame) {
    if (frame.size() < 4) return FrameKind::Other;
    const std::uint8_t* p = frame.data();
    if (p[1] != 'S' || p[2] != 'M' || p[3] != 'B') return FrameKind::Other;
    switch (p[0]) {
        case 0xFE:
            return FrameKind::Plain;
        case 0xFD:
            return FrameKind::Transform;
        case 0xFF:
            return FrameKind::Smb1;
        default:
            return FrameKind::Other;
    }
}

Expected<std::vector<ByteView>> splitCompound(ByteView frame) {
    std::vector<ByteView> out;
    std::size_t offset = 0;
    for (;;) {
        ByteView rest = frame.from(offset);
        auto header = decodeHeader(rest);
        if (!header.ok()) return header.error();
        const std::uint32_t next = header.value().nextCommand;
        if (next == 0) {
            out.push_back(rest);
            return out;
        }
        // The minimum of one header guarantees that offset advances, and the strict upper bound
        // leaves bytes for the next header to be decoded from.
        if (next % 8 != 0 || next < kHeaderSize || next >= rest.size()) {
            return malformed("bad NextCommand in a compound reply");
        }
        ByteView message;
        if (!rest.slice(0, next, message)) return malformed("compound reply cut short");
        out.push_back(message);
        // Sixteen messages pass; a sixteenth that still points onward fails.
        if (out.size() >= kMaxChain) return malformed("compound reply too long");
        offset += next;
    }
}

}  // namespace tarnwick::smb
