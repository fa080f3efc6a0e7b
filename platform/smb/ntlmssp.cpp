#include "platform/smb/ntlmssp.h"

#include <cstring>

#include "platform/smb/utf16.h"

namespace tarnwick::smb {

namespace {

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kRequestTarget = 0x00000004;
constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kNegotiateAnonymous = 0x00000800;
constexpr std::uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr std::uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kNegotiate128 = 0x20000000;
constexpr std::uint32_t kNegotiate56 = 0x80000000;

constexpr std::uint32_t kAnonymousFlags =
    kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | kNegotiateAnonymous |
    kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity | kNegotiate128 | kNegotiate56;

constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr std::uint32_t kNegotiateVersion = 0x02000000;
constexpr std::size_t kChallengeHeader = 48;  // up to the payload, without the version

// A (length, max length, offset) field: empty, or inside the message's payload
// (never over its fixed part).
bool field(Reader& r, ByteView message, std::size_t payloadStart, ByteView& out) {
    std::uint16_t length = r.u16();
    r.skip(2);
    std::uint32_t offset = r.u32();
    out = ByteView();
    if (!r.ok()) return false;
    if (length == 0) return true;
    return offset >= payloadStart && message.slice(offset, length, out);
}

// The AV pairs of TargetInfo (MS-NLMP 2.2.2.1): each inside the field, the
// names UTF-16, the fixed-size ones of their size, none twice, and MsvAvEOL
// last.
Status checkTargetInfo(ByteView info) {
    constexpr std::uint16_t kEol = 0, kLastNamed = 5, kFlags = 6, kTimestamp = 7, kSingleHost = 8,
                            kTargetName = 9, kChannelBindings = 10;
    Reader r(info);
    std::uint32_t seen = 0;
    while (r.remaining() > 0) {
        const std::uint16_t id = r.u16();
        const std::uint16_t length = r.u16();
        ByteView value = r.bytes(length);
        if (!r.ok()) return malformed("NTLMSSP target info cut short");
        if (id == kEol) {
            if (length != 0 || r.remaining() != 0)
                return malformed("NTLMSSP target info goes on after its end");
            return {};
        }
        if (id <= kChannelBindings) {
            if (seen & (1u << id)) return malformed("NTLMSSP target info names a field twice");
            seen |= 1u << id;
        }
        bool sane = true;
        // The library converts names strictly and refuses an unpaired surrogate.
        if (id <= kLastNamed || id == kTargetName) sane = isStrictUtf16le(value);
        if (id == kFlags) sane = value.size() == 4;
        if (id == kTimestamp) sane = value.size() == 8;
        if (id == kSingleHost) sane = value.size() >= 8;
        if (id == kChannelBindings) sane = value.size() == 16;
        if (!sane) return malformed("NTLMSSP target info with a bad field");
    }
    return malformed("NTLMSSP target info without its end");
}

void emptyField(Writer& w, std::uint32_t offset, std::uint16_t length = 0) {
    w.u16(length);
    w.u16(length);
    w.u32(offset);
}

class AnonymousAuthenticator final : public Authenticator {
  public:
    LogonKind kind() const override { return LogonKind::Anonymous; }
    Expected<Bytes> start() override { return encodeAnonymousNegotiate(); }
    Expected<Bytes> step(ByteView serverToken) override {
        if (stepped_) return malformed("a second NTLMSSP challenge");
        stepped_ = true;
        auto challenge = decodeNtlmChallenge(serverToken);
        if (!challenge.ok()) return challenge.error();
        return encodeAnonymousAuthenticate(challenge.value().flags);
    }
    Status finish(ByteView, bool) override {
        if (!stepped_) return malformed("logon accepted before the challenge");
        return {};
    }
    const crypto::SecretBytes& sessionKey() const override { return none_; }

  private:
    bool stepped_ = false;
    crypto::SecretBytes none_;
};

}  // namespace

Expected<NtlmChallenge> decodeNtlmChallenge(ByteView message) {
    Reader r(message);
    ByteView signature = r.bytes(8);
    std::uint32_t type = r.u32();
    if (!r.ok() || !signature.startsWith(ByteView(kSignature, 8)) || type != 2) {
        return malformed("not an NTLMSSP challenge");
    }
    if (message.size() < kChallengeHeader) return malformed("NTLMSSP challenge cut short");
    // The flags come after the first field, and say where the payload starts.
    const std::uint32_t flags = loadLe32(message.data() + 20);
    const std::size_t payload = kChallengeHeader + ((flags & kNegotiateVersion) ? 8 : 0);
    if (message.size() < payload) return malformed("NTLMSSP challenge cut short");
    NtlmChallenge c;
    ByteView targetName;
    bool nameOk = field(r, message, payload, targetName);
    c.flags = r.u32();
    ByteView challenge = r.bytes(8);
    r.skip(8);  // reserved
    ByteView targetInfo;
    bool infoOk = field(r, message, payload, targetInfo);
    if (!r.ok() || !nameOk || !infoOk) return malformed("NTLMSSP challenge cut short");
    // A security library that asked for the target writes through an empty one.
    if (targetName.empty()) return malformed("NTLMSSP challenge without a target name");
    if ((c.flags & kNegotiateUnicode) && !isStrictUtf16le(targetName))
        return malformed("NTLMSSP target name is not UTF-16");
    if ((c.flags & kNegotiateTargetInfo) && targetInfo.empty())
        return malformed("NTLMSSP challenge without its target info");
    if (!targetInfo.empty()) {
        Status st = checkTargetInfo(targetInfo);
        if (!st.ok()) return st.error();
    }
    std::memcpy(c.serverChallenge, challenge.data(), 8);
    return c;
}

Bytes encodeAnonymousNegotiate() {
    Writer w(32);
    w.bytes(ByteView(kSignature, 8));
    w.u32(1);
    w.u32(kAnonymousFlags);
    emptyField(w, 32);  // domain
    emptyField(w, 32);  // workstation
    return w.take();
}

Bytes encodeAnonymousAuthenticate(std::uint32_t serverFlags) {
    constexpr std::uint32_t kPayload = 64;
    // Keep only what both sides offered; anonymous never signs or seals.
    std::uint32_t flags = (serverFlags & kAnonymousFlags) | kNegotiateAnonymous;
    Writer w(kPayload + 1);
    w.bytes(ByteView(kSignature, 8));
    w.u32(3);
    emptyField(w, kPayload, 1);   // LM response: a single zero byte
    emptyField(w, kPayload + 1);  // NT response
    emptyField(w, kPayload + 1);  // domain
    emptyField(w, kPayload + 1);  // user
    emptyField(w, kPayload + 1);  // workstation
    emptyField(w, kPayload + 1);  // session key
    w.u32(flags);
    w.zeros(kPayload - w.size());
    w.u8(0);
    return w.take();
}

std::unique_ptr<Authenticator> makeAnonymousAuthenticator() {
    return std::make_unique<AnonymousAuthenticator>();
}

}  // namespace tarnwick::smb
