#pragma once
// The seam between the scan and the drive query service: a source opens one
// probe per server, and the probe answers GetDrive for that server's shares.
// The scan does not know whether the answer is fetched on demand or was
// fetched ahead by a pool.

#include <memory>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/fanout/fanout.h"

namespace tarnwick::scan {

// One server's probe, used on the window thread. GetDrive lets window events
// run while it waits. Destroying the probe cancels whatever it still has
// running and returns at once; its session ends on the worker.
class ServerProbe {
  public:
    virtual ~ServerProbe() = default;
    [[nodiscard]] virtual drivequery::Result<drivequery::DriveInfo> GetDrive(
        const std::string& path) = 0;
    // The scan is done with this server: what still runs for it is cancelled
    // and events run until its session has ended (logged off).
    virtual void close() {}
};

// Window thread only, except where noted.
class ProbeSource {
  public:
    virtual ~ProbeSource() = default;
    // A probe with its own drive query service for host; fails with the
    // service's creation error (429).
    [[nodiscard]] virtual drivequery::Result<std::unique_ptr<ServerProbe>> open(
        const std::string& host) = 0;
    // Cancels every probe still running: blocking calls return at once and
    // their answers are dropped. Later opens fail with nothing probed.
    virtual void cancelAll() = 0;
    // Ends the source's probing once the scan is done with it: what still
    // runs is cancelled, no answer reaches the scan any more, and events run
    // until the sessions the scan finished with have logged off. Later opens
    // fail with nothing probed.
    virtual void finish() { cancelAll(); }
};

// One server as a pool probes it: the host and the paths of its ticked
// letters, in letter order.
using ServerJob = fanout::Job;

// "\\" + host + "\" + letter + "$"
[[nodiscard]] std::string SharePath(const std::string& host, const std::string& letter);

// The error a cancelled probe answers with; it is never shown.
[[nodiscard]] drivequery::ErrorReport CancelledError();

}  // namespace tarnwick::scan
