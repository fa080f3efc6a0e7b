#pragma once
// Probes for the exporter's scrapes over the probe engine: at most `jobs`
// servers at once, each probe ended at its scrape's deadline, and scrapes of
// one server with the same letters at the same time sharing one probe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/fanout/fanout.h"

namespace tarnwick::cli::exporter {

// One probe's answers, one per path; nullopt where none came in time.
struct Outcome {
    std::vector<std::optional<fanout::Answer>> answers;
    double seconds = 0;     // from the probe's start to its last answer or deadline
    bool timedOut = false;  // the deadline ended it
};

class Prober {
  public:
    using Clock = std::chrono::steady_clock;

    // The factory is shared with the engine's workers.
    Prober(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory, int jobs);
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    // Any thread; blocks until every path answered or the deadline. A probe
    // of the same key already in flight is joined instead of a new one
    // (shared is then set); a joiner whose deadline comes first gets an
    // outcome with no answers.
    [[nodiscard]] std::shared_ptr<const Outcome> probe(const std::string& key, fanout::Job job,
                                                       Clock::time_point deadline,
                                                       bool* shared = nullptr);

    // Probes started and not yet ended.
    [[nodiscard]] int inFlight() const;
    // Jobs the current engine holds; bounded, as engines are renewed when idle.
    [[nodiscard]] std::size_t engineJobs() const;

  private:
    struct Generation;
    struct Flight;
    std::shared_ptr<Generation> generation();

    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    int jobs_;
    mutable std::mutex m_;
    std::shared_ptr<Generation> current_;                     // guarded by m_
    std::map<std::string, std::shared_ptr<Flight>> flights_;  // guarded by m_
};

}  // namespace tarnwick::cli::exporter
