#include "platform/drivequery/credential_rule.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::drivequery {

namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool same(const Credentials& a, const Credentials& b) {
    return a.domain == b.domain && a.user == b.user && a.password.reveal() == b.password.reveal();
}

}  // namespace

std::string serverKey(const std::string& hostAsWritten) {
    std::string host = hostAsWritten;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close != std::string::npos) {
            if (host.compare(close + 1, 1, ":") == 0) port = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else if (const std::size_t colon = host.find(':');
               colon != std::string::npos && colon == host.rfind(':')) {
        port = host.substr(colon + 1);
        host.erase(colon);
    }
    if (port.empty()) {
        port = "445";
    } else if (allDigits(port)) {
        port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host + "|" + port;
}

CredentialRule::Take CredentialRule::Lock::take(const std::string& host,
                                                std::optional<Credentials>& out) {
    CredentialRule& r = rule_;
    if (r.cancelled_) return Take::Cancelled;
    if (!r.current_) return Take::NoneKnown;
    const std::string server = serverKey(host);
    const auto had = r.had_.find(server);
    if (had != r.had_.end()) {
        switch (had->second) {
            case Had::Accepted:  // taken there already: again for another entry of it
                out = r.current_;
                return Take::Got;
            case Had::Pending:  // its answer decides
                return Take::Wait;
            case Had::Undecided:  // never twice to a server that did not take them
                return Take::Tried;
        }
    }
    if (!r.proven_) {
        if (r.proving_) return Take::Wait;
        if (!r.reservedFor_.empty() && r.reservedFor_ != server) return Take::Wait;
        r.proving_ = true;
        r.reservedFor_.clear();
    }
    r.had_[server] = Had::Pending;
    out = r.current_;
    return Take::Got;
}

CredentialRule::Take CredentialRule::Lock::takeProven(const std::string& host,
                                                      std::optional<Credentials>& out) {
    for (;;) {
        const Take t = take(host, out);
        if (t != Take::Wait) return t;
        wait();
    }
}

void CredentialRule::Lock::offer(Credentials credentials, const std::string& prover) {
    CredentialRule& r = rule_;
    r.current_ = std::move(credentials);
    r.proven_ = false;
    r.proving_ = false;
    r.had_.clear();
    r.reservedFor_ = prover.empty() ? std::string() : serverKey(prover);
    r.refusedBy_.clear();
    r.changed_.notify_all();
}

void CredentialRule::Lock::wait() { rule_.changed_.wait(lock_); }

void CredentialRule::Lock::changed() { rule_.changed_.notify_all(); }

void CredentialRule::logonResult(const std::string& host, const Credentials& used,
                                 LogonOutcome outcome) {
    std::lock_guard<std::mutex> lock(m_);
    if (!current_ || !same(*current_, used)) return;  // already forgotten
    const std::string server = serverKey(host);
    switch (outcome) {
        case LogonOutcome::Accepted:
            proven_ = true;
            proving_ = false;
            had_[server] = Had::Accepted;
            break;
        case LogonOutcome::Refused:
        case LogonOutcome::Ended:
            // Forgotten: whoever waits goes on as if none were known.
            current_.reset();
            proven_ = false;
            proving_ = false;
            reservedFor_.clear();
            had_.clear();
            refusedBy_ = host;
            break;
        case LogonOutcome::Undecided:
            // Not proven either way: the next server to take them proves them.
            if (!proven_) proving_ = false;
            if (had_[server] != Had::Accepted) had_[server] = Had::Undecided;
            break;
    }
    changed_.notify_all();
}

void CredentialRule::cancel() {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    reservedFor_.clear();
    changed_.notify_all();
}

void CredentialRule::resume() {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = false;
}

}  // namespace tarnwick::drivequery
