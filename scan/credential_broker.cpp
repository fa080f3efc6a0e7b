#include "scan/credential_broker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <set>

namespace tarnwick::scan {

using drivequery::CredentialRule;
using drivequery::Credentials;
using drivequery::LogonOutcome;
using Take = CredentialRule::Take;

// The question's state lives under the rule's lock, so that a worker waiting
// for the answer also sees the rule forget or prove details.
struct CredentialBroker::State {
    enum class Question { None, Queued, Asking };

    Ask ask;
    QThread* windowThread = nullptr;
    CredentialRule rule;
    Question question = Question::None;
    std::string questionHost;  // the server the question names
    bool declined = false;     // Cancel: no further question in this run
    bool answeredOnce = false;
    std::multiset<std::string> waiting;  // servers whose workers wait in credentialsFor

    void record(CredentialRule::Lock& lock, std::optional<Credentials> answer,
                const std::string& askedHost) {
        answeredOnce = true;
        question = Question::None;
        if (!answer) {
            declined = true;
            lock.changed();
        } else {
            // The server the question named proves the answer first.
            lock.offer(std::move(*answer), askedHost);
        }
    }
};

CredentialBroker::CredentialBroker(Ask ask) : state_(std::make_shared<State>()) {
    state_->ask = std::move(ask);
    state_->windowThread = QThread::currentThread();
}

CredentialBroker::~CredentialBroker() = default;

void CredentialBroker::askOnWindowThread(const std::shared_ptr<State>& s) {
    CredentialRule::Lock lock(s->rule);
    if (s->question != State::Question::Queued) return;
    // Everyone who wanted the answer was cancelled meanwhile: ask later, if at all.
    if (s->waiting.empty() || lock.cancelled()) {
        s->question = State::Question::None;
        lock.changed();
        return;
    }
    s->question = State::Question::Asking;
    const std::string host = s->questionHost;
    const std::string refusedBy = lock.refusedBy();
    lock.unlock();
    std::optional<Credentials> answer = s->ask ? s->ask(host, refusedBy) : std::nullopt;
    lock.relock();
    // The server the question named proves the answer, if its worker still waits.
    s->record(lock, std::move(answer), s->waiting.count(host) ? host : std::string());
}

std::optional<Credentials> CredentialBroker::credentialsFor(const std::string& host) {
    const std::shared_ptr<State> s = state_;
    CredentialRule::Lock lock(s->rule);
    std::optional<Credentials> out;
    if (QThread::currentThread() == s->windowThread) {
        // Called on the window thread itself: ask directly, never block.
        Take t = lock.take(host, out);
        if (t == Take::NoneKnown && !s->declined && s->question == State::Question::None) {
            s->question = State::Question::Asking;
            const std::string refusedBy = lock.refusedBy();
            lock.unlock();
            std::optional<Credentials> answer = s->ask ? s->ask(host, refusedBy) : std::nullopt;
            lock.relock();
            s->record(lock, std::move(answer), host);
            t = lock.take(host, out);
        }
        if (t == Take::Got) return out;
        return std::nullopt;
    }
    for (;;) {
        const Take t = lock.take(host, out);
        if (t == Take::Got) return out;
        if (t == Take::Tried || t == Take::Cancelled) return std::nullopt;
        if (t == Take::NoneKnown) {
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
        lock.wait();
        s->waiting.erase(it);
    }
}

std::optional<Credentials> CredentialBroker::knownCredentials(const std::string& host) {
    const std::shared_ptr<State> s = state_;
    CredentialRule::Lock lock(s->rule);
    std::optional<Credentials> out;
    // The window thread never blocks; a worker waits while another server
    // proves newly typed details.
    const Take t = QThread::currentThread() == s->windowThread ? lock.take(host, out)
                                                               : lock.takeProven(host, out);
    if (t == Take::Got) return out;
    return std::nullopt;
}

void CredentialBroker::logonResult(const std::string& host, const Credentials& used,
                                   LogonOutcome outcome) {
    state_->rule.logonResult(host, used, outcome);
}

void CredentialBroker::suspend() { state_->rule.cancel(); }

void CredentialBroker::resume() { state_->rule.resume(); }

bool CredentialBroker::answered() const {
    CredentialRule::Lock lock(state_->rule);
    return state_->answeredOnce;
}

}  // namespace tarnwick::scan
