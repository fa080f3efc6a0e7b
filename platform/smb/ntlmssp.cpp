#include "platform/smb/ntlmssp.h"

#include <cstring>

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

// A (length, max length, offset) field; checks that it lies inside message.
bool field(Reader& r, ByteView message) {
    std::uint16_t length = r.u16();
    r.skip(2);
    std::uint32_t offset = r.u32();
    ByteView unused;
    return r.ok() && (length == 0 || message.slice(offset, length, unused));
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
    NtlmChallenge c;
    bool targetName = field(r, message);
    c.flags = r.u32();
    ByteView challenge = r.bytes(8);
    r.skip(8);  // reserved
    bool targetInfo = field(r, message);
    if (!r.ok() || !targetName || !targetInfo) return malformed("NTLMSSP challenge cut short");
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
