#pragma once
// Probes the servers of a scan-all run ahead of the scan, several at once:
// a bounded set of workers, each taking the next server in the order the scan
// will reach it, one new drive query service (one session) per server, its
// letters in order. The scan takes each answer when it gets there.

#include <memory>
#include <thread>
#include <vector>

#include "scan/probe_source.h"

namespace tarnwick::scan {

class CredentialBroker;
class EventPump;
struct PoolState;

// Servers probed at once by default.
inline constexpr int kDefaultProbePoolSize = 32;

// Window thread only. Answers are kept only until the scan takes them and
// hold no session. open() must be called for the jobs in their order; a host
// or a share that does not match what was fetched ahead is probed on demand.
class ProbePool final : public ProbeSource {
  public:
    ProbePool(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
              std::vector<ServerJob> jobs, int concurrency, std::shared_ptr<EventPump> pump,
              std::shared_ptr<CredentialBroker> broker = nullptr);
    // Cancels what is still running and waits, events running, for the workers.
    ~ProbePool() override;

    [[nodiscard]] drivequery::Result<std::unique_ptr<ServerProbe>> open(
        const std::string& host) override;
    void cancelAll() override;

  private:
    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    std::shared_ptr<EventPump> pump_;
    std::shared_ptr<CredentialBroker> broker_;
    std::shared_ptr<PoolState> state_;
    std::vector<std::thread> workers_;
    std::size_t next_ = 0;  // the job the next open() takes
};

}  // namespace tarnwick::scan
