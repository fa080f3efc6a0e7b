#pragma once
// Probes for the exporter's scrapes over the probe engine: at most `jobs`
// servers at once, each probe ended when the last scrape waiting for it has
// reached its deadline, and scrapes of one server with the same letters at the
// same time sharing one probe. A probe goes to the engine only when a worker is
// free for it, so none starts for scrapes that have all ended.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/fanout/fanout.h"

namespace tarnwick::cli::exporter {

// One probe's answers, one per path; nullopt where none came in time.
struct Outcome {
    std::vector<std::optional<fanout::Answer>> answers;
    double seconds = 0;     // from the probe's start to its last answer or deadline
    bool timedOut = false;  // the deadline came first
};

class Prober {
  public:
    using Clock = std::chrono::steady_clock;
    // Called once per scrape, on the prober's own thread; must not block.
    // shared: the scrape joined a probe another scrape asked for.
    using Done = std::function<void(std::shared_ptr<const Outcome>, bool shared)>;

    // The factory is shared with the engine's workers.
    Prober(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int jobs);
    // Cancels every probe; scrapes still waiting are never called back.
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    // Any thread, non-blocking. A probe of the same key already waiting or
    // running is joined instead of a new one. done gets every answer, or at
    // the deadline those that came (none for a probe not yet started).
    void start(const std::string& key, fanout::Job job, Clock::time_point deadline, Done done);
    // The same, blocking until done would be called.
    [[nodiscard]] std::shared_ptr<const Outcome> probe(const std::string& key, fanout::Job job,
                                                       Clock::time_point deadline,
                                                       bool* shared = nullptr);

    // Probes running now (given to the engine, not yet answered or cut).
    [[nodiscard]] int inFlight() const;
    // Jobs the engine still keeps; bounded by the probes in hand.
    [[nodiscard]] std::size_t engineJobs() const;

  private:
    struct Waiter {
        Clock::time_point deadline;
        Done done;
        bool shared = false;
    };
    struct Flight {
        std::string key;
        fanout::Job job;
        std::vector<Waiter> waiters;
        bool running = false;
        fanout::JobId id = 0;
        Clock::time_point created;
        std::vector<std::optional<fanout::Answer>> answers;
        std::vector<bool> have;
        std::size_t got = 0;
    };
    using Call = std::pair<Done, std::pair<std::shared_ptr<const Outcome>, bool>>;

    void loop();
    // Wakes the loop; takes only wakeM_, so the engine's notify may call it.
    void poke();
    // One pass over the flights with the lock held: answers taken, deadlines
    // met, free workers given the next probes. Returns when to look again.
    Clock::time_point pass(std::vector<Call>& calls);
    void collect(Flight& f);
    void endWaiters(Flight& f, Clock::time_point now, bool all, std::vector<Call>& calls);
    void submitWaiting(Clock::time_point now, std::vector<Call>& calls);

    int jobs_;
    // Never held while the engine is called: the engine's lock comes first.
    std::mutex wakeM_;
    std::condition_variable wake_;
    bool dirty_ = false;     // guarded by wakeM_: the engine or a caller changed something
    bool stopping_ = false;  // guarded by wakeM_
    mutable std::mutex m_;
    std::map<std::string, std::shared_ptr<Flight>> flights_;  // guarded by m_
    std::deque<std::shared_ptr<Flight>> waiting_;             // guarded by m_; not yet given
    std::vector<fanout::JobId> cut_;  // released, their worker not yet through; guarded by m_
    int busy_ = 0;                    // given to the engine and not finished; guarded by m_
    int running_ = 0;                 // flights given to the engine and not ended; guarded by m_
    fanout::Engine engine_;
    std::thread thread_;
};

}  // namespace tarnwick::cli::exporter
