#pragma once
// The probe of one server's shares: connects once, logs on in the order
// Kerberos, known credentials, guest, anonymous, then credentials asked for,
// and answers each share over that one session. A host that could not be
// reached, or a session that broke, answers every later share at once with
// the same failure.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/smb/failure.h"
#include "platform/smb/session.h"
#include "platform/smb/share_path.h"
#include "platform/smb/smb_drive_query.h"

namespace tarnwick::smb {

class SmbClient {
  public:
    // transport is owned; options as for the factory.
    SmbClient(SmbOptions options, std::unique_ptr<Transport> transport);
    // Logs off (within the reply bound) and closes.
    ~SmbClient();
    SmbClient(const SmbClient&) = delete;
    SmbClient& operator=(const SmbClient&) = delete;

    // Blocking; one thread at a time.
    [[nodiscard]] Expected<ShareFacts> probe(const SharePath& path);
    // Several shares of one server (same host and port), answered in the
    // order given: after the logon every TREE_CONNECT goes out in one burst,
    // then every share's query compound in one burst.
    [[nodiscard]] std::vector<Expected<ShareFacts>> probeMany(const std::vector<SharePath>& paths);
    // Any thread: the blocking call returns at once, and every later one.
    void cancel();

    // The logon the current session used, if any.
    [[nodiscard]] std::optional<LogonKind> logonKind() const;
    // The dialect, signing and encryption of the current session.
    [[nodiscard]] std::optional<Dialect> dialect() const;
    [[nodiscard]] bool signing() const { return session_ && session_->signing(); }
    [[nodiscard]] bool encryptingAll() const { return session_ && session_->encryptingAll(); }
    // Round trips and messages of the current connection.
    [[nodiscard]] SessionStats stats() const;

  private:
    [[nodiscard]] Status connect(const SharePath& path);
    [[nodiscard]] Status logon(const SharePath& path);
    // The logons after Kerberos: known credentials, guest, anonymous, asked.
    [[nodiscard]] Status logonOtherwise(const SharePath& path);
    [[nodiscard]] Status logonWith(LogonKind kind, const SharePath& path,
                                   const drivequery::Credentials* credentials,
                                   bool* notStarted = nullptr);
    [[nodiscard]] Status logonAskingForCredentials(const SharePath& path, Failure why);
    // An NTLM logon with credentials from the provider, told how it ended.
    [[nodiscard]] Status logonWithCredentials(const SharePath& path,
                                              const drivequery::Credentials& c);
    [[nodiscard]] std::optional<drivequery::Credentials> askProvider(const std::string& host);
    void disconnect();

    SmbOptions options_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Session> session_;
    std::string connectedTo_;                     // host:port of the session
    std::optional<Failure> hostFailure_;          // later shares of this host fail so at once
    Deadline serverDeadline_{};                   // for all of this host's shares
    std::vector<drivequery::Credentials> tried_;  // sent to this server, each once
    bool knownAsked_ = false;
    bool providerAsked_ = false;
    bool madeOther_ = false;  // a logon other than Kerberos was made for this server
    std::atomic<bool> cancelled_{false};
};

}  // namespace tarnwick::smb
