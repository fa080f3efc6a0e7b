#pragma once
// A scripted drive query service for tests and benchmarks: answers per path
// as told, can be slow, hang until cancelled, ask for a logon or fail to be
// created, can take several paths in one flight, and records what it was
// asked. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::drivequery {

// A drive whose five properties all answer.
[[nodiscard]] DriveInfo FakeDrive(std::uint64_t freeBytes, std::uint64_t totalBytes,
                                  std::string fileSystem, std::string volume, std::string share);

struct FakeShare {
    Result<DriveInfo> answer{makeError(kPathNotFound)};
    std::chrono::milliseconds delay{0};  // before answering; cut short by cancel()
    bool hang = false;                   // answers only when cancelled
    // Answers (after its delay) only once the factory lets the path go, or
    // when cancelled: a test sees the call in flight for as long as it needs.
    bool held = false;
    // Asks the credential provider first (once per service, which then keeps
    // its logon for later shares) and reports how the logon ended; none, or a
    // refused password, gives 70.
    bool needsLogon = false;
    std::string password;  // the password the server takes; empty takes any
};

class FakeDriveQueryFactory final : public DriveQueryServiceFactory {
  public:
    FakeDriveQueryFactory();
    ~FakeDriveQueryFactory() override;

    // A path that was never set answers 76.
    void setShare(const std::string& path, FakeShare share);
    // Every later create() fails with error.
    void failCreate(std::optional<ErrorReport> error);
    // Every later create() takes this long.
    void setCreateDelay(std::chrono::milliseconds delay);
    void setCredentialProvider(std::shared_ptr<CredentialProvider> provider);
    // Services made later say they send GetDrives in one flight; each of its
    // paths is still recorded as a call, in order.
    void setOneFlight(bool oneFlight);
    // Calls of a held share on path answer from now on.
    void letGo(const std::string& path);

    Result<std::unique_ptr<DriveQueryService>> create() override;

    // What was asked, in the order the calls began.
    [[nodiscard]] std::vector<std::string> calls() const;
    [[nodiscard]] int servicesCreated() const;
    [[nodiscard]] int servicesAlive() const;
    [[nodiscard]] int callsInFlight() const;
    [[nodiscard]] int maxCallsInFlight() const;
    [[nodiscard]] int cancelledCalls() const;
    // GetDrives calls of services in one-flight mode.
    [[nodiscard]] int flights() const;
    // The logons that were offered to servers, as "user" (password not kept).
    [[nodiscard]] std::vector<std::string> logons() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace tarnwick::drivequery
