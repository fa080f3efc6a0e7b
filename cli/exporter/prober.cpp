#include "cli/exporter/prober.h"

#include <algorithm>
#include <future>

namespace tarnwick::cli::exporter {

namespace {

// A probe that would have less than this before its last scrape ends is not
// started: it could not answer, and would only take a worker from the next.
constexpr auto kLeastTimeToStart = std::chrono::milliseconds(100);

}  // namespace

Prober::Prober(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int jobs)
    : jobs_(std::max(1, jobs)),
      engine_(std::move(factory), jobs_, [this](fanout::JobId) { poke(); }),
      thread_([this] { loop(); }) {}

Prober::~Prober() {
    {
        std::lock_guard<std::mutex> lock(wakeM_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    engine_.cancel();
}

void Prober::poke() {
    {
        std::lock_guard<std::mutex> lock(wakeM_);
        dirty_ = true;
    }
    wake_.notify_one();
}

void Prober::start(const std::string& key, fanout::Job job, Clock::time_point deadline, Done done) {
    {
        std::lock_guard<std::mutex> lock(m_);
        auto [it, added] = flights_.emplace(key, nullptr);
        if (added) {
            it->second = std::make_shared<Flight>();
            it->second->key = key;
            it->second->job = std::move(job);
            it->second->created = Clock::now();
            waiting_.push_back(it->second);
        }
        it->second->waiters.push_back(Waiter{deadline, std::move(done), !added});
    }
    poke();
}

std::shared_ptr<const Outcome> Prober::probe(const std::string& key, fanout::Job job,
                                             Clock::time_point deadline, bool* shared) {
    std::promise<std::pair<std::shared_ptr<const Outcome>, bool>> result;
    auto answer = result.get_future();
    start(key, std::move(job), deadline, [&result](std::shared_ptr<const Outcome> o, bool s) {
        result.set_value({o, s});
    });
    auto [outcome, wasShared] = answer.get();
    if (shared) *shared = wasShared;
    return outcome;
}

void Prober::loop() {
    std::unique_lock<std::mutex> wake(wakeM_);
    while (!stopping_) {
        dirty_ = false;
        wake.unlock();
        std::vector<Call> calls;
        Clock::time_point next;
        {
            std::lock_guard<std::mutex> lock(m_);
            next = pass(calls);
        }
        for (Call& c : calls) c.first(std::move(c.second.first), c.second.second);
        calls.clear();
        wake.lock();
        wake_.wait_until(wake, next, [&] { return dirty_ || stopping_; });
    }
}

void Prober::collect(Flight& f) {
    for (std::size_t i = 0; i < f.have.size(); ++i) {
        if (f.have[i]) continue;
        fanout::Taken t = engine_.tryTake(f.id, i);
        if (t.pending) continue;
        f.have[i] = true;
        f.answers[i] = std::move(t.answer);
        ++f.got;
    }
}

void Prober::endWaiters(Flight& f, Clock::time_point now, bool all, std::vector<Call>& calls) {
    std::shared_ptr<Outcome> outcome;
    auto& w = f.waiters;
    for (auto it = w.begin(); it != w.end();) {
        if (!all && it->deadline > now) {
            ++it;
            continue;
        }
        if (!outcome) {
            outcome = std::make_shared<Outcome>();
            outcome->answers = f.answers;
            outcome->answers.resize(f.job.paths.size());
            outcome->seconds = std::chrono::duration<double>(now - f.created).count();
            outcome->timedOut = !all;
        }
        calls.push_back({std::move(it->done), {outcome, it->shared}});
        it = w.erase(it);
    }
}

Prober::Clock::time_point Prober::pass(std::vector<Call>& calls) {
    const auto now = Clock::now();
    Clock::time_point next = now + std::chrono::hours(1);
    // A cut call still holds its socket until its worker is through.
    for (auto it = cut_.begin(); it != cut_.end();) {
        if (engine_.finished(*it)) {
            --busy_;
            it = cut_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = flights_.begin(); it != flights_.end();) {
        Flight& f = *it->second;
        if (!f.running) {
            ++it;
            continue;
        }
        collect(f);
        // A scrape whose deadline has passed has timed out, whatever came in
        // meanwhile; the others get every answer once all are in.
        endWaiters(f, now, false, calls);
        if (f.got == f.have.size()) endWaiters(f, now, true, calls);
        if (f.waiters.empty()) {
            // Cuts a call still in flight: its socket is closed.
            engine_.release(f.id);
            cut_.push_back(f.id);
            --running_;
            it = flights_.erase(it);
            continue;
        }
        for (const Waiter& w : f.waiters) next = std::min(next, w.deadline);
        ++it;
    }
    submitWaiting(now, calls);
    for (const auto& f : waiting_)
        for (const Waiter& w : f->waiters) next = std::min(next, w.deadline);
    return next;
}

void Prober::submitWaiting(Clock::time_point now, std::vector<Call>& calls) {
    // Scrapes that ended while their probe waited for a worker leave, and so
    // do those too close to their end for a probe to answer in time; a probe
    // whose scrapes have all gone is never started.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Flight& f = **it;
        endWaiters(f, now + kLeastTimeToStart, false, calls);
        if (f.waiters.empty()) {
            flights_.erase(f.key);
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    while (busy_ < jobs_ && !waiting_.empty()) {
        std::shared_ptr<Flight> f = std::move(waiting_.front());
        waiting_.pop_front();
        const std::size_t n = f->job.paths.size();
        f->answers.resize(n);
        f->have.assign(n, false);
        f->running = true;
        f->id = engine_.submit(f->job);
        ++busy_;
        ++running_;
    }
}

int Prober::inFlight() const {
    std::lock_guard<std::mutex> lock(m_);
    return running_;
}

std::size_t Prober::engineJobs() const { return engine_.keptJobs(); }

}  // namespace tarnwick::cli::exporter
