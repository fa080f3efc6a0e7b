#include "platform/smb/connection.h"

#include <algorithm>

#include "platform/smb/crypto/signing.h"
#include "platform/smb/crypto/transform.h"
#include "platform/smb/frame.h"
#include "platform/smb/ntstatus.h"

namespace tarnwick::smb {

namespace {

constexpr std::uint16_t kCreditsAsked = 64;
constexpr std::uint32_t kMaxCredits = 8192;
constexpr unsigned kMaxInterims = 8;
constexpr std::uint16_t kOplockBreak = 0x0012;

crypto::Cipher cryptoCipher(Cipher c) { return static_cast<crypto::Cipher>(c); }

Failure cryptoFailure(const char* what, crypto::Error e) {
    return fail(FailureKind::Malformed, std::string(what) + ": " + crypto::errorName(e));
}

}  // namespace

Connection::Connection(Transport& transport, ConnectionOptions options)
    : transport_(transport), options_(std::move(options)) {}

Deadline Connection::replyDeadline() const {
    const Deadline now = Clock::now();
    if (options_.until - now < options_.replyTimeout) return options_.until;
    return now + options_.replyTimeout;
}

Status Connection::poisoned(Failure f) {
    broken_ = f;
    return f;
}

void Connection::noteWait() {
    if (sentSinceWait_) {
        ++stats_.roundTrips;
        sentSinceWait_ = false;
    }
}

Bytes Connection::buildMessage(const Request& r, std::uint64_t messageId) const {
    Header h;
    h.command = r.command;
    h.creditCharge = (security_.negotiated && security_.dialect != Dialect::Smb202) ? 1 : 0;
    h.credits = kCreditsAsked;
    h.flags = r.related ? hdrflags::kRelated : 0;
    h.messageId = messageId;
    h.treeId = r.treeId;
    h.sessionId = r.command == Command::Negotiate ? 0 : security_.sessionId;
    Writer w(kHeaderSize + r.body.size() + 8);
    encodeHeader(w, h);
    w.bytes(r.body);
    return w.take();
}

Expected<std::vector<std::uint64_t>> Connection::send(std::vector<Request> requests, bool encrypt) {
    std::vector<Flight> one;
    one.push_back(Flight{std::move(requests), encrypt});
    auto ids = sendBurst(std::move(one));
    if (!ids.ok()) return ids.error();
    return std::move(ids.value().front());
}

Expected<Bytes> Connection::buildFrame(const Flight& flight, std::vector<std::uint64_t>& ids) {
    const std::vector<Request>& requests = flight.requests;
    Bytes frame;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::uint64_t id = nextMessageId_++;
        Bytes msg = buildMessage(requests[i], id);
        if (i + 1 < requests.size()) {
            msg.resize((msg.size() + 7) & ~static_cast<std::size_t>(7), 0);
            Writer patch;
            patch.u32(static_cast<std::uint32_t>(msg.size()));
            std::copy(patch.data().begin(), patch.data().end(), msg.begin() + 20);
        }
        const bool sign = security_.signing && !flight.encrypt &&
                          requests[i].command != Command::Negotiate &&
                          requests[i].command != Command::SessionSetup;
        if (sign) {
            crypto::Status st = crypto::sign(security_.dialect, security_.keys.signingKey.view(),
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
        p.sessionId = requests[i].command == Command::Negotiate ? 0 : security_.sessionId;
        outstanding_[id] = p;
    }
    if (flight.encrypt) {
        auto sealed =
            crypto::encrypt(cryptoCipher(security_.cipher), security_.keys.encryptionKey.view(),
                            security_.sessionId, frame);
        if (!sealed.ok()) return cryptoFailure("encryption", sealed.error());
        frame = std::move(sealed).value();
    }
    Bytes wire = framePrefix(frame.size());
    wire.insert(wire.end(), frame.begin(), frame.end());
    return wire;
}

Expected<std::vector<std::vector<std::uint64_t>>> Connection::sendBurst(
    std::vector<Flight> flights) {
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
            noteWait();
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

Status Connection::await(const std::vector<std::uint64_t>& ids, Deadline deadline) {
    if (broken_) return *broken_;
    for (;;) {
        bool all = std::all_of(ids.begin(), ids.end(),
                               [this](std::uint64_t id) { return replies_.count(id) != 0; });
        if (all) return {};
        noteWait();
        Status st = readFrame(deadline);
        if (!st.ok()) return poisoned(st.error());
    }
}

Status Connection::drain(Deadline deadline) {
    if (broken_) return *broken_;
    if (!outstanding_.empty()) noteWait();
    while (!outstanding_.empty()) {
        Status st = readFrame(deadline);
        if (!st.ok()) return poisoned(st.error());
    }
    return {};
}

Connection::Reply Connection::takeReply(std::uint64_t id) {
    auto it = replies_.find(id);
    Reply r = std::move(it->second);
    replies_.erase(it);
    return r;
}

Expected<Connection::Reply> Connection::exchange(Request request, bool encrypt) {
    std::vector<Request> one;
    one.push_back(std::move(request));
    auto ids = send(std::move(one), encrypt);
    if (!ids.ok()) return ids.error();
    Status st = await(ids.value(), replyDeadline());
    if (!st.ok()) return st.error();
    return takeReply(ids.value().front());
}

Status Connection::readFrame(Deadline deadline) {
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
        case FrameKind::Plain:
            return acceptAll(frame, false);
        case FrameKind::Transform: {
            if (security_.sessionId == 0 || security_.keys.decryptionKey.empty() ||
                security_.cipher == Cipher::None) {
                return malformed("an encrypted reply on a session without keys");
            }
            auto opened = crypto::decrypt(cryptoCipher(security_.cipher),
                                          security_.keys.decryptionKey.view(), frame);
            if (!opened.ok()) {
                if (opened.error() == crypto::Error::AuthenticationFailed) {
                    return fail(FailureKind::BadSignature);
                }
                return cryptoFailure("encrypted reply", opened.error());
            }
            if (opened.value().sessionId != security_.sessionId) {
                return malformed("an encrypted reply for another session");
            }
            const Bytes& plain = opened.value().message;
            if (frameKind(plain) != FrameKind::Plain)
                return malformed("not SMB2 inside encryption");
            return acceptAll(plain, true);
        }
        case FrameKind::Smb1:
            return fail(FailureKind::Unsupported, "the server answered in SMB1 only");
        case FrameKind::Other:
            break;
    }
    return malformed("not an SMB2 reply");
}

Status Connection::acceptAll(ByteView plain, bool wasEncrypted) {
    auto messages = splitCompound(plain);
    if (!messages.ok()) return messages.error();
    for (ByteView m : messages.value()) {
        Status a = accept(m, wasEncrypted);
        if (!a.ok()) return a;
    }
    return {};
}

Status Connection::accept(ByteView message, bool wasEncrypted) {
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
    if (!p.background || p.sessionId == security_.sessionId) {
        Status sig = checkSignature(h, message, wasEncrypted);
        if (!sig.ok()) return sig;
    }
    if (options_.onReply) options_.onReply(h.command, message);
    const bool background = p.background;
    outstanding_.erase(it);
    if (!background) replies_[h.messageId] = Reply{h, message.copy(), wasEncrypted};
    return {};
}

Status Connection::checkSignature(const Header& h, ByteView message, bool wasEncrypted) const {
    if (wasEncrypted || !security_.signing || h.sessionId != security_.sessionId) return {};
    if (h.flags & hdrflags::kSigned) {
        if (!crypto::verify(security_.dialect, security_.keys.signingKey.view(), message)) {
            return fail(FailureKind::BadSignature);
        }
        return {};
    }
    // Failures too: a forged unsigned "no such share" or "access denied" would
    // otherwise be believed. Interim STATUS_PENDING never gets here.
    return fail(FailureKind::BadSignature, "unsigned reply on a signed session");
}

}  // namespace tarnwick::smb
