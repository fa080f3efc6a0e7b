#pragma once
// The fan-out engine as the window's scan sees it: a probe source whose waits
// let the window's events run (the event pump), woken by the engine's
// workers. Two ways to probe: a pool that runs ahead of the scan through the
// run's servers, or each share only when the scan asks for it.

#include <memory>
#include <vector>

#include "scan/probe_source.h"

namespace tarnwick::scan {

class CredentialBroker;
class EventPump;

// Servers probed at once by default.
inline constexpr int kDefaultProbePoolSize = 32;

// Window thread only. The factory, pump and broker (may be null) are shared
// with the engines' workers. The engines live as long as the source or a
// probe it opened, whichever goes last; the last of them joins the workers.
class EngineSource final : public ProbeSource {
  public:
    // A pool: up to `workers` of the jobs probed at once, ahead of the scan,
    // each job with a service (a session) of its own, its letters in order.
    // Answers are kept only until the scan takes them and hold no session.
    // open() must be called for the jobs in their order; a host or a share
    // that does not match what was fetched ahead is probed on demand.
    EngineSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                 std::vector<ServerJob> jobs, int workers, std::shared_ptr<EventPump> pump,
                 std::shared_ptr<CredentialBroker> broker = nullptr);
    // On demand: one worker, each share probed when the scan asks for it.
    EngineSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                 std::shared_ptr<EventPump> pump,
                 std::shared_ptr<CredentialBroker> broker = nullptr);
    // Cancels what still runs and returns at once, running no events; an
    // engine a probe still holds is joined when that probe goes.
    ~EngineSource() override;
    EngineSource(const EngineSource&) = delete;
    EngineSource& operator=(const EngineSource&) = delete;

    [[nodiscard]] drivequery::Result<std::unique_ptr<ServerProbe>> open(
        const std::string& host) override;
    void cancelAll() override;
    void finish() override;

    struct Shared;

  private:
    std::shared_ptr<Shared> s_;
};

}  // namespace tarnwick::scan
