#pragma once
// Probes each share when the scan asks for it: one worker thread and one new
// drive query service per server, the window waiting with its events running.

#include <memory>
#include <mutex>
#include <vector>

#include "scan/probe_source.h"

namespace tarnwick::scan {

class CredentialBroker;
class EventPump;
struct OnDemandProbeState;

// Window thread only. The factory, pump and broker (may be null) are shared
// with the worker threads, which never outlive the probes that own them.
class OnDemandSource final : public ProbeSource {
  public:
    OnDemandSource(std::shared_ptr<drivequery::DriveQueryServiceFactory> factory,
                   std::shared_ptr<EventPump> pump,
                   std::shared_ptr<CredentialBroker> broker = nullptr);
    ~OnDemandSource() override;

    [[nodiscard]] drivequery::Result<std::unique_ptr<ServerProbe>> open(
        const std::string& host) override;
    void cancelAll() override;

  private:
    std::shared_ptr<drivequery::DriveQueryServiceFactory> factory_;
    std::shared_ptr<EventPump> pump_;
    std::shared_ptr<CredentialBroker> broker_;
    std::vector<std::weak_ptr<OnDemandProbeState>> open_;
    bool cancelled_ = false;
};

// A probe of one server with its own worker and service, in two steps so the
// caller can cancel it while its service is being created: start, then wait
// for the creation (events running). The pool uses it for a share it did not
// fetch ahead.
[[nodiscard]] std::shared_ptr<OnDemandProbeState> StartOnDemandProbe(
    const std::shared_ptr<drivequery::DriveQueryServiceFactory>& factory,
    const std::shared_ptr<EventPump>& pump);
// Fails with the service's creation error, the worker then ended.
[[nodiscard]] drivequery::Result<std::unique_ptr<ServerProbe>> FinishOnDemandProbe(
    const std::shared_ptr<OnDemandProbeState>& state, const std::shared_ptr<EventPump>& pump);
// Any call on the window thread; the running and every later GetDrive answer
// with CancelledError().
void CancelOnDemandProbe(OnDemandProbeState& state);

// The name every probe worker thread carries, so that one left behind shows.
inline constexpr const char* kProbeThreadName = "tw-probe";
// Names the calling thread kProbeThreadName where the platform can.
void NameProbeThread();

}  // namespace tarnwick::scan
