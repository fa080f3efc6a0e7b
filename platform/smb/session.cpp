#include "platform/smb/session.h"

#include <openssl/rand.h>

#include <algorithm>

#include "platform/smb/create_close.h"
#include "platform/smb/crypto/signing.h"
#include "platform/smb/crypto/transform.h"
#include "platform/smb/frame.h"
#include "platform/smb/ioctl.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/query_info.h"
#include "platform/smb/session_setup.h"
#include "platform/smb/tree_connect.h"
#include "platform/smb/utf16.h"

namespace tarnwick::smb {

namespace {

constexpr std::uint16_t kCreditsAsked = 64;
constexpr std::uint32_t kMaxCredits = 8192;
constexpr int kMaxLogonLegs = 8;
constexpr unsigned kMaxInterims = 8;
constexpr std::uint16_t kOplockBreak = 0x0012;
constexpr std::uint32_t kQueryOutput = 1024;

crypto::Cipher cryptoCipher(Cipher c) { return static_cast<crypto::Cipher>(c); }

Failure cryptoFailure(const char* what, crypto::Error e) {
    return fail(FailureKind::Malformed, std::string(what) + ": " + crypto::errorName(e));
}

}  // namespace

Session::Session(Transport& transport, SessionOptions options)
    : transport_(transport), options_(std::move(options)) {}

Deadline Session::replyDeadline() const {
    const Deadline now = Clock::now();
    if (options_.until - now < options_.replyTimeout) return options_.until;
    return now + options_.replyTimeout;
}

Status Session::poisoned(Failure f) {
    broken_ = f;
    return f;
}

Bytes Session::buildMessage(const Request& r, std::uint64_t messageId,
                            std::uint32_t nextCommand) const {
    Header h;
    h.command = r.command;
    h.creditCharge = (negotiated_ && dialect_ != Dialect::Smb202) ? 1 : 0;
    h.credits = kCreditsAsked;
    h.flags = r.related ? hdrflags::kRelated : 0;
    h.nextCommand = nextCommand;
    h.messageId = messageId;
    h.treeId = r.treeId;
    h.sessionId = r.command == Command::Negotiate ? 0 : sessionId_;
    Writer w(kHeaderSize + r.body.size() + 8);
    encodeHeader(w, h);
    w.bytes(r.body);
    return w.take();
}

Expected<std::vector<std::uint64_t>> Session::send(std::vector<Request> requests, bool encrypt) {
    std::vector<Flight> one;
    one.push_back(Flight{std::move(requests), encrypt});
    auto ids = sendBurst(std::move(one));
    if (!ids.ok()) return ids.error();
    return std::move(ids.value().front());
}

Expected<Bytes> Session::buildFrame(const Flight& flight, std::vector<std::uint64_t>& ids) {
    const std::vector<Request>& requests = flight.requests;
    Bytes frame;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::uint64_t id = nextMessageId_++;
        Bytes msg = buildMessage(requests[i], id, 0);
        if (i + 1 < requests.size()) {
            msg.resize((msg.size() + 7) & ~static_cast<std::size_t>(7), 0);
            Writer patch;
            patch.u32(static_cast<std::uint32_t>(msg.size()));
            std::copy(patch.data().begin(), patch.data().end(), msg.begin() + 20);
        }
        const bool sign = signing_ && !flight.encrypt &&
                          requests[i].command != Command::Negotiate &&
                          requests[i].command != Command::SessionSetup;
        if (sign) {
            crypto::Status st = crypto::sign(dialect_, keys_.signingKey.view(),
                                             crypto::MutableByteView(msg.data(), msg.size()));
            if (!st.ok()) return cryptoFailure("signing", st.error());
        }
        if (requests.size() == 1) lastRequest_ = msg;
        frame.insert(frame.end(), msg.begin(), msg.end());
        ids.push_back(id);
        Pending p;
        p.command = requests[i].command;
        p.background = requests[i].background;
        p.sealed = flight.encrypt;
        p.sessionId = requests[i].command == Command::Negotiate ? 0 : sessionId_;
        outstanding_[id] = p;
    }
    if (flight.encrypt) {
        auto sealed =
            crypto::encrypt(cryptoCipher(cipher_), keys_.encryptionKey.view(), sessionId_, frame);
        if (!sealed.ok()) return cryptoFailure("encryption", sealed.error());
        frame = std::move(sealed).value();
    }
    Bytes wire = framePrefix(frame.size());
    wire.insert(wire.end(), frame.begin(), frame.end());
    return wire;
}

Expected<std::vector<std::vector<std::uint64_t>>> Session::sendBurst(std::vector<Flight> flights) {
    if (broken_) return *broken_;
    const Deadline deadline = replyDeadline();
    std::vector<std::vector<std::uint64_t>> ids(flights.size());
    std::size_t next = 0;
    while (next < flights.size()) {
        // As many whole frames as the credits allow go out in one write.
        Bytes wire;
        std::uint32_t used = 0;
        while (next < flights.size() && used + flights[next].requests.size() <= credits_) {
            auto frame = buildFrame(flights[next], ids[next]);
            if (!frame.ok()) return poisoned(frame.error()).error();
            wire.insert(wire.end(), frame.value().begin(), frame.value().end());
            used += static_cast<std::uint32_t>(flights[next].requests.size());
            ++next;
        }
        if (used == 0) {
            // Replies still owed to us carry credits; wait for them before giving up.
            if (outstanding_.empty())
                return poisoned(malformed("server granted no credits")).error();
            if (sentSinceWait_) {
                ++stats_.roundTrips;
                sentSinceWait_ = false;
            }
            Status st = readFrame(deadline);
            if (!st.ok()) return poisoned(st.error()).error();
            continue;
        }
        Status st = transport_.send(wire, deadline);
        if (!st.ok()) return poisoned(st.error()).error();
        credits_ -= used;
        stats_.messagesSent += used;
        sentSinceWait_ = true;
    }
    return ids;
}

Status Session::await(const std::vector<std::uint64_t>& ids, Deadline deadline) {
    if (broken_) return *broken_;
    for (;;) {
        bool all = std::all_of(ids.begin(), ids.end(),
                               [this](std::uint64_t id) { return replies_.count(id) != 0; });
        if (all) return {};
        if (sentSinceWait_) {
            ++stats_.roundTrips;
            sentSinceWait_ = false;
        }
        Status st = readFrame(deadline);
        if (!st.ok()) return poisoned(st.error());
    }
}

Status Session::readFrame(Deadline deadline) {
    std::uint8_t prefix[kFramePrefixSize];
    Status st = transport_.receive(prefix, sizeof prefix, deadline);
    if (!st.ok()) return st;
    auto length = decodeFramePrefix(ByteView(prefix, sizeof prefix));
    if (!length.ok()) return length.error();
    Bytes frame(length.value());
    st = transport_.receive(frame.data(), frame.size(), deadline);
    if (!st.ok()) return st;
    ++stats_.framesReceived;

    switch (frameKind(frame)) {
        case FrameKind::Plain: {
            auto messages = splitCompound(frame);
            if (!messages.ok()) return messages.error();
            for (ByteView m : messages.value()) {
                Status a = accept(m, false);
                if (!a.ok()) return a;
            }
            return {};
        }
        case FrameKind::Transform: {
            if (sessionId_ == 0 || keys_.decryptionKey.empty() || cipher_ == Cipher::None) {
                return malformed("an encrypted reply on a session without keys");
            }
            auto opened = crypto::decrypt(cryptoCipher(cipher_), keys_.decryptionKey.view(), frame);
            if (!opened.ok()) {
                if (opened.error() == crypto::Error::AuthenticationFailed) {
                    return fail(FailureKind::BadSignature);
                }
                return cryptoFailure("encrypted reply", opened.error());
            }
            if (opened.value().sessionId != sessionId_) {
                return malformed("an encrypted reply for another session");
            }
            const Bytes& plain = opened.value().message;
            if (frameKind(plain) != FrameKind::Plain)
                return malformed("not SMB2 inside encryption");
            auto messages = splitCompound(plain);
            if (!messages.ok()) return messages.error();
            for (ByteView m : messages.value()) {
                Status a = accept(m, true);
                if (!a.ok()) return a;
            }
            return {};
        }
        case FrameKind::Smb1:
            return fail(FailureKind::Unsupported, "the server answered in SMB1 only");
        case FrameKind::Other:
            break;
    }
    return malformed("not an SMB2 reply");
}

Status Session::accept(ByteView message, bool wasEncrypted) {
    auto decoded = decodeHeader(message);
    if (!decoded.ok()) return decoded.error();
    const Header& h = decoded.value();
    if ((h.flags & hdrflags::kServerToRedir) == 0) return malformed("a request instead of a reply");
    if (h.messageId == ~0ull && static_cast<std::uint16_t>(h.command) == kOplockBreak) {
        // No oplocks are asked for; a stray break changes nothing, a stream of them is not
        // an honest server.
        if (++strayBreaks_ > kMaxInterims) return malformed("too many unasked oplock breaks");
        return {};
    }
    auto it = outstanding_.find(h.messageId);
    if (it == outstanding_.end()) return malformed("a reply to no request");
    Pending& p = it->second;
    if (p.command != h.command) return malformed("a reply to another command");
    if (p.sealed && !wasEncrypted) return malformed("an unencrypted reply to an encrypted request");
    // A session's first SESSION_SETUP reply names the new session; all others
    // must come back on the session they were sent on.
    const bool newSession = h.command == Command::SessionSetup && p.sessionId == 0;
    if (!newSession && h.command != Command::Negotiate && h.sessionId != p.sessionId) {
        return malformed("a reply for another session");
    }
    credits_ = std::min<std::uint32_t>(credits_ + h.credits, kMaxCredits);

    if (h.status == ntstatus::kPending) {
        if ((h.flags & hdrflags::kAsync) == 0)
            return malformed("STATUS_PENDING without an async id");
        if (++p.interims > kMaxInterims) return malformed("too many interim replies");
        return {};
    }
    if (!p.background || p.sessionId == sessionId_) {
        Status sig = checkSignature(h, message, wasEncrypted);
        if (!sig.ok()) return sig;
    }
    if (options_.onReply) options_.onReply(h.command, message);
    const bool background = p.background;
    outstanding_.erase(it);
    if (!background) replies_[h.messageId] = Reply{h, message.copy(), wasEncrypted};
    return {};
}

Status Session::checkSignature(const Header& h, ByteView message, bool wasEncrypted) const {
    if (wasEncrypted || !signing_ || h.sessionId != sessionId_) return {};
    if (h.flags & hdrflags::kSigned) {
        if (!crypto::verify(dialect_, keys_.signingKey.view(), message)) {
            return fail(FailureKind::BadSignature);
        }
        return {};
    }
    // Failures too: a forged unsigned "no such share" or "access denied" would
    // otherwise be believed. Interim STATUS_PENDING never gets here.
    return fail(FailureKind::BadSignature, "unsigned reply on a signed session");
}

Session::Reply Session::takeReply(std::uint64_t id) {
    auto it = replies_.find(id);
    Reply r = std::move(it->second);
    replies_.erase(it);
    return r;
}

Expected<Session::Reply> Session::exchange(Request request, bool encrypt) {
    std::vector<Request> one;
    one.push_back(std::move(request));
    auto ids = send(std::move(one), encrypt);
    if (!ids.ok()) return ids.error();
    Status st = await(ids.value(), replyDeadline());
    if (!st.ok()) return st.error();
    return takeReply(ids.value().front());
}

Status Session::negotiate() {
    NegotiateRequest req;
    req.dialects = options_.dialects;
    const bool offers3 =
        std::any_of(req.dialects.begin(), req.dialects.end(), [](Dialect d) { return isSmb3(d); });
    req.securityMode = secmode::kSigningEnabled;
    req.capabilities = offers3 ? (caps::kLargeMtu | caps::kEncryption) : caps::kLargeMtu;
    if (RAND_bytes(req.clientGuid.data(), static_cast<int>(req.clientGuid.size())) != 1 ||
        RAND_bytes(req.salt.data(), static_cast<int>(req.salt.size())) != 1) {
        return fail(FailureKind::Auth, "no random numbers");
    }
    req.ciphers = {Cipher::Aes128Gcm, Cipher::Aes128Ccm};
    Writer body;
    Writer dummyHeader;
    // The body encoder counts offsets from the header; give it a header's room.
    dummyHeader.zeros(kHeaderSize);
    encodeNegotiateRequest(dummyHeader, req);
    body.bytes(ByteView(dummyHeader.data().data() + kHeaderSize, dummyHeader.size() - kHeaderSize));

    auto reply = exchange(Request{Command::Negotiate, 0, false, body.take()}, false);
    if (!reply.ok()) return reply.error();
    const Reply& r = reply.value();
    if (r.header.status != ntstatus::kSuccess) return statusFailure(r.header.status);
    auto resp = decodeNegotiateResponse(r.message);
    if (!resp.ok()) return poisoned(resp.error());
    if (std::find(req.dialects.begin(), req.dialects.end(), resp.value().dialect) ==
        req.dialects.end()) {
        return poisoned(malformed("server chose a dialect that was not offered"));
    }
    dialect_ = resp.value().dialect;
    serverSecurityMode_ = resp.value().securityMode;
    serverCapabilities_ = resp.value().capabilities;
    serverGuid_ = resp.value().serverGuid;
    offer_ = req;
    if (dialect_ == Dialect::Smb311) {
        cipher_ = resp.value().cipher;
        crypto::Status a = connectionPreauth_.update(lastRequest_);
        crypto::Status b = connectionPreauth_.update(r.message);
        if (!a.ok() || !b.ok())
            return poisoned(cryptoFailure("preauth hash", a.ok() ? b.error() : a.error()));
    } else if (isSmb3(dialect_) && (serverCapabilities_ & caps::kEncryption)) {
        cipher_ = Cipher::Aes128Ccm;
    }
    negotiated_ = true;
    return {};
}

Status Session::sendLogoff() {
    Writer w;
    encodeEmptyRequest(w);
    Request r{Command::Logoff, 0, false, w.take(), true};
    std::vector<Request> one;
    one.push_back(std::move(r));
    auto ids = send(std::move(one), encryptAll_);
    if (!ids.ok()) return ids.error();
    return {};
}

Status Session::deriveKeys(const crypto::PreauthHash& preauth,
                           const crypto::SecretBytes& sessionKey) {
    if (sessionKey.empty()) return fail(FailureKind::Auth, "no session key");
    auto keys = crypto::deriveSessionKeys(
        dialect_, sessionKey.view(),
        dialect_ == Dialect::Smb311 ? preauth.view() : crypto::ByteView());
    if (!keys.ok())
        return fail(FailureKind::Auth, std::string("keys: ") + crypto::errorName(keys.error()));
    keys_ = std::move(keys).value();
    return {};
}

Status Session::logon(Authenticator& auth, Bytes firstToken) {
    if (broken_) return *broken_;
    if (!negotiated_) return malformed("logon before NEGOTIATE");
    if (sessionId_ != 0) {
        Status st = sendLogoff();
        if (!st.ok()) return st;
    }
    sessionId_ = 0;
    signing_ = false;
    encryptAll_ = false;
    keys_ = crypto::SessionKeys();
    logonKind_.reset();

    const bool proves = auth.kind() == LogonKind::Kerberos || auth.kind() == LogonKind::Ntlm;
    const std::uint16_t securityMode =
        proves ? (secmode::kSigningEnabled | secmode::kSigningRequired) : secmode::kSigningEnabled;
    crypto::PreauthHash preauth = connectionPreauth_;
    Bytes token = std::move(firstToken);
    std::uint64_t established = 0;
    for (int leg = 0; leg < kMaxLogonLegs; ++leg) {
        Writer w;
        encodeSessionSetupRequest(w, securityMode, token);
        sessionId_ = established;
        auto reply = exchange(Request{Command::SessionSetup, 0, false, w.take()}, false);
        if (!reply.ok()) return reply.error();
        const Reply& r = reply.value();
        if (dialect_ == Dialect::Smb311) {
            crypto::Status st = preauth.update(lastRequest_);
            if (!st.ok()) return poisoned(cryptoFailure("preauth hash", st.error()));
        }
        if (leg > 0 && r.header.sessionId != established) {
            return poisoned(malformed("logon answered for another session"));
        }
        established = r.header.sessionId;
        const std::uint32_t status = r.header.status;
        if (status != ntstatus::kSuccess && status != ntstatus::kMoreProcessingRequired) {
            sessionId_ = 0;
            return statusFailure(status);
        }
        if (established == 0) return poisoned(malformed("logon without a session id"));
        auto resp = decodeSessionSetupResponse(r.message);
        if (!resp.ok()) return poisoned(resp.error());
        sessionId_ = established;

        if (status == ntstatus::kMoreProcessingRequired) {
            if (dialect_ == Dialect::Smb311) {
                crypto::Status st = preauth.update(r.message);
                if (!st.ok()) return poisoned(cryptoFailure("preauth hash", st.error()));
            }
            auto next = auth.step(resp.value().token);
            if (!next.ok()) {
                sessionId_ = 0;
                return next.error();
            }
            token = std::move(next.value());
            continue;
        }

        const std::uint16_t flags = resp.value().sessionFlags;
        const bool guestOrNull = auth.kind() == LogonKind::Anonymous ||
                                 auth.kind() == LogonKind::Guest ||
                                 (flags & (sessionflags::kIsGuest | sessionflags::kIsNull)) != 0;
        Status done = auth.finish(resp.value().token, guestOrNull);
        if (proves && (flags & (sessionflags::kIsGuest | sessionflags::kIsNull)) != 0) {
            // A password or ticket logon answered as a guest or null session: one
            // bit anyone on the way can set, and it would turn off signing. Refused,
            // and nothing more is sent on that session.
            sessionId_ = 0;
            return fail(FailureKind::Unproven, "logon answered as a guest or null session");
        }
        if (!done.ok()) {
            // The server accepted us but could not prove itself: refuse the session.
            // A token that was not even well formed stays an invalid reply.
            (void)sendLogoff();
            sessionId_ = 0;
            if (done.error().kind == FailureKind::Malformed) return done.error();
            return fail(FailureKind::Unproven, done.error().detail);
        }
        if (!guestOrNull) {
            Status keyed = deriveKeys(preauth, auth.sessionKey());
            if (!keyed.ok()) return poisoned(keyed.error());
            if (r.header.flags & hdrflags::kSigned) {
                if (!crypto::verify(dialect_, keys_.signingKey.view(), r.message)) {
                    return poisoned(fail(FailureKind::BadSignature));
                }
            } else {
                return poisoned(fail(FailureKind::BadSignature, "unsigned logon reply"));
            }
            signing_ = true;
        }
        encryptAll_ = (flags & sessionflags::kEncryptData) != 0;
        if (encryptAll_ && (guestOrNull || !isSmb3(dialect_) || cipher_ == Cipher::None)) {
            return poisoned(fail(FailureKind::Unsupported,
                                 "the server wants encryption this logon cannot give"));
        }
        if (auth.kind() == LogonKind::Anonymous || (flags & sessionflags::kIsNull)) {
            logonKind_ = LogonKind::Anonymous;
        } else if (flags & sessionflags::kIsGuest) {
            logonKind_ = LogonKind::Guest;
        } else {
            logonKind_ = auth.kind();
        }
        return {};
    }
    return poisoned(malformed("logon took too many legs"));
}

Expected<Tree> Session::treeConnect(const std::string& host, const std::string& share) {
    return std::move(treeConnectMany(host, {share}).front());
}

std::vector<Expected<Tree>> Session::treeConnectMany(const std::string& host,
                                                     const std::vector<std::string>& shares,
                                                     bool confirmWithQueries) {
    std::vector<Expected<Tree>> out;
    if (broken_) {
        out.assign(shares.size(), Expected<Tree>(*broken_));
        return out;
    }
    std::vector<Flight> flights;
    std::vector<std::size_t> sent;  // index into shares of each flight
    out.assign(shares.size(), Expected<Tree>(fail(FailureKind::BadPath)));
    for (std::size_t i = 0; i < shares.size(); ++i) {
        auto path = utf8ToUtf16le("\\\\" + host + "\\" + shares[i]);
        if (!path) {
            out[i] = fail(FailureKind::BadPath, "path is not UTF-8");
            continue;
        }
        Writer w;
        encodeTreeConnectRequest(w, *path);
        std::vector<Request> one;
        one.push_back(Request{Command::TreeConnect, 0, false, w.take()});
        flights.push_back(Flight{std::move(one), encryptAll_});
        sent.push_back(i);
    }
    if (flights.empty()) return out;
    auto ids = sendBurst(std::move(flights));
    std::vector<std::uint64_t> all;
    if (ids.ok()) {
        for (const auto& f : ids.value()) all.push_back(f.front());
    }
    Status st = ids.ok() ? await(all, replyDeadline()) : Status(ids.error());
    if (!st.ok()) {
        for (std::size_t k : sent) out[k] = st.error();
        return out;
    }
    std::optional<Tree> first;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const Reply r = takeReply(all[k]);
        out[sent[k]] = broken_ ? Expected<Tree>(*broken_) : connected(r);
        if (out[sent[k]].ok() && !first) first = out[sent[k]].value();
    }
    if (first && !confirmWithQueries && needsValidation()) {
        Status v = validateNegotiation(*first);
        if (!v.ok()) {
            for (std::size_t k : sent) out[k] = v.error();
        }
    }
    return out;
}

Expected<Tree> Session::connected(const Reply& r) {
    if (r.header.status != ntstatus::kSuccess) return statusFailure(r.header.status);
    auto resp = decodeTreeConnectResponse(r.message);
    if (!resp.ok()) return poisoned(resp.error()).error();
    Tree tree{r.header.treeId, encryptAll_ || (resp.value().shareFlags & shareflags::kEncryptData)};
    if (resp.value().shareType != ShareType::Disk) {
        Status st = treeDisconnect(Tree{tree.id, encryptAll_});
        if (!st.ok()) return st.error();
        return fail(FailureKind::BadPath, "not a disk share");
    }
    if (tree.encrypted && (!signing_ || keys_.encryptionKey.empty() || cipher_ == Cipher::None)) {
        Status st = treeDisconnect(Tree{tree.id, encryptAll_});
        if (!st.ok()) return st.error();
        return fail(FailureKind::Unsupported,
                    signing_ ? "the share requires encryption, which this dialect cannot give"
                             : "the share requires encryption, which a guest logon cannot give");
    }
    return tree;
}

bool Session::needsValidation() const {
    return !negotiationValidated_ && signing_ &&
           (dialect_ == Dialect::Smb300 || dialect_ == Dialect::Smb302);
}

Session::Request Session::validationRequest(const Tree& tree) const {
    // 3.1.1 binds the negotiation into its keys; 3.0 and 3.0.2 ask the server
    // to repeat it under the session's signature. Nothing but the exact
    // answer, signed, is accepted: an unsigned refusal is what a man in the
    // middle would send.
    ValidateNegotiateInfo offer;
    offer.capabilities = offer_.capabilities;
    offer.guid = offer_.clientGuid;
    offer.securityMode = offer_.securityMode;
    offer.dialects = offer_.dialects;
    Writer w;
    encodeValidateNegotiateRequest(w, offer);
    return Request{Command::Ioctl, tree.id, false, w.take()};
}

Status Session::checkValidation(const Reply& r) {
    // The reply passed the signature check: a failure here is the server's own
    // word. Servers that do not implement the check (older Windows, some NAS)
    // answer NOT_SUPPORTED or the like, which the protocol takes as no
    // objection; a refusal ends the session.
    if (r.header.status == ntstatus::kAccessDenied) {
        return poisoned(
            malformed("negotiation not confirmed (" + ntstatus::name(r.header.status) + ")"));
    }
    if (r.header.status != ntstatus::kSuccess) {
        negotiationValidated_ = true;
        return {};
    }
    auto answer = decodeValidateNegotiateResponse(r.message);
    if (!answer.ok()) return poisoned(answer.error());
    const ValidateNegotiateInfo& a = answer.value();
    if (a.dialects.front() != dialect_ || a.securityMode != serverSecurityMode_ ||
        a.capabilities != serverCapabilities_ || a.guid != serverGuid_) {
        return poisoned(malformed("negotiation was altered on the way"));
    }
    negotiationValidated_ = true;
    return {};
}

Status Session::validateNegotiation(const Tree& tree) {
    auto reply = exchange(validationRequest(tree), tree.encrypted);
    if (!reply.ok()) return poisoned(reply.error());
    return checkValidation(reply.value());
}

Expected<ShareFacts> Session::queryRoot(const Tree& tree) {
    return std::move(queryRootMany({tree}).front());
}

std::vector<Expected<ShareFacts>> Session::queryRootMany(const std::vector<Tree>& trees) {
    std::vector<Expected<ShareFacts>> out;
    if (broken_) {
        out.assign(trees.size(), Expected<ShareFacts>(*broken_));
        return out;
    }
    std::vector<Flight> flights;
    // A negotiation still to confirm goes first in the same burst; nothing
    // read after it is believed unless it holds.
    const bool confirm = !trees.empty() && needsValidation();
    if (confirm) {
        std::vector<Request> one;
        one.push_back(validationRequest(trees.front()));
        flights.push_back(Flight{std::move(one), trees.front().encrypted});
    }
    for (const Tree& tree : trees)
        flights.push_back(Flight{queryChain(tree.id, false), tree.encrypted});
    auto ids = sendBurst(std::move(flights));
    if (!ids.ok()) {
        out.assign(trees.size(), Expected<ShareFacts>(ids.error()));
        return out;
    }
    std::vector<std::uint64_t> all;
    for (const auto& f : ids.value()) all.insert(all.end(), f.begin(), f.end());
    Status st = await(all, replyDeadline());
    if (st.ok() && confirm) st = checkValidation(takeReply(ids.value().front().front()));
    if (!st.ok()) {
        out.assign(trees.size(), Expected<ShareFacts>(st.error()));
        return out;
    }
    for (std::size_t k = confirm ? 1 : 0; k < ids.value().size(); ++k) {
        const auto& f = ids.value()[k];
        std::vector<Reply> replies;
        for (std::uint64_t id : f) replies.push_back(takeReply(id));
        out.push_back(broken_ ? Expected<ShareFacts>(*broken_) : rootFacts(replies));
    }
    return out;
}

std::vector<Session::Request> Session::queryChain(std::uint32_t treeId, bool relatedFirst) const {
    std::vector<Request> chain;
    {
        Writer w;
        encodeCreateRootRequest(w);
        chain.push_back(Request{Command::Create, treeId, relatedFirst, w.take()});
    }
    for (FsInfoClass c : {FsInfoClass::FullSize, FsInfoClass::Attribute, FsInfoClass::Volume}) {
        Writer w;
        encodeQueryFsInfoRequest(w, FileId::related(), c, kQueryOutput);
        chain.push_back(Request{Command::QueryInfo, treeId, true, w.take()});
    }
    {
        Writer w;
        encodeCloseRequest(w, FileId::related());
        chain.push_back(Request{Command::Close, treeId, true, w.take()});
    }
    return chain;
}

// Why a TREE_CONNECT may head the chain: MS-SMB2 3.3.5.2.7.2 has every related
// operation use the TreeId "used in processing the previous operation or
// generated for the previous resulting response", and fails the rest of the
// chain with STATUS_INVALID_PARAMETER when the previous one "failed to create"
// it; Samba takes the new tree's id for the operations after it. That leaves
// NEGOTIATE, the two SESSION_SETUP legs and one burst for every share, plus
// the TCP handshake: 5 round trips. A server that fails the chain's queries
// with STATUS_INVALID_PARAMETER after connecting the tree does not take it.
std::vector<ShareAnswer> Session::connectAndQueryMany(const std::string& host,
                                                      const std::vector<std::string>& shares) {
    std::vector<ShareAnswer> out;
    if (broken_ || chainRefused_ || needsValidation()) {
        for (auto& t : treeConnectMany(host, shares, true))
            out.push_back(ShareAnswer{std::move(t), {}});
        std::vector<Tree> trees;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i].tree.ok()) {
                trees.push_back(out[i].tree.value());
                at.push_back(i);
            }
        }
        if (trees.empty()) return out;
        auto facts = queryRootMany(trees);
        for (std::size_t k = 0; k < at.size(); ++k) out[at[k]].facts = std::move(facts[k]);
        return out;
    }
    out.assign(shares.size(), ShareAnswer{fail(FailureKind::BadPath), {}});
    std::vector<Flight> flights;
    std::vector<std::size_t> sent;  // index into shares of each flight
    for (std::size_t i = 0; i < shares.size(); ++i) {
        auto path = utf8ToUtf16le("\\\\" + host + "\\" + shares[i]);
        if (!path) {
            out[i].tree = fail(FailureKind::BadPath, "path is not UTF-8");
            continue;
        }
        Writer w;
        encodeTreeConnectRequest(w, *path);
        std::vector<Request> chain;
        chain.push_back(Request{Command::TreeConnect, 0, false, w.take()});
        // The tree is the one the TREE_CONNECT makes; the id here is a placeholder.
        for (Request& r : queryChain(~0u, true)) chain.push_back(std::move(r));
        flights.push_back(Flight{std::move(chain), encryptAll_});
        sent.push_back(i);
    }
    if (flights.empty()) return out;
    auto ids = sendBurst(std::move(flights));
    std::vector<std::uint64_t> all;
    if (ids.ok()) {
        for (const auto& f : ids.value()) all.insert(all.end(), f.begin(), f.end());
    }
    Status st = ids.ok() ? await(all, replyDeadline()) : Status(ids.error());
    if (!st.ok()) {
        for (std::size_t k : sent) out[k].tree = st.error();
        return out;
    }
    std::vector<Tree> again;  // connected, but the chain's queries did not serve
    std::vector<std::size_t> againAt;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        std::vector<Reply> replies;
        for (std::uint64_t id : ids.value()[k]) replies.push_back(takeReply(id));
        ShareAnswer& a = out[sent[k]];
        if (broken_) {
            a.tree = *broken_;
            continue;
        }
        a.tree = connected(replies.front());
        if (!a.tree.ok()) continue;
        const std::uint32_t createStatus = replies[1].header.status;
        if (createStatus == ntstatus::kInvalidParameter) {
            chainRefused_ = true;
        } else if (!(a.tree.value().encrypted && !encryptAll_)) {
            replies.erase(replies.begin());
            a.facts = rootFacts(replies);
            continue;
        }
        // Refused, or sent in the clear to a share that wants it sealed: ask again.
        again.push_back(a.tree.value());
        againAt.push_back(sent[k]);
    }
    if (!again.empty()) {
        auto facts = queryRootMany(again);
        for (std::size_t k = 0; k < againAt.size(); ++k)
            out[againAt[k]].facts = std::move(facts[k]);
    }
    return out;
}

Expected<ShareFacts> Session::rootFacts(const std::vector<Reply>& replies) {
    if (replies[0].header.status != ntstatus::kSuccess)
        return statusFailure(replies[0].header.status);
    auto created = decodeCreateResponse(replies[0].message);
    if (!created.ok()) return poisoned(created.error()).error();

    ByteView out[3];
    for (int i = 0; i < 3; ++i) {
        const Reply& q = replies[1 + i];
        if (q.header.status != ntstatus::kSuccess) return statusFailure(q.header.status);
        auto data = decodeQueryInfoResponse(q.message);
        if (!data.ok()) return poisoned(data.error()).error();
        out[i] = data.value();
    }
    auto full = decodeFsFullSize(out[0]);
    if (!full.ok()) return poisoned(full.error()).error();
    auto attribute = decodeFsAttribute(out[1]);
    if (!attribute.ok()) return poisoned(attribute.error()).error();
    auto volume = decodeFsVolume(out[2]);
    if (!volume.ok()) return poisoned(volume.error()).error();
    auto bytes = driveBytes(full.value());
    if (!bytes.ok()) return bytes.error();
    // The CLOSE may fail without harm to what was read; its reply was checked.
    return ShareFacts{bytes.value(), attribute.value().fileSystemName, volume.value().label};
}

Status Session::endAll(const std::vector<Tree>& trees) {
    if (broken_) return *broken_;
    std::vector<Flight> flights;
    for (const Tree& tree : trees) {
        Writer w;
        encodeEmptyRequest(w);
        std::vector<Request> one;
        one.push_back(Request{Command::TreeDisconnect, tree.id, false, w.take(), true});
        flights.push_back(Flight{std::move(one), tree.encrypted});
    }
    if (sessionId_ != 0) {
        Writer w;
        encodeEmptyRequest(w);
        std::vector<Request> one;
        one.push_back(Request{Command::Logoff, 0, false, w.take(), true});
        flights.push_back(Flight{std::move(one), encryptAll_});
    }
    auto ids = sendBurst(std::move(flights));
    if (!ids.ok()) return ids.error();
    // What the session was stays readable; nothing more goes out on it.
    broken_ = fail(FailureKind::Closed, "the session was ended");
    keys_ = crypto::SessionKeys();
    return {};
}

Status Session::treeDisconnect(const Tree& tree) {
    if (broken_) return *broken_;
    Writer w;
    encodeEmptyRequest(w);
    std::vector<Request> one;
    one.push_back(Request{Command::TreeDisconnect, tree.id, false, w.take(), true});
    auto ids = send(std::move(one), tree.encrypted);
    if (!ids.ok()) return ids.error();
    return {};
}

Status Session::logoff() {
    if (broken_) return *broken_;
    if (sessionId_ != 0) {
        Status st = sendLogoff();
        if (!st.ok()) return st;
    }
    const Deadline deadline = replyDeadline();
    if (sentSinceWait_ && !outstanding_.empty()) {
        ++stats_.roundTrips;
        sentSinceWait_ = false;
    }
    while (!outstanding_.empty()) {
        Status st = readFrame(deadline);
        if (!st.ok()) return poisoned(st.error());
    }
    sessionId_ = 0;
    signing_ = false;
    encryptAll_ = false;
    keys_ = crypto::SessionKeys();
    return {};
}

}  // namespace tarnwick::smb
