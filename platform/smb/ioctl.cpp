#include "platform/smb/ioctl.h"

#include "platform/smb/smb2_header.h"

namespace tarnwick::smb {

namespace {
constexpr std::uint32_t kIsFsctl = 0x00000001;
constexpr std::uint32_t kResponseSize = 24;
}  // namespace

void encodeValidateNegotiateRequest(Writer& w, const ValidateNegotiateInfo& offer) {
    Writer in;
    in.u32(offer.capabilities);
    for (std::uint8_t b : offer.guid) in.u8(b);
    in.u16(offer.securityMode);
    in.u16(static_cast<std::uint16_t>(offer.dialects.size()));
    for (Dialect d : offer.dialects) in.u16(static_cast<std::uint16_t>(d));

    w.u16(57);
    w.u16(0);
    w.u32(kFsctlValidateNegotiateInfo);
    w.u64(~0ull);  // no file
    w.u64(~0ull);
    w.u32(static_cast<std::uint32_t>(kHeaderSize + 56));  // input right after the fixed part
    w.u32(static_cast<std::uint32_t>(in.size()));
    w.u32(0);  // max input response
    w.u32(0);  // output offset
    w.u32(0);
    w.u32(kResponseSize);
    w.u32(kIsFsctl);
    w.u32(0);
    w.bytes(in.data());
}

Expected<ValidateNegotiateInfo> decodeValidateNegotiateResponse(ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize);
    std::uint16_t structureSize = r.u16();
    r.skip(2);
    std::uint32_t code = r.u32();
    r.skip(16);  // file id
    r.skip(8);   // input offset and count
    std::uint32_t outputOffset = r.u32();
    std::uint32_t outputCount = r.u32();
    if (!r.ok()) return malformed("truncated IOCTL reply");
    if (structureSize != 49) return malformed("bad IOCTL reply size");
    if (code != kFsctlValidateNegotiateInfo) return malformed("IOCTL reply for another control");
    if (outputCount != kResponseSize) return malformed("bad VALIDATE_NEGOTIATE_INFO size");
    ByteView out;
    if (outputOffset < kHeaderSize + 48 || !message.slice(outputOffset, outputCount, out)) {
        return malformed("IOCTL output outside the message");
    }
    Reader o(out);
    ValidateNegotiateInfo info;
    info.capabilities = o.u32();
    for (std::uint8_t& b : info.guid) b = o.u8();
    info.securityMode = o.u16();
    info.dialects.push_back(static_cast<Dialect>(o.u16()));
    if (!o.ok()) return malformed("truncated VALIDATE_NEGOTIATE_INFO");
    return info;
}

}  // namespace tarnwick::smb
