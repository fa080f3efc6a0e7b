#include "scan/credential_broker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <set>

namespace tarnwick::scan {

using drivequery::Credentials;
using drivequery::LogonOutcome;

namespace {

bool same(const Credentials& a, const Credentials& b) {
    return a.domain == b.domain && a.user == b.user && a.password.reveal() == b.password.reveal();
}

}  // namespace

struct CredentialBroker::State {
    enum class Question { None, Queued, Asking };

    Ask ask;
    QThread* windowThread = nullptr;
    mutable std::mutex m;
    std::condition_variable changed;
    Question question = Question::None;
    std::string questionHost;  // the server the question names
    bool declined = false;     // Cancel: no further question in this run
    bool answeredOnce = false;

    // The details typed last, until a server refuses them.
    std::optional<Credentials> current;
    bool proven = false;
    bool proving = false;         // a server is logging on with them for the first time
    std::string reservedFor;      // the server the question named, which proves them first
    std::set<std::string> tried;  // servers they were handed to
    std::string refusedBy;        // the server that refused the details typed before

    std::multiset<std::string> waiting;  // servers whose workers wait in credentialsFor
    bool suspended = false;

    enum class Take { Got, None, Wait, NothingKnown };
    // What current offers host; hands it out when it can.
    Take take(const std::string& host, std::optional<Credentials>& out) {
        if (!current) return Take::NothingKnown;
        if (tried.count(host)) return Take::None;  // never twice to one server
        if (!proven) {
            if (proving) return Take::Wait;
            if (!reservedFor.empty() && reservedFor != host) return Take::Wait;
            proving = true;
            reservedFor.clear();
        }
        tried.insert(host);
        out = current;
        return Take::Got;
    }

    void record(std::optional<Credentials> answer, const std::string& askedHost) {
        answeredOnce = true;
        question = Question::None;
        if (!answer) {
            declined = true;
        } else {
            current = std::move(answer);
            proven = false;
            proving = false;
            tried.clear();
            reservedFor = askedHost;
            refusedBy.clear();
        }
        changed.notify_all();
    }
};

CredentialBroker::CredentialBroker(Ask ask) : state_(std::make_shared<State>()) {
    state_->ask = std::move(ask);
    state_->windowThread = QThread::currentThread();
}

CredentialBroker::~CredentialBroker() = default;

void CredentialBroker::askOnWindowThread(const std::shared_ptr<State>& s) {
    std::string host;
    std::string refusedBy;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->question != State::Question::Queued) return;
        // Everyone who wanted the answer was cancelled meanwhile: ask later, if at all.
        if (s->waiting.empty() || s->suspended) {
            s->question = State::Question::None;
            s->changed.notify_all();
            return;
        }
        s->question = State::Question::Asking;
        host = s->questionHost;
        refusedBy = s->refusedBy;
    }
    std::optional<Credentials> answer = s->ask ? s->ask(host, refusedBy) : std::nullopt;
    std::lock_guard<std::mutex> lock(s->m);
    // The server the question named proves the answer, if its worker still waits.
    s->record(std::move(answer), s->waiting.count(host) ? host : std::string());
}

std::optional<Credentials> CredentialBroker::credentialsFor(const std::string& host) {
    const std::shared_ptr<State> s = state_;
    std::unique_lock<std::mutex> lock(s->m);
    std::optional<Credentials> out;
    if (QThread::currentThread() == s->windowThread) {
        // Called on the window thread itself: ask directly, never block.
        if (s->suspended) return std::nullopt;
        State::Take t = s->take(host, out);
        if (t == State::Take::NothingKnown && !s->declined &&
            s->question == State::Question::None) {
            s->question = State::Question::Asking;
            const std::string refusedBy = s->refusedBy;
            lock.unlock();
            std::optional<Credentials> answer = s->ask ? s->ask(host, refusedBy) : std::nullopt;
            lock.lock();
            s->record(std::move(answer), host);
            t = s->take(host, out);
        }
        if (t == State::Take::Got) return out;
        return std::nullopt;
    }
    for (;;) {
        if (s->suspended) return std::nullopt;
        const State::Take t = s->take(host, out);
        if (t == State::Take::Got) return out;
        if (t == State::Take::None) return std::nullopt;
        if (t == State::Take::NothingKnown) {
            if (s->declined) return std::nullopt;
            if (s->question == State::Question::None) {
                s->question = State::Question::Queued;
                s->questionHost = host;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [s] { askOnWindowThread(s); },
                    Qt::QueuedConnection);
            }
        }
        auto it = s->waiting.insert(host);
        s->changed.wait(lock);
        s->waiting.erase(it);
    }
}

std::optional<Credentials> CredentialBroker::knownCredentials(const std::string& host) {
    const std::shared_ptr<State> s = state_;
    std::unique_lock<std::mutex> lock(s->m);
    const bool windowThread = QThread::currentThread() == s->windowThread;
    std::optional<Credentials> out;
    for (;;) {
        if (s->suspended) return std::nullopt;
        const State::Take t = s->take(host, out);
        if (t == State::Take::Got) return out;
        if (t != State::Take::Wait || windowThread) return std::nullopt;
        // New details are being proven on another server: wait for its answer.
        s->changed.wait(lock);
    }
}

void CredentialBroker::logonResult(const std::string& host, const Credentials& used,
                                   LogonOutcome outcome) {
    std::lock_guard<std::mutex> lock(state_->m);
    State& s = *state_;
    if (!s.current || !same(*s.current, used)) return;  // details already forgotten
    switch (outcome) {
        case LogonOutcome::Accepted:
            s.proven = true;
            s.proving = false;
            break;
        case LogonOutcome::Refused:
        case LogonOutcome::Ended:
            // Forgotten: whoever waits goes on as if none were known, and the
            // next server that needs a logon asks again.
            s.current.reset();
            s.proven = false;
            s.proving = false;
            s.reservedFor.clear();
            s.tried.clear();
            s.refusedBy = host;
            break;
        case LogonOutcome::Undecided:
            // Not proven either way: the next server to use them proves them.
            if (!s.proven) s.proving = false;
            break;
    }
    s.changed.notify_all();
}

void CredentialBroker::suspend() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->suspended = true;
    state_->reservedFor.clear();
    state_->changed.notify_all();
}

void CredentialBroker::resume() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->suspended = false;
}

bool CredentialBroker::answered() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->answeredOnce;
}

}  // namespace tarnwick::scan
