#include "tests/smb/fake_server.h"

#include "platform/smb/crypto/signing.h"
#include "platform/smb/crypto/transform.h"
#include "platform/smb/frame.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/utf16.h"

namespace tarnwick::smb::testing {

namespace {

crypto::Dialect cd(Dialect d) { return static_cast<crypto::Dialect>(d); }

Bytes utf16(const std::string& s) { return utf8ToUtf16le(s).value_or(Bytes()); }

class FakeAuthenticator final : public Authenticator {
  public:
    FakeAuthenticator(LogonKind kind, std::string secret, bool canStart, bool unproven)
        : kind_(kind), secret_(std::move(secret)), canStart_(canStart), unproven_(unproven) {
        if (kind == LogonKind::Kerberos || kind == LogonKind::Ntlm) {
            key_ = crypto::SecretBytes(fixedSessionKey());
        }
    }
    LogonKind kind() const override { return kind_; }
    Expected<Bytes> start() override {
        if (!canStart_) return fail(FailureKind::Auth, "no ticket");
        std::string t = std::string("tok1:") + logonName(kind_);
        return Bytes(t.begin(), t.end());
    }
    Expected<Bytes> step(ByteView) override {
        std::string t = "tok2:" + secret_;
        return Bytes(t.begin(), t.end());
    }
    Status finish(ByteView, bool) override {
        if (unproven_) return fail(FailureKind::Auth, "server token does not verify");
        return {};
    }
    const crypto::SecretBytes& sessionKey() const override { return key_; }

  private:
    LogonKind kind_;
    std::string secret_;
    bool canStart_;
    bool unproven_;
    crypto::SecretBytes key_;
};

std::string tokenText(const Header& h, ByteView message) {
    Reader r(message);
    r.seek(kHeaderSize + 12);
    std::uint16_t offset = r.u16();
    std::uint16_t length = r.u16();
    ByteView token;
    (void)h;
    if (!r.ok() || !message.slice(offset, length, token)) return std::string();
    return std::string(token.begin(), token.end());
}

}  // namespace

Bytes fixedSessionKey() {
    return Bytes{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
}

std::unique_ptr<Authenticator> makeFakeAuthenticator(LogonKind kind,
                                                     const drivequery::Credentials* credentials,
                                                     bool withTicket, bool unproven) {
    std::string secret = credentials ? std::string(credentials->password.reveal()) : std::string();
    return std::make_unique<FakeAuthenticator>(kind, secret,
                                               kind != LogonKind::Kerberos || withTicket, unproven);
}

Bytes negotiateReplyBody(Dialect dialect, std::uint16_t securityMode, Cipher cipher) {
    Writer w;
    w.zeros(kHeaderSize);  // offsets count from the header
    const bool v311 = dialect == Dialect::Smb311;
    w.u16(65);
    w.u16(securityMode);
    w.u16(static_cast<std::uint16_t>(dialect));
    w.u16(v311 ? (cipher == Cipher::None ? 1 : 2) : 0);
    for (int i = 0; i < 16; ++i) w.u8(static_cast<std::uint8_t>(0xA0 + i));
    w.u32(caps::kLargeMtu | caps::kEncryption);
    w.u32(65536);
    w.u32(65536);
    w.u32(65536);
    w.u64(0);
    w.u64(0);
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 64));
    w.u16(0);
    const std::size_t contextOffset = w.size();
    w.u32(0);
    if (v311) {
        w.align(8);
        w.patchU32(contextOffset, static_cast<std::uint32_t>(w.size()));
        w.u16(1);
        w.u16(38);
        w.u32(0);
        w.u16(1);
        w.u16(32);
        w.u16(1);
        w.zeros(32);
        if (cipher != Cipher::None) {
            w.align(8);
            w.u16(2);
            w.u16(4);
            w.u32(0);
            w.u16(1);
            w.u16(static_cast<std::uint16_t>(cipher));
        }
    }
    Bytes all = w.take();
    return Bytes(all.begin() + kHeaderSize, all.end());
}

Bytes sessionSetupReplyBody(std::uint16_t flags, ByteView token) {
    Writer w;
    w.u16(9);
    w.u16(flags);
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 8));
    w.u16(static_cast<std::uint16_t>(token.size()));
    w.bytes(token);
    return w.take();
}

Bytes treeConnectReplyBody(std::uint8_t shareType, std::uint32_t shareFlags) {
    Writer w;
    w.u16(16);
    w.u8(shareType);
    w.u8(0);
    w.u32(shareFlags);
    w.u32(0);
    w.u32(0x001F01FF);
    return w.take();
}

Bytes createReplyBody() {
    Writer w;
    w.u16(89);
    w.u8(0);
    w.u8(0);
    w.u32(1);  // opened
    w.zeros(4 * 8 + 2 * 8);
    w.u32(0x10);  // directory
    w.u32(0);
    w.u64(0x1111);
    w.u64(0x2222);
    w.u32(0);
    w.u32(0);
    return w.take();
}

Bytes queryInfoReplyBody(ByteView data) {
    Writer w;
    w.u16(9);
    w.u16(static_cast<std::uint16_t>(kHeaderSize + 8));
    w.u32(static_cast<std::uint32_t>(data.size()));
    w.bytes(data);
    return w.take();
}

Bytes closeReplyBody() {
    Writer w;
    w.u16(60);
    w.u16(0);
    w.zeros(56);
    return w.take();
}

Bytes emptyReplyBody() {
    Writer w;
    w.u16(4);
    w.u16(0);
    return w.take();
}

Bytes validateNegotiateReplyBody(Dialect dialect) {
    Writer w;
    w.u16(49);
    w.u16(0);
    w.u32(0x00140204);
    w.u64(~0ull);
    w.u64(~0ull);
    w.u32(0);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(kHeaderSize + 48));
    w.u32(24);
    w.u32(0);
    w.u32(0);
    // As the NEGOTIATE reply said.
    w.u32(caps::kLargeMtu | caps::kEncryption);
    for (int i = 0; i < 16; ++i) w.u8(static_cast<std::uint8_t>(0xA0 + i));
    w.u16(secmode::kSigningEnabled);
    w.u16(static_cast<std::uint16_t>(dialect));
    return w.take();
}

Bytes errorReplyBody() {
    Writer w;
    w.u16(9);
    w.u8(0);
    w.u8(0);
    w.u32(0);
    w.u8(0);
    return w.take();
}

Bytes fsFullSize(std::uint64_t total, std::uint64_t free, std::uint32_t spu, std::uint32_t bps) {
    Writer w;
    w.u64(total);
    w.u64(free);
    w.u64(free);
    w.u32(spu);
    w.u32(bps);
    return w.take();
}

Bytes fsAttribute(const std::string& name) {
    Bytes n = utf16(name);
    Writer w;
    w.u32(0x0003002F);
    w.u32(255);
    w.u32(static_cast<std::uint32_t>(n.size()));
    w.bytes(n);
    return w.take();
}

Bytes fsVolume(const std::string& label) {
    Bytes n = utf16(label);
    Writer w;
    w.u64(0x01D0000000000000ull);
    w.u32(0xC0FFEE);
    w.u32(static_cast<std::uint32_t>(n.size()));
    w.u8(0);
    w.u8(0);
    w.bytes(n);
    return w.take();
}

Bytes replyMessage(Command command, std::uint32_t status, std::uint64_t messageId,
                   std::uint64_t sessionId, std::uint32_t treeId, ByteView body) {
    Header h;
    h.command = command;
    h.status = status;
    h.credits = 32;
    h.flags = hdrflags::kServerToRedir;
    h.messageId = messageId;
    h.sessionId = sessionId;
    h.treeId = treeId;
    Writer w;
    encodeHeader(w, h);
    w.bytes(body);
    return w.take();
}

FakeServer::FakeServer(FakeServerConfig config) : config_(std::move(config)) {}

Bytes FakeServer::onBytes(ByteView sent) {
    pending_.insert(pending_.end(), sent.begin(), sent.end());
    Bytes out;
    while (pending_.size() >= kFramePrefixSize) {
        auto length = decodeFramePrefix(ByteView(pending_.data(), kFramePrefixSize));
        if (!length.ok()) {
            pending_.clear();
            break;
        }
        if (pending_.size() < kFramePrefixSize + length.value()) break;
        Bytes frame(
            pending_.begin() + kFramePrefixSize,
            pending_.begin() + static_cast<std::ptrdiff_t>(kFramePrefixSize + length.value()));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                kFramePrefixSize + length.value()));
        Bytes reply = handleFrame(frame);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

Bytes FakeServer::handleFrame(ByteView frame) {
    Bytes plain;
    bool encrypted = false;
    if (frameKind(frame) == FrameKind::Transform) {
        auto opened = crypto::decrypt(
            static_cast<crypto::Cipher>(config_.dialect == Dialect::Smb311 ? config_.cipher
                                                                           : Cipher::Aes128Ccm),
            keys_.encryptionKey.view(), frame);
        if (!opened.ok()) return Bytes();
        plain = opened.value().message;
        encrypted = true;
    } else {
        plain = frame.copy();
    }
    auto messages = splitCompound(plain);
    if (!messages.ok()) return Bytes();
    std::vector<Out> replies;
    Command first = Command::Negotiate;
    for (std::size_t i = 0; i < messages.value().size(); ++i) {
        ByteView m = messages.value()[i];
        auto h = decodeHeader(m);
        if (!h.ok()) return Bytes();
        if (i == 0) first = h.value().command;
        lastRequest_ = m.copy();
        // The last message of a chain is signed without padding.
        if (i + 1 == messages.value().size()) lastRequest_.resize(m.size());
        // A related request works on the tree of the one before, and its reply names it.
        Header request = h.value();
        if ((request.flags & hdrflags::kRelated) != 0 && !replies.empty())
            request.treeId = replies.back().header.treeId;
        replies.push_back(answer(request, m));
    }
    Bytes sealed = seal(std::move(replies), encrypted);
    if (mutate) sealed = mutate(first, std::move(sealed));
    return sealed;
}

FakeServer::Out FakeServer::answer(const Header& h, ByteView message) {
    Out o;
    o.header.command = h.command;
    o.header.credits = 32;
    o.header.flags = hdrflags::kServerToRedir;
    o.header.messageId = h.messageId;
    o.header.sessionId = h.command == Command::Negotiate ? 0 : sessionId_;
    o.header.treeId = h.treeId;
    const bool v311 = config_.dialect == Dialect::Smb311;
    switch (h.command) {
        case Command::Negotiate: {
            o.body = negotiateReplyBody(config_.dialect, secmode::kSigningEnabled,
                                        v311 ? config_.cipher : Cipher::None);
            preauth_ = crypto::PreauthHash();
            if (v311) {
                (void)preauth_.update(message);
                Bytes reply = replyMessage(Command::Negotiate, 0, h.messageId, 0, 0, o.body);
                (void)preauth_.update(reply);
            }
            break;
        }
        case Command::SessionSetup: {
            if (h.sessionId == 0) {
                leg_ = 0;
                sessionPreauth_ = preauth_;
                keyed_ = false;
                ++sessionId_;
                o.header.sessionId = sessionId_;
            }
            if (v311) (void)sessionPreauth_.update(message);
            const std::string token = tokenText(h, message);
            if (leg_++ == 0) {
                pendingKind_ = token.rfind("tok1:", 0) == 0 ? token.substr(5) : token;
                o.header.status = ntstatus::kMoreProcessingRequired;
                Bytes challenge = {'c', 'h', 'a', 'l'};
                o.body = sessionSetupReplyBody(0, challenge);
                if (v311) {
                    (void)sessionPreauth_.update(replyMessage(Command::SessionSetup,
                                                              o.header.status, h.messageId,
                                                              sessionId_, 0, o.body));
                }
                break;
            }
            ++logons_;
            logonKinds_.push_back(pendingKind_);
            const bool guest = pendingKind_ == "guest" || pendingKind_ == "anonymous";
            std::uint32_t status = config_.logonStatus;
            if (status == 0) {
                if (guest && !config_.allowGuest) status = ntstatus::kLogonFailure;
                if (pendingKind_ == "ntlm" && token != "tok2:" + config_.password) {
                    status = ntstatus::kLogonFailure;
                }
                if (pendingKind_ == "kerberos" && !config_.acceptKerberos) {
                    status = ntstatus::kLogonFailure;
                }
            }
            o.header.status = status;
            if (status != 0) {
                o.body = errorReplyBody();
                break;
            }
            guestSession_ = guest;
            const std::uint16_t flags =
                guest ? sessionflags::kIsGuest
                      : static_cast<std::uint16_t>(config_.sessionFlags & ~sessionflags::kIsGuest);
            o.body = sessionSetupReplyBody(flags, Bytes{'d', 'o', 'n', 'e'});
            if (!guest) {
                auto keys = crypto::deriveSessionKeys(cd(config_.dialect), fixedSessionKey(),
                                                      v311 ? sessionPreauth_.view() : ByteView());
                if (keys.ok()) {
                    keys_ = std::move(keys).value();
                    keyed_ = true;
                }
            }
            break;
        }
        case Command::TreeConnect: {
            ++treeConnects_;
            Reader r(message);
            r.seek(kHeaderSize + 4);
            std::uint16_t offset = r.u16();
            std::uint16_t length = r.u16();
            ByteView path;
            std::string share;
            if (message.slice(offset, length, path)) {
                std::string p = utf16leToUtf8(path).value_or("");
                share = p.substr(p.rfind('\\') + 1);
            }
            auto st = config_.treeStatus.find(share);
            if (st != config_.treeStatus.end() ||
                (guestSession_ && config_.guestDenied.count(share) != 0)) {
                o.header.status =
                    st != config_.treeStatus.end() ? st->second : ntstatus::kAccessDenied;
                o.body = errorReplyBody();
                break;
            }
            o.header.treeId = nextTree_++;
            trees_[o.header.treeId] = share;
            o.body = treeConnectReplyBody(share == "IPC$" ? 2 : 1, config_.shareFlags);
            break;
        }
        case Command::Create:
            o.body = createReplyBody();
            break;
        case Command::QueryInfo: {
            Reader r(message);
            r.seek(kHeaderSize + 3);
            std::uint8_t infoClass = r.u8();
            Bytes data;
            if (infoClass == 7) {
                data = fsFullSize(config_.totalUnits, config_.freeUnits, config_.sectorsPerUnit,
                                  config_.bytesPerSector);
            } else if (infoClass == 5) {
                data = fsAttribute(config_.fileSystem);
            } else {
                data = fsVolume(config_.label);
            }
            o.body = queryInfoReplyBody(data);
            break;
        }
        case Command::Close:
            o.body = closeReplyBody();
            break;
        case Command::TreeDisconnect:
            trees_.erase(h.treeId);
            o.body = emptyReplyBody();
            break;
        case Command::Logoff:
            loggedOff_ = true;
            o.body = emptyReplyBody();
            break;
        case Command::Ioctl:
            ++validations_;
            if (config_.validateStatus != 0) {
                o.header.status = config_.validateStatus;
                o.body = errorReplyBody();
                break;
            }
            o.body = validateNegotiateReplyBody(config_.validatedDialect == Dialect::Smb202
                                                    ? config_.dialect
                                                    : config_.validatedDialect);
            break;
    }
    return o;
}

Bytes FakeServer::seal(std::vector<Out> replies, bool encrypt) {
    Bytes chain;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        Out& o = replies[i];
        Writer w;
        encodeHeader(w, o.header);
        w.bytes(o.body);
        Bytes msg = w.take();
        if (i + 1 < replies.size()) {
            msg.resize((msg.size() + 7) & ~static_cast<std::size_t>(7), 0);
            Writer next;
            next.u32(static_cast<std::uint32_t>(msg.size()));
            std::copy(next.data().begin(), next.data().end(), msg.begin() + 20);
        }
        const bool sign = keyed_ && config_.signReplies && !encrypt &&
                          o.header.command != Command::Negotiate &&
                          (o.header.command != Command::SessionSetup || o.header.status == 0);
        if (sign) {
            (void)crypto::sign(cd(config_.dialect), keys_.signingKey.view(),
                               crypto::MutableByteView(msg.data(), msg.size()));
        }
        chain.insert(chain.end(), msg.begin(), msg.end());
    }
    if (encrypt) {
        auto sealed = crypto::encrypt(
            static_cast<crypto::Cipher>(config_.dialect == Dialect::Smb311 ? config_.cipher
                                                                           : Cipher::Aes128Ccm),
            keys_.decryptionKey.view(), sessionId_, chain);
        if (!sealed.ok()) return Bytes();
        chain = std::move(sealed).value();
    }
    Bytes out = framePrefix(chain.size());
    out.insert(out.end(), chain.begin(), chain.end());
    return out;
}

}  // namespace tarnwick::smb::testing
