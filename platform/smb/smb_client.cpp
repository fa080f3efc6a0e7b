#include "platform/smb/smb_client.h"

#include <algorithm>

#include "platform/smb/gss_auth.h"
#include "platform/smb/ntlmssp.h"
#include "platform/smb/ntstatus.h"

namespace tarnwick::smb {

namespace {

// A failing SESSION_SETUP status: the server wants a (different) logon.
bool wantsLogon(const Failure& f) { return f.kind == FailureKind::Status; }

// What the credential provider is told of a logon with its credentials.
drivequery::LogonOutcome outcomeOf(const Status& st) {
    if (st.ok()) return drivequery::LogonOutcome::Accepted;
    const Failure& f = st.error();
    if (f.kind != FailureKind::Status) return drivequery::LogonOutcome::Undecided;
    switch (f.status) {
        case ntstatus::kAccountLockedOut:
        case ntstatus::kAccountDisabled:
        case ntstatus::kPasswordExpired:
        case ntstatus::kAccountRestriction:
            return drivequery::LogonOutcome::Ended;
        default:
            return drivequery::LogonOutcome::Refused;
    }
}

// Failures that concern one share and leave the session usable for the next.
bool isShareLevel(const Failure& f) {
    return f.kind == FailureKind::Status || f.kind == FailureKind::BadPath ||
           f.kind == FailureKind::Unsupported;
}

}  // namespace

SmbClient::SmbClient(SmbOptions options, std::unique_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {}

SmbClient::~SmbClient() { disconnect(); }

void SmbClient::cancel() {
    cancelled_ = true;
    transport_->cancel();
}

std::optional<LogonKind> SmbClient::logonKind() const {
    return session_ ? session_->logonKind() : std::nullopt;
}

std::optional<Dialect> SmbClient::dialect() const {
    if (!session_ || !session_->loggedOn()) return std::nullopt;
    return session_->dialect();
}

SessionStats SmbClient::stats() const { return session_ ? session_->stats() : SessionStats{}; }

void SmbClient::disconnect() {
    if (session_ && !cancelled_) (void)session_->logoff();
    session_.reset();
    transport_->close();
    connectedTo_.clear();
}

Status SmbClient::connect(const SharePath& path) {
    serverDeadline_ = Clock::now() + options_.serverDeadline;
    Status st = transport_->connect(
        path.host, path.port, std::min(Clock::now() + options_.connectTimeout, serverDeadline_));
    if (!st.ok()) return st;
    SessionOptions so;
    so.replyTimeout = options_.replyTimeout;
    so.until = serverDeadline_;
    if (!options_.dialects.empty()) so.dialects = options_.dialects;
    so.onReply = options_.onReply;
    session_ = std::make_unique<Session>(*transport_, std::move(so));
    st = session_->negotiate();
    if (!st.ok()) return st;
    return logon(path);
}

Status SmbClient::logonWith(LogonKind kind, const SharePath& path,
                            const drivequery::Credentials* credentials, bool* notStarted) {
    std::unique_ptr<Authenticator> auth;
    if (options_.makeAuthenticator) {
        auth = options_.makeAuthenticator(kind, path.host, credentials);
    } else {
        switch (kind) {
            case LogonKind::Kerberos:
                auth = makeKerberosAuthenticator(path.host);
                break;
            case LogonKind::Ntlm:
                auth = makeNtlmAuthenticator(path.host, *credentials);
                break;
            case LogonKind::Guest:
                auth = makeGuestAuthenticator(path.host);
                break;
            case LogonKind::Anonymous:
                auth = makeAnonymousAuthenticator();
                break;
        }
    }
    if (!auth) return fail(FailureKind::Auth, "no such logon");
    if (kind != LogonKind::Kerberos) madeOther_ = true;
    auto first = auth->start();
    if (!first.ok()) {
        if (notStarted != nullptr) *notStarted = true;
        return first.error();
    }
    return session_->logon(*auth, std::move(first.value()));
}

std::optional<drivequery::Credentials> SmbClient::askProvider(const std::string& host) {
    if (providerAsked_ || !options_.credentials) return std::nullopt;
    providerAsked_ = true;
    return options_.credentials->credentialsFor(host);
}

Status SmbClient::logonWithCredentials(const SharePath& path, const drivequery::Credentials& c) {
    // A password goes to a server at most once, whatever the provider hands back.
    for (const auto& t : tried_)
        if (t.domain == c.domain && t.user == c.user && t.password.reveal() == c.password.reveal())
            return fail(FailureKind::NoCredentials);
    tried_.push_back(c);
    Status st = logonWith(LogonKind::Ntlm, path, &c);
    const drivequery::LogonOutcome outcome = outcomeOf(st);
    if (outcome == drivequery::LogonOutcome::Refused || outcome == drivequery::LogonOutcome::Ended)
        forgetNtlmCredentials(c);
    if (options_.credentials) options_.credentials->logonResult(path.hostAsWritten, c, outcome);
    return st;
}

Status SmbClient::logonAskingForCredentials(const SharePath& path, Failure why) {
    auto c = askProvider(path.hostAsWritten);
    if (!c) {
        // Without credentials the server's refusal stands: 70.
        return wantsLogon(why) ? fail(FailureKind::NoCredentials) : why;
    }
    return logonWithCredentials(path, *c);
}

Status SmbClient::logon(const SharePath& path) {
    const LogonChoice choice = options_.logonsFor ? options_.logonsFor(path.hostAsWritten)
                                                  : LogonChoice{options_.kerberos, true};
    if (!choice.others && (!choice.kerberos || path.ipLiteral))
        return fail(FailureKind::Unsupported,
                    choice.kerberos ? "Kerberos needs a host name" : "no logon allowed");
    // Kerberos when a ticket for cifs@host can be had; once the server has
    // seen a Kerberos attempt there is no falling back.
    if (choice.kerberos && !path.ipLiteral) {
        bool notStarted = false;
        Status st = logonWith(LogonKind::Kerberos, path, nullptr, &notStarted);
        if (st.ok() || !notStarted || !choice.others) return st;
        madeOther_ = false;
        Status rest = logonOtherwise(path);
        // Where no other logon may even be made, why no ticket could be had
        // is the answer.
        return rest.ok() || madeOther_ ? rest : st;
    }
    return logonOtherwise(path);
}

Status SmbClient::logonOtherwise(const SharePath& path) {
    if (!knownAsked_ && options_.credentials) {
        knownAsked_ = true;
        if (auto c = options_.credentials->knownCredentials(path.hostAsWritten)) {
            Status st = logonWithCredentials(path, *c);
            if (st.ok()) return st;
            if (st.error().kind == FailureKind::Unproven) {
                // Answered only as a guest: nothing more goes over that session,
                // but a guest logon of its own serves where the server allows one.
                Status guest = logonWith(LogonKind::Guest, path, nullptr);
                return guest.ok() ? guest : st;
            }
            // Refused: the server may still take a guest, or ask for others.
            if (!wantsLogon(st.error())) return st;
        }
    }
    Status st = logonWith(LogonKind::Guest, path, nullptr);
    // A security library that cannot answer as a guest (wine's NTLM has no
    // empty password) leaves the anonymous logon, which proves no more.
    const bool noGuestHere = !st.ok() && st.error().kind == FailureKind::Auth;
    if (st.ok() || !(wantsLogon(st.error()) || noGuestHere)) return st;
    st = logonWith(LogonKind::Anonymous, path, nullptr);
    if (st.ok() || !wantsLogon(st.error())) return st;
    return logonAskingForCredentials(path, st.error());
}

Expected<ShareFacts> SmbClient::probe(const SharePath& path) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    const std::string key = path.host + "|" + std::to_string(path.port);
    if (key != connectedTo_) {
        disconnect();
        hostFailure_.reset();
        connectedTo_ = key;
        Status st = connect(path);
        if (!st.ok()) {
            hostFailure_ = st.error();
            return st.error();
        }
    }
    if (hostFailure_) return *hostFailure_;
    if (Clock::now() >= serverDeadline_) {
        hostFailure_ = fail(FailureKind::Timeout, "the server's time is up");
        return *hostFailure_;
    }

    auto tree = session_->treeConnect(path.host, path.share);
    if (!tree.ok() && tree.error().isStatus(ntstatus::kAccessDenied) &&
        (session_->logonKind() == LogonKind::Guest ||
         session_->logonKind() == LogonKind::Anonymous)) {
        // A guest is turned away: this share wants a logon. Without credentials
        // the refusal stands and the guest session serves the other shares.
        auto c = askProvider(path.hostAsWritten);
        if (!c) return tree.error();
        Status st = logonWithCredentials(path, *c);
        if (!st.ok()) {
            hostFailure_ = st.error();
            return st.error();
        }
        tree = session_->treeConnect(path.host, path.share);
    }
    if (!tree.ok()) {
        if (!session_->loggedOn() || !isShareLevel(tree.error())) hostFailure_ = tree.error();
        return tree.error();
    }
    auto facts = session_->queryRoot(tree.value());
    Status closed = session_->treeDisconnect(tree.value());
    if (!facts.ok()) {
        if (!isShareLevel(facts.error())) hostFailure_ = facts.error();
        return facts.error();
    }
    if (!closed.ok()) hostFailure_ = closed.error();
    return facts;
}

std::vector<Expected<ShareFacts>> SmbClient::probeMany(const std::vector<SharePath>& paths) {
    std::vector<Expected<ShareFacts>> out;
    const bool oneServer = std::all_of(paths.begin(), paths.end(), [&](const SharePath& p) {
        return p.host == paths.front().host && p.port == paths.front().port;
    });
    if (paths.empty() || !oneServer) {
        for (const SharePath& p : paths) out.push_back(probe(p));
        return out;
    }
    out.assign(paths.size(), Expected<ShareFacts>(fail(FailureKind::Cancelled)));
    if (cancelled_) return out;
    const SharePath& first = paths.front();
    const std::string key = first.host + "|" + std::to_string(first.port);
    if (key != connectedTo_) {
        disconnect();
        hostFailure_.reset();
        connectedTo_ = key;
        Status st = connect(first);
        if (!st.ok()) hostFailure_ = st.error();
    }
    if (!hostFailure_ && Clock::now() >= serverDeadline_)
        hostFailure_ = fail(FailureKind::Timeout, "the server's time is up");
    if (hostFailure_) {
        out.assign(paths.size(), Expected<ShareFacts>(*hostFailure_));
        return out;
    }

    // Every share's TREE_CONNECT and queries in one burst where the server
    // takes that, otherwise the TREE_CONNECTs in one and the queries in another.
    std::vector<std::string> shares;
    for (const SharePath& p : paths) shares.push_back(p.share);
    auto answers = session_->connectAndQueryMany(first.host, shares);
    std::vector<Tree> connected;
    std::vector<std::size_t> connectedAt;
    std::vector<std::size_t> oneByOne;  // a guest turned away: these may need a logon
    const bool guest =
        session_->logonKind() == LogonKind::Guest || session_->logonKind() == LogonKind::Anonymous;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Expected<Tree>& tree = answers[i].tree;
        if (tree.ok()) {
            connected.push_back(tree.value());
            connectedAt.push_back(i);
        } else if (guest && tree.error().isStatus(ntstatus::kAccessDenied)) {
            oneByOne.push_back(i);
        } else {
            out[i] = tree.error();
            if (!session_->loggedOn() || !isShareLevel(tree.error())) hostFailure_ = tree.error();
        }
    }
    if (hostFailure_) {
        for (std::size_t i : connectedAt) out[i] = *hostFailure_;
        for (std::size_t i : oneByOne) out[i] = *hostFailure_;
        return out;
    }
    for (std::size_t i : connectedAt) {
        out[i] = answers[i].facts ? std::move(*answers[i].facts)
                                  : Expected<ShareFacts>(malformed("share not asked"));
        if (!out[i].ok() && !isShareLevel(out[i].error())) hostFailure_ = out[i].error();
    }
    if (!connected.empty() && session_->unconfirmed()) {
        // The negotiation did not hold: nothing this session said counts.
        const Failure why = hostFailure_ ? *hostFailure_ : malformed("negotiation not confirmed");
        hostFailure_ = why;
        out.assign(paths.size(), Expected<ShareFacts>(why));
        return out;
    }
    if (oneByOne.empty()) {
        // All asked: the trees and the session end in one burst, waiting for nothing.
        Status ended = hostFailure_ ? Status(*hostFailure_) : session_->endAll(connected);
        if (!ended.ok() && !hostFailure_) hostFailure_ = ended.error();
        transport_->close();
        connectedTo_.clear();
        return out;
    }
    for (const Tree& t : connected) {
        Status closed = session_->treeDisconnect(t);
        if (!closed.ok()) hostFailure_ = closed.error();
    }
    for (std::size_t i : oneByOne) out[i] = probe(paths[i]);
    return out;
}

}  // namespace tarnwick::smb
