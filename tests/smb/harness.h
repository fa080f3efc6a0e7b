#pragma once
// Builds drive query services over the in-process fake server, with counted
// credential requests and logon attempts.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/smb/memory_transport.h"
#include "platform/smb/smb_drive_query.h"
#include "tests/smb/fake_server.h"

namespace tarnwick::smb::testing {

// Credentials known up front and/or given when asked; counts the asking.
class CountingCredentials final : public drivequery::CredentialProvider {
  public:
    std::optional<drivequery::Credentials> known;
    std::optional<drivequery::Credentials> asked;
    int askedCount = 0;
    int knownCount = 0;

    std::optional<drivequery::Credentials> credentialsFor(const std::string&) override {
        ++askedCount;
        return asked;
    }
    std::optional<drivequery::Credentials> knownCredentials(const std::string&) override {
        ++knownCount;
        return known;
    }
    std::vector<drivequery::LogonOutcome> outcomes;  // as the client reported them
    void logonResult(const std::string&, const drivequery::Credentials&,
                     drivequery::LogonOutcome outcome) override {
        outcomes.push_back(outcome);
    }
};

inline drivequery::Credentials credentials(const std::string& user, const std::string& password) {
    drivequery::Credentials c;
    c.domain = "TW";
    c.user = user;
    c.password = drivequery::Secret(password);
    return c;
}

struct Harness {
    explicit Harness(FakeServerConfig config) : server(std::move(config)) {
        options.kerberos = false;
        options.replyTimeout = std::chrono::milliseconds(2000);
        options.credentials = creds;
        options.makeTransport = [this]() -> Expected<std::unique_ptr<Transport>> {
            auto t =
                std::make_unique<MemoryTransport>([this](ByteView b) { return server.onBytes(b); });
            t->setClosedWhenDrained(closedWhenDrained);
            t->countConnects(&connects);
            if (connectFailure) t->failConnect(*connectFailure);
            return std::unique_ptr<Transport>(std::move(t));
        };
        options.makeAuthenticator = [this](LogonKind kind, const std::string&,
                                           const drivequery::Credentials* c) {
            ++authenticators[kind];
            return makeFakeAuthenticator(kind, c, kerberosTicket, unprovenServer);
        };
    }

    [[nodiscard]] std::unique_ptr<drivequery::DriveQueryService> service() {
        SmbDriveQueryFactory factory(options);
        auto s = factory.create();
        return s.ok() ? std::move(s.value()) : nullptr;
    }

    FakeServer server;
    SmbOptions options;
    std::shared_ptr<CountingCredentials> creds = std::make_shared<CountingCredentials>();
    std::map<LogonKind, int> authenticators;
    int connects = 0;
    bool closedWhenDrained = false;
    bool kerberosTicket = false;
    bool unprovenServer = false;
    std::optional<Failure> connectFailure;
};

}  // namespace tarnwick::smb::testing
