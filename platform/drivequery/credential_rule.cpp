#include "platform/drivequery/credential_rule.h"

namespace tarnwick::drivequery {

namespace {

bool same(const Credentials& a, const Credentials& b) {
    return a.domain == b.domain && a.user == b.user && a.password.reveal() == b.password.reveal();
}

}  // namespace

CredentialRule::Take CredentialRule::Lock::take(const std::string& host,
                                                std::optional<Credentials>& out) {
    CredentialRule& r = rule_;
    if (r.cancelled_) return Take::Cancelled;
    if (!r.current_) return Take::NoneKnown;
    if (r.tried_.count(host)) return Take::Tried;  // never twice to one server
    if (!r.proven_) {
        if (r.proving_) return Take::Wait;
        if (!r.reservedFor_.empty() && r.reservedFor_ != host) return Take::Wait;
        r.proving_ = true;
        r.reservedFor_.clear();
    }
    r.tried_.insert(host);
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
    r.tried_.clear();
    r.reservedFor_ = prover;
    r.refusedBy_.clear();
    r.changed_.notify_all();
}

void CredentialRule::Lock::wait() { rule_.changed_.wait(lock_); }

void CredentialRule::Lock::changed() { rule_.changed_.notify_all(); }

void CredentialRule::logonResult(const std::string& host, const Credentials& used,
                                 LogonOutcome outcome) {
    std::lock_guard<std::mutex> lock(m_);
    if (!current_ || !same(*current_, used)) return;  // already forgotten
    switch (outcome) {
        case LogonOutcome::Accepted:
            proven_ = true;
            proving_ = false;
            break;
        case LogonOutcome::Refused:
        case LogonOutcome::Ended:
            // Forgotten: whoever waits goes on as if none were known.
            current_.reset();
            proven_ = false;
            proving_ = false;
            reservedFor_.clear();
            tried_.clear();
            refusedBy_ = host;
            break;
        case LogonOutcome::Undecided:
            // Not proven either way: the next server to take them proves them.
            if (!proven_) proving_ = false;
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
