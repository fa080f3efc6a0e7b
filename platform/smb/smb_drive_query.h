#pragma once
// The drive query service over our own SMB2/3 client: one service per server
// scan, one connection and logon reused for every letter. No Qt.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/expected.h"
#include "platform/smb/auth.h"
#include "platform/smb/failure.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/smb2_header.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

inline constexpr std::chrono::milliseconds kServerDeadline{15000};

struct SharePath;
struct ShareFacts;

// One share's answer as the client gave it, before it became a drive or an
// error report: the server's status kept, the bytes whole.
struct ProbedShare {
    const std::string& path;  // as GetDrive or GetDrives was given it
    const Expected<ShareFacts>& facts;
    std::chrono::steady_clock::duration took;  // this share's part of the query
    std::uint64_t roundTrips = 0;              // of the query it was part of
    std::size_t flightIndex = 0;               // its place among the shares of that query
    std::size_t flightSize = 1;                // how many shares that query carried
};

// How a service's session ended, for a tool that reports it.
struct SessionSummary {
    std::string host;  // as the first path wrote it
    std::optional<LogonKind> logon;
    std::optional<Dialect> dialect;
    bool signing = false;
    bool encrypted = false;
};

// The logons a server may be offered: a Kerberos ticket, the others (guest,
// anonymous, a password), or both.
struct LogonChoice {
    bool kerberos = true;
    bool others = true;
};

struct SmbOptions {
    // Asked for credentials when a server wants a logon; may be null.
    std::shared_ptr<drivequery::CredentialProvider> credentials;
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds replyTimeout{5000};
    // All of one server's letters, logon included; what is left when it has
    // passed fails at once. Without it a server answering each request just
    // under the reply bound could hold a scan for minutes.
    std::chrono::milliseconds serverDeadline{kServerDeadline};
    // Try Kerberos from the ticket cache before anything else.
    bool kerberos = true;
    // Per server, by its host as written; empty means Kerberos as above and
    // every other kind. A server allowed no other logon gets nothing else.
    std::function<LogonChoice(const std::string& hostAsWritten)> logonsFor;
    // Dialects offered; empty means all five.
    std::vector<Dialect> dialects;

    // Seams for tests and tools; empty means the real thing.
    std::function<Expected<std::unique_ptr<Transport>>()> makeTransport;
    std::function<std::unique_ptr<Authenticator>(LogonKind, const std::string& host,
                                                 const drivequery::Credentials*)>
        makeAuthenticator;
    std::function<void(Command, ByteView)> onReply;
    // For tools: every share's answer, on the service's thread before
    // GetDrive or GetDrives returns; and the session when a service that
    // probed anything goes. Must not call back into the service.
    std::function<void(const ProbedShare&)> onAnswer;
    std::function<void(const SessionSummary&)> onSessionEnd;
};

class SmbDriveQueryFactory : public drivequery::DriveQueryServiceFactory {
  public:
    explicit SmbDriveQueryFactory(SmbOptions options);
    // A service for one server's scan; 429 when no transport can be made.
    drivequery::Result<std::unique_ptr<drivequery::DriveQueryService>> create() override;

  private:
    SmbOptions options_;
};

}  // namespace tarnwick::smb
