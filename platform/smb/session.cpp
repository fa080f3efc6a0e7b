#include "platform/smb/session.h"

#include <openssl/rand.h>

#include <algorithm>

#include "platform/smb/crypto/signing.h"
#include "platform/smb/ioctl.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session_setup.h"

namespace tarnwick::smb {

namespace {

constexpr int kMaxLogonLegs = 8;

Failure cryptoFailure(const char* what, crypto::Error e) {
    return fail(FailureKind::Malformed, std::string(what) + ": " + crypto::errorName(e));
}

}  // namespace

Session::Session(Transport& transport, SessionOptions options)
    : conn_(transport,
            ConnectionOptions{options.replyTimeout, options.until, std::move(options.onReply)}),
      dialects_(std::move(options.dialects)) {}

Status Session::negotiate() {
    NegotiateRequest req;
    req.dialects = dialects_;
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

    auto reply = conn_.exchange(Request{Command::Negotiate, 0, false, body.take()}, false);
    if (!reply.ok()) return reply.error();
    const Reply& r = reply.value();
    if (r.header.status != ntstatus::kSuccess) return statusFailure(r.header.status);
    auto resp = decodeNegotiateResponse(r.message);
    if (!resp.ok()) return poisoned(resp.error());
    if (std::find(req.dialects.begin(), req.dialects.end(), resp.value().dialect) ==
        req.dialects.end()) {
        return poisoned(malformed("server chose a dialect that was not offered"));
    }
    conn_.security().dialect = resp.value().dialect;
    serverSecurityMode_ = resp.value().securityMode;
    serverCapabilities_ = resp.value().capabilities;
    serverGuid_ = resp.value().serverGuid;
    offer_ = req;
    if (conn_.security().dialect == Dialect::Smb311) {
        conn_.security().cipher = resp.value().cipher;
        crypto::Status a = connectionPreauth_.update(conn_.lastRequest());
        crypto::Status b = connectionPreauth_.update(r.message);
        if (!a.ok() || !b.ok())
            return poisoned(cryptoFailure("preauth hash", a.ok() ? b.error() : a.error()));
    } else if (isSmb3(conn_.security().dialect) && (serverCapabilities_ & caps::kEncryption)) {
        conn_.security().cipher = Cipher::Aes128Ccm;
    }
    conn_.security().negotiated = true;
    return {};
}

Status Session::sendLogoff() {
    Writer w;
    encodeEmptyRequest(w);
    Request r{Command::Logoff, 0, false, w.take(), true};
    std::vector<Request> one;
    one.push_back(std::move(r));
    auto ids = conn_.send(std::move(one), encryptAll_);
    if (!ids.ok()) return ids.error();
    return {};
}

Status Session::deriveKeys(const crypto::PreauthHash& preauth,
                           const crypto::SecretBytes& sessionKey) {
    if (sessionKey.empty()) return fail(FailureKind::Auth, "no session key");
    auto keys = crypto::deriveSessionKeys(
        conn_.security().dialect, sessionKey.view(),
        conn_.security().dialect == Dialect::Smb311 ? preauth.view() : crypto::ByteView());
    if (!keys.ok())
        return fail(FailureKind::Auth, std::string("keys: ") + crypto::errorName(keys.error()));
    conn_.security().keys = std::move(keys).value();
    return {};
}

Status Session::logon(Authenticator& auth, Bytes firstToken) {
    if (conn_.broken()) return *conn_.broken();
    Security& sec = conn_.security();
    if (!sec.negotiated) return malformed("logon before NEGOTIATE");
    if (sec.sessionId != 0) {
        Status st = sendLogoff();
        if (!st.ok()) return st;
    }
    sec.sessionId = 0;
    sec.signing = false;
    encryptAll_ = false;
    sec.keys = crypto::SessionKeys();
    logonKind_.reset();

    const bool proves = auth.kind() == LogonKind::Kerberos || auth.kind() == LogonKind::Ntlm;
    const std::uint16_t securityMode =
        proves ? (secmode::kSigningEnabled | secmode::kSigningRequired) : secmode::kSigningEnabled;
    crypto::PreauthHash preauth = connectionPreauth_;
    auto leg = logonLegs(auth, std::move(firstToken), securityMode, preauth);
    if (!leg.ok()) return leg.error();
    return acceptLogon(auth, leg.value(), preauth, proves);
}

Expected<Session::FinalLeg> Session::logonLegs(Authenticator& auth, Bytes token,
                                               std::uint16_t securityMode,
                                               crypto::PreauthHash& preauth) {
    Security& sec = conn_.security();
    std::uint64_t established = 0;
    for (int leg = 0; leg < kMaxLogonLegs; ++leg) {
        Writer w;
        encodeSessionSetupRequest(w, securityMode, token);
        sec.sessionId = established;
        auto reply = conn_.exchange(Request{Command::SessionSetup, 0, false, w.take()}, false);
        if (!reply.ok()) return reply.error();
        Reply& r = reply.value();
        if (sec.dialect == Dialect::Smb311) {
            crypto::Status st = preauth.update(conn_.lastRequest());
            if (!st.ok()) return poisoned(cryptoFailure("preauth hash", st.error())).error();
        }
        if (leg > 0 && r.header.sessionId != established) {
            return poisoned(malformed("logon answered for another session")).error();
        }
        established = r.header.sessionId;
        const std::uint32_t status = r.header.status;
        if (status != ntstatus::kSuccess && status != ntstatus::kMoreProcessingRequired) {
            sec.sessionId = 0;
            return statusFailure(status);
        }
        if (established == 0) return poisoned(malformed("logon without a session id")).error();
        auto resp = decodeSessionSetupResponse(r.message);
        if (!resp.ok()) return poisoned(resp.error()).error();
        sec.sessionId = established;
        if (status == ntstatus::kSuccess) {
            return FinalLeg{std::move(r), std::move(resp.value().token), resp.value().sessionFlags};
        }
        if (sec.dialect == Dialect::Smb311) {
            crypto::Status st = preauth.update(r.message);
            if (!st.ok()) return poisoned(cryptoFailure("preauth hash", st.error())).error();
        }
        auto next = auth.step(resp.value().token);
        if (!next.ok()) {
            sec.sessionId = 0;
            return next.error();
        }
        token = std::move(next.value());
    }
    return poisoned(malformed("logon took too many legs")).error();
}

Status Session::acceptLogon(Authenticator& auth, const FinalLeg& leg,
                            const crypto::PreauthHash& preauth, bool proves) {
    Security& sec = conn_.security();
    const std::uint16_t flags = leg.sessionFlags;
    const bool guestOrNull = auth.kind() == LogonKind::Anonymous ||
                             auth.kind() == LogonKind::Guest ||
                             (flags & (sessionflags::kIsGuest | sessionflags::kIsNull)) != 0;
    Status done = auth.finish(leg.token, guestOrNull);
    if (proves && (flags & (sessionflags::kIsGuest | sessionflags::kIsNull)) != 0) {
        // A password or ticket logon answered as a guest or null session: one
        // bit anyone on the way can set, and it would turn off signing. Refused,
        // and nothing more is sent on that session.
        sec.sessionId = 0;
        return fail(FailureKind::Unproven, "logon answered as a guest or null session");
    }
    if (!done.ok()) {
        // The server accepted us but could not prove itself: refuse the session.
        // A token that was not even well formed stays an invalid reply, and a
        // logon this client cannot sign with says so.
        (void)sendLogoff();
        sec.sessionId = 0;
        if (done.error().kind == FailureKind::Malformed ||
            done.error().kind == FailureKind::Unsupported)
            return done.error();
        return fail(FailureKind::Unproven, done.error().detail);
    }
    if (!guestOrNull) {
        Status keyed = deriveKeys(preauth, auth.sessionKey());
        if (!keyed.ok()) return poisoned(keyed.error());
        if ((leg.reply.header.flags & hdrflags::kSigned) == 0)
            return poisoned(fail(FailureKind::BadSignature, "unsigned logon reply"));
        if (!crypto::verify(sec.dialect, sec.keys.signingKey.view(), leg.reply.message))
            return poisoned(fail(FailureKind::BadSignature));
        sec.signing = true;
    }
    encryptAll_ = (flags & sessionflags::kEncryptData) != 0;
    if (encryptAll_ && (guestOrNull || !isSmb3(sec.dialect) || sec.cipher == Cipher::None)) {
        return poisoned(
            fail(FailureKind::Unsupported, "the server wants encryption this logon cannot give"));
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

bool Session::needsValidation() const {
    return !negotiationValidated_ && conn_.security().signing &&
           (conn_.security().dialect == Dialect::Smb300 ||
            conn_.security().dialect == Dialect::Smb302);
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
    if (a.dialects.front() != conn_.security().dialect || a.securityMode != serverSecurityMode_ ||
        a.capabilities != serverCapabilities_ || a.guid != serverGuid_) {
        return poisoned(malformed("negotiation was altered on the way"));
    }
    negotiationValidated_ = true;
    return {};
}

Status Session::validateNegotiation(const Tree& tree) {
    auto reply = conn_.exchange(validationRequest(tree), tree.encrypted);
    if (!reply.ok()) return poisoned(reply.error());
    return checkValidation(reply.value());
}

Status Session::logoff() {
    if (conn_.broken()) return *conn_.broken();
    if (conn_.security().sessionId != 0) {
        Status st = sendLogoff();
        if (!st.ok()) return st;
    }
    Status st = conn_.drain(conn_.replyDeadline());
    if (!st.ok()) return st;
    conn_.security().sessionId = 0;
    conn_.security().signing = false;
    encryptAll_ = false;
    conn_.security().keys = crypto::SessionKeys();
    return {};
}

}  // namespace tarnwick::smb
