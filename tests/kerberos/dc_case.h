#pragma once
// What every test against the domain controller shares: a folder and a
// ticket cache of the case's own, credential providers that count or forbid
// being asked, a record of each logon attempt the client makes, and probing
// a list of shares over one client.

#include <gtest/gtest.h>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/smb/auth.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/session.h"
#include "platform/smb/smb_drive_query.h"
#include "tests/kerberos/dc.h"

namespace tarnwick::kerberos::testing {

using smb::Dialect;
using smb::LogonKind;

// A folder of the test's own, removed with everything in it when it goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Credentials the test hands out, counting how often the client asks.
class TypedCredentials final : public drivequery::CredentialProvider {
  public:
    std::optional<drivequery::Credentials> known;  // given up front (--user, an earlier prompt)
    std::optional<drivequery::Credentials> typed;  // what a prompt would answer
    int knownAsked = 0;
    int prompted = 0;

    std::optional<drivequery::Credentials> knownCredentials(const std::string&) override {
        ++knownAsked;
        return known;
    }
    std::optional<drivequery::Credentials> credentialsFor(const std::string&) override {
        ++prompted;
        return typed;
    }
};

// For logons that must need no password: being asked at all fails the test.
class NoPasswordAnywhere final : public drivequery::CredentialProvider {
  public:
    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override {
        ADD_FAILURE() << "asked for known credentials for " << host;
        return std::nullopt;
    }
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override {
        ADD_FAILURE() << "asked to prompt for credentials for " << host;
        return std::nullopt;
    }
};

// One logon attempt as the client made it.
struct Attempt {
    LogonKind kind = LogonKind::Anonymous;
    bool started = false;        // the first token was made, so the server saw the attempt
    std::optional<bool> proven;  // the server's final answer was accepted (or not)
};

// Wraps the real authenticators so that every attempt is recorded, in order.
// Shared by the options it is installed in; one client at a time.
class LogonLog {
  public:
    void install(smb::SmbOptions& options);
    [[nodiscard]] const std::vector<Attempt>& attempts() const { return *attempts_; }
    // The kinds attempted, in order.
    [[nodiscard]] std::vector<LogonKind> kinds() const;
    // The kinds whose attempt reached the server.
    [[nodiscard]] std::vector<LogonKind> sent() const;

  private:
    std::shared_ptr<std::vector<Attempt>> attempts_ = std::make_shared<std::vector<Attempt>>();
};

struct ShareOutcome {
    std::string path;
    std::optional<smb::ShareFacts> facts;
    drivequery::ErrorReport report;  // when facts is empty
};

struct ProbeRun {
    std::vector<ShareOutcome> shares;
    std::optional<LogonKind> logon;
    std::optional<Dialect> dialect;
    bool signing = false;
};

// Probes the paths in order over one client: one connection and logon. With
// rewrite, every frame from the server passes through it first.
[[nodiscard]] ProbeRun probeAll(const smb::SmbOptions& options,
                                const std::vector<std::string>& paths,
                                std::function<void(smb::Bytes&)> rewrite = {});

// The facts of a share as the DC's configuration says they must read.
void expectExact(const ShareOutcome& got, const DcShare& want);

// Printable names for failure messages.
[[nodiscard]] std::string describe(const std::vector<LogonKind>& kinds);

// A test case against the DC of the kerberos.dc fixture. Each case gets its
// own folder and an empty ticket cache there (KRB5CCNAME), so no ticket of
// anyone else's is ever used; the case is skipped when no DC runs.
class DcTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] static const Dc& dc();
    // The DC of another realm (the kerberos.elsewhere fixture), if it runs.
    [[nodiscard]] static const std::optional<Dc>& elsewhere();

    [[nodiscard]] const std::string& dir() const { return dir_->path(); }
    [[nodiscard]] const std::string& ccache() const { return ccache_; }
    // kinit into this case's cache from the DC of the given realm.
    void ticket(const std::string& user, const std::string& lifetime = std::string(),
                const Dc* from = nullptr);
    // The user's domain credentials as the "Connect as" dialog takes them.
    [[nodiscard]] drivequery::Credentials credentials(const std::string& user,
                                                      bool wrongPassword = false) const;
    // Options for one client: the recorded logons installed, bounded waits.
    [[nodiscard]] smb::SmbOptions options(std::shared_ptr<drivequery::CredentialProvider> p);
    // All shares the DC has, by name, in order.
    [[nodiscard]] std::vector<std::string> allPaths(bool byAddress = false) const;

    LogonLog log_;

  private:
    std::unique_ptr<TempDir> dir_;
    std::string ccache_;
};

}  // namespace tarnwick::kerberos::testing

namespace tarnwick::drivequery {
// "70 Permission denied" in failure messages.
inline void PrintTo(const ErrorReport& r, std::ostream* os) { *os << r.text(); }
}  // namespace tarnwick::drivequery

namespace tarnwick::smb {
inline void PrintTo(Dialect d, std::ostream* os) { *os << dialectName(d); }
}  // namespace tarnwick::smb
