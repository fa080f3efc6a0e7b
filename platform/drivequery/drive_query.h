#pragma once
// The drive query service: answers "how full is \\host\C$" for the scan.
// No Qt here, so the scan can run against the SMB client or a scripted fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/drivequery/error_report.h"
#include "platform/drivequery/secret.h"
#include "platform/expected.h"

namespace tarnwick::drivequery {

// A value or the error report it failed with.
template <typename T>
using Result = tarnwick::Expected<T, ErrorReport>;

// One drive's answers. Each property answers or fails on its own, as the
// scan reads them one by one; a real server answers all or nothing.
struct DriveInfo {
    // Whole bytes as the server counted them; they become floating point only
    // where the window formats them.
    Result<std::uint64_t> freeSpace{std::uint64_t{0}};  // bytes available to the caller
    Result<std::uint64_t> totalSize{std::uint64_t{0}};  // bytes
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

// How a logon with a provider's credentials ended, as the service saw it.
enum class LogonOutcome {
    Accepted,  // the server took them: they are proven
    Refused,   // a logon failure: the user name or password is wrong
    // Locked out, disabled, password expired or an account restriction: they
    // serve no server any more in this run.
    Ended,
    // Neither: the logon broke off (network, cancel) or the server would
    // have taken them only as a guest.
    Undecided,
};

// Where the service gets credentials when a server wants a logon. Called on
// the service's own (worker) threads, any number at once; an implementation
// that asks the user must marshal to its window thread.
//
// The contract, which keeps a password from being sent to a server twice and
// a typo from locking an account:
// - credentialsFor returns credentials not yet tried on this host, or none.
// - The service sends a set of credentials to one server at most once, and
//   reports every logon it made with them through logonResult.
// - Credentials that a server refused (Refused, Ended) are not handed out
//   again: the next server that needs a logon gets new ones or none.
// - New credentials are best proven on one server (Accepted) before other
//   servers probed at the same time get them, so that a typo costs one
//   failed logon, not one per server.
// CredentialRule (credential_rule.h) keeps these for a provider.
class CredentialProvider {
  public:
    virtual ~CredentialProvider() = default;
    // host is as the list writes it, port included ("srv1", "127.0.0.1:4450").
    // Asked when a server wants a logon and nothing else worked; nullopt means
    // "no credentials", and the logon then fails with 70. May ask the user.
    virtual std::optional<Credentials> credentialsFor(const std::string& host) = 0;
    // Credentials already at hand (given on a command line, or typed and
    // proven earlier in this run), asked before any guest or anonymous logon.
    // Never asks the user; may wait while new credentials are being proven
    // on another server.
    virtual std::optional<Credentials> knownCredentials(const std::string& host) {
        (void)host;
        return std::nullopt;
    }
    // How the logon on host with credentials from this provider ended; once
    // per logon attempt, on the service's thread.
    virtual void logonResult(const std::string& host, const Credentials& used,
                             LogonOutcome outcome) {
        (void)host;
        (void)used;
        (void)outcome;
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
    // Whether GetDrives sends the shares in one flight. A caller that shows
    // each answer as it comes, or stops at an error, asks one by one otherwise.
    [[nodiscard]] virtual bool sendsInOneFlight() const { return false; }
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
