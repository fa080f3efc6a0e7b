#include "cli/exporter/prober.h"

#include <condition_variable>

namespace tarnwick::cli::exporter {

namespace {

// An engine keeps a slot for every job it was given; it is replaced by a
// fresh one once it has had this many and holds none in flight, so that a
// long-running exporter's memory stays flat.
constexpr std::size_t kJobsPerEngine = 512;

}  // namespace

// One engine and the wake-up its workers give after every change.
struct Prober::Generation {
    std::mutex m;
    std::condition_variable changed;
    std::uint64_t changes = 0;  // guarded by m
    std::size_t submitted = 0;  // guarded by the prober's lock
    // Last, so that its workers are joined before the wake-up goes.
    fanout::Engine engine;

    Generation(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int jobs)
        : engine(std::move(factory), jobs, [this](fanout::JobId) {
              std::lock_guard<std::mutex> lock(m);
              ++changes;
              changed.notify_all();
          }) {}
};

struct Prober::Flight {
    std::mutex m;
    std::condition_variable done;
    std::shared_ptr<const Outcome> outcome;  // guarded by m; set once
};

Prober::Prober(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int jobs)
    : factory_(std::move(factory)), jobs_(jobs) {}

Prober::~Prober() = default;

std::shared_ptr<Prober::Generation> Prober::generation() {
    if (!current_ || (current_->submitted >= kJobsPerEngine && current_->engine.idle()))
        current_ = std::make_shared<Generation>(factory_, jobs_);
    ++current_->submitted;
    return current_;
}

std::shared_ptr<const Outcome> Prober::probe(const std::string& key, fanout::Job job,
                                             Clock::time_point deadline, bool* shared) {
    std::shared_ptr<Flight> flight;
    std::shared_ptr<Generation> gen;
    bool owner = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto [it, added] = flights_.emplace(key, nullptr);
        if (added) {
            it->second = std::make_shared<Flight>();
            gen = generation();
            owner = true;
        }
        flight = it->second;
    }
    if (shared) *shared = !owner;
    if (!owner) {
        std::unique_lock<std::mutex> lock(flight->m);
        if (flight->done.wait_until(lock, deadline, [&] { return flight->outcome != nullptr; }))
            return flight->outcome;
        auto none = std::make_shared<Outcome>();
        none->timedOut = true;
        return none;
    }

    const auto start = Clock::now();
    const std::size_t n = job.paths.size();
    auto outcome = std::make_shared<Outcome>();
    outcome->answers.resize(n);
    const fanout::JobId id = gen->engine.submit(std::move(job));
    std::vector<bool> have(n, false);
    std::size_t got = 0;
    while (got < n) {
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(gen->m);
            seen = gen->changes;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (have[i]) continue;
            fanout::Taken t = gen->engine.tryTake(id, i);
            if (t.pending) continue;
            have[i] = true;
            outcome->answers[i] = std::move(t.answer);
            ++got;
        }
        if (got == n) break;
        std::unique_lock<std::mutex> lock(gen->m);
        if (!gen->changed.wait_until(lock, deadline, [&] { return gen->changes != seen; })) {
            outcome->timedOut = true;
            break;
        }
    }
    // Cuts a call still in flight: its socket is closed.
    gen->engine.release(id);
    outcome->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        std::lock_guard<std::mutex> lock(m_);
        flights_.erase(key);
    }
    {
        std::lock_guard<std::mutex> lock(flight->m);
        flight->outcome = outcome;
    }
    flight->done.notify_all();
    return outcome;
}

int Prober::inFlight() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(flights_.size());
}

std::size_t Prober::engineJobs() const {
    std::lock_guard<std::mutex> lock(m_);
    return current_ ? current_->submitted : 0;
}

}  // namespace tarnwick::cli::exporter
