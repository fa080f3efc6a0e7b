#pragma once
// The drive query service over our own SMB2/3 client: one service per server
// scan, one connection and logon reused for every letter. No Qt.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/smb/auth.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/smb2_header.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

inline constexpr std::chrono::milliseconds kServerDeadline{15000};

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
    // Dialects offered; empty means all five.
    std::vector<Dialect> dialects;

    // Seams for tests and tools; empty means the real thing.
    std::function<Expected<std::unique_ptr<Transport>>()> makeTransport;
    std::function<std::unique_ptr<Authenticator>(LogonKind, const std::string& host,
                                                 const drivequery::Credentials*)>
        makeAuthenticator;
    std::function<void(Command, ByteView)> onReply;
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
