#include "scan/credential_broker.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarnwick::scan {

using drivequery::Credentials;

struct CredentialBroker::State {
    enum class Phase { NotAsked, Queued, Asking, Given, Declined };

    Ask ask;
    QThread* windowThread = nullptr;
    mutable std::mutex m;
    std::condition_variable changed;
    Phase phase = Phase::NotAsked;
    std::optional<Credentials> given;
    std::string host;  // the server the question names
    int waiting = 0;   // workers blocked in credentialsFor
    bool suspended = false;
};

CredentialBroker::CredentialBroker(Ask ask) : state_(std::make_shared<State>()) {
    state_->ask = std::move(ask);
    state_->windowThread = QThread::currentThread();
}

CredentialBroker::~CredentialBroker() = default;

void CredentialBroker::askOnWindowThread(const std::shared_ptr<State>& s) {
    std::string host;
    {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->phase != State::Phase::Queued) return;
        // Everyone who wanted the answer was cancelled meanwhile: ask later, if at all.
        if (s->waiting == 0 || s->suspended) {
            s->phase = State::Phase::NotAsked;
            return;
        }
        s->phase = State::Phase::Asking;
        host = s->host;
    }
    std::optional<Credentials> answer = s->ask ? s->ask(host) : std::nullopt;
    std::lock_guard<std::mutex> lock(s->m);
    s->given = std::move(answer);
    s->phase = s->given ? State::Phase::Given : State::Phase::Declined;
    s->changed.notify_all();
}

std::optional<Credentials> CredentialBroker::credentialsFor(const std::string& host) {
    const std::shared_ptr<State> s = state_;
    std::unique_lock<std::mutex> lock(s->m);
    if (QThread::currentThread() == s->windowThread) {
        // Called on the window thread itself: ask directly, there is no one to wait for.
        if (s->phase == State::Phase::NotAsked || s->phase == State::Phase::Queued) {
            if (s->suspended) return std::nullopt;
            s->phase = State::Phase::Asking;
            lock.unlock();
            std::optional<Credentials> answer = s->ask ? s->ask(host) : std::nullopt;
            lock.lock();
            s->given = std::move(answer);
            s->phase = s->given ? State::Phase::Given : State::Phase::Declined;
            s->changed.notify_all();
        }
        // Never block the window thread on a question it is itself showing.
        if (s->phase == State::Phase::Given) return s->given;
        return std::nullopt;
    }
    for (;;) {
        if (s->phase == State::Phase::Given) return s->given;
        if (s->phase == State::Phase::Declined || s->suspended) return std::nullopt;
        if (s->phase == State::Phase::NotAsked) {
            s->phase = State::Phase::Queued;
            s->host = host;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [s] { askOnWindowThread(s); }, Qt::QueuedConnection);
        }
        ++s->waiting;
        s->changed.wait(lock);
        --s->waiting;
    }
}

std::optional<Credentials> CredentialBroker::knownCredentials(const std::string& /*host*/) {
    std::lock_guard<std::mutex> lock(state_->m);
    if (state_->phase == State::Phase::Given) return state_->given;
    return std::nullopt;
}

void CredentialBroker::suspend() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->suspended = true;
    state_->changed.notify_all();
}

void CredentialBroker::resume() {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->suspended = false;
}

bool CredentialBroker::answered() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->phase == State::Phase::Given || state_->phase == State::Phase::Declined;
}

}  // namespace tarnwick::scan
