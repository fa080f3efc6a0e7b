#pragma once
// The drive query service: answers "how full is \\host\C$" for the scan.
// No Qt here, so the scan can run against the SMB client or a scripted fake.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/drivequery/error_report.h"
#include "platform/expected.h"
#include "platform/drivequery/secret.h"

namespace tarnwick::drivequery {

// A value or the error report it failed with.
template <typename T>
using Result = tarnwick::Expected<T, ErrorReport>;

// One drive's answers. Each property answers or fails on its own, as the
// scan reads them one by one; a real server answers all or nothing.
struct DriveInfo {
    Result<double> freeSpace{0.0};  // bytes available to the caller
    Result<double> totalSize{0.0};  // bytes
    Result<std::string> fileSystem{std::string()};
    Result<std::string> volumeName{std::string()};
    Result<std::string> shareName{std::string()};  // "\\host\share"
};

// Logon details the user typed. The password lives only in memory and is
// wiped when the object goes.
struct Credentials {
    std::string domain;  // may be empty
    std::string user;
    Secret password;
};

// Asked by the service when a server wants a logon and nothing else worked.
// Called on the service's own (worker) thread; an implementation that asks
// the user must marshal to its window thread. nullopt means "no credentials",
// and the logon then fails with 70.
class CredentialProvider {
public:
    virtual ~CredentialProvider() = default;
    // host is as the path writes it, port included ("srv1", "127.0.0.1:4450").
    virtual std::optional<Credentials> credentialsFor(const std::string& host) = 0;
    // Credentials already at hand (given on a command line, or typed earlier in
    // this run), asked before any guest or anonymous logon. Never prompts.
    virtual std::optional<Credentials> knownCredentials(const std::string& host) {
        (void)host;
        return std::nullopt;
    }
};

// One instance serves one server's scan and keeps its session for every
// letter. Calls are blocking and come from one thread at a time; cancel()
// may be called from any thread and makes a blocking call return at once.
class DriveQueryService {
public:
    virtual ~DriveQueryService() = default;
    // path is "\\" + host + "\" + share, e.g. \\srv1\C$ or \\127.0.0.2:4450\D$.
    virtual Result<DriveInfo> GetDrive(const std::string& path) = 0;
    // Several shares of this service's one server at once, answered in the
    // order of paths. A service that can sends them all in one flight; this
    // default asks one by one.
    virtual std::vector<Result<DriveInfo>> GetDrives(const std::vector<std::string>& paths) {
        std::vector<Result<DriveInfo>> out;
        out.reserve(paths.size());
        for (const std::string& p : paths) out.push_back(GetDrive(p));
        return out;
    }
    virtual void cancel() = 0;
};

// Makes a new service for each server scan. Thread-safe.
class DriveQueryServiceFactory {
public:
    virtual ~DriveQueryServiceFactory() = default;
    // Fails with 429 when the service cannot be created.
    virtual Result<std::unique_ptr<DriveQueryService>> create() = 0;
};

}  // namespace tarnwick::drivequery
