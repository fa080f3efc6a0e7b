#pragma once
// Where tarnwick-probe's logons come from: the command line, the
// authentication file, or the terminal, asked once.

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::probecli {

// One line on standard error, "tarnwick-probe: " first; any thread.
void say(const std::string& line);

// Reads one line from fd into a Secret, without echo when noEcho and fd is a
// terminal; nullopt at the end of input.
[[nodiscard]] std::optional<drivequery::Secret> readSecretLine(int fd, bool noEcho);

// The server a host string names, whatever its port, in lower case:
// "Srv:4450" and "srv" are one server.
[[nodiscard]] std::string serverKey(const std::string& host);

// Credentials from the command line or the authentication file, or asked
// once on the terminal when a server wants a logon and standard input is one.
// Shared by every server probed at once. credentialsFor never hands a server
// the credentials it already had.
class ProbeCredentials final : public drivequery::CredentialProvider {
  public:
    ProbeCredentials(std::optional<std::string> user, std::optional<drivequery::Secret> password,
                     std::optional<std::string> domain = std::nullopt)
        : user_(std::move(user)), password_(std::move(password)), domain_(std::move(domain)) {}

    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override;
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override;
    // Refused details serve no further server: forgotten, and not asked for again.
    void logonResult(const std::string& host, const drivequery::Credentials& used,
                     drivequery::LogonOutcome outcome) override;

  private:
    void prompt(const std::string& host, bool askUser);
    [[nodiscard]] drivequery::Credentials make() const;

    std::mutex m_;
    std::optional<std::string> user_;
    std::optional<drivequery::Secret> password_;
    std::optional<std::string> domain_;  // from the authentication file
    bool prompted_ = false;
    std::set<std::string> given_;  // servers that were handed the credentials
};

}  // namespace tarnwick::probecli
