#pragma once
// Where tarnwick-probe's logons come from: the command line, the
// authentication file, or the terminal, asked once.

#include <optional>
#include <string>

#include "platform/drivequery/credential_rule.h"
#include "platform/drivequery/drive_query.h"

namespace tarnwick::cli {

// One line on standard error, "tarnwick-probe: " first; any thread.
void say(const std::string& line);

// Reads one line from fd into a Secret, without echo when noEcho and fd is a
// terminal; nullopt at the end of input.
[[nodiscard]] std::optional<drivequery::Secret> readSecretLine(int fd, bool noEcho);

// Credentials from the command line or the authentication file, or asked
// once on the terminal when a server wants a logon and standard input is one.
// Shared by every server probed at once, under the credentials rule: the
// first server that needs a logon proves them while the others wait, a
// server gets them again only after it accepted them, and refused ones serve
// no further server (nor are they asked for again).
class ProbeCredentials final : public drivequery::CredentialProvider {
  public:
    ProbeCredentials(std::optional<std::string> user, std::optional<drivequery::Secret> password,
                     std::optional<std::string> domain = std::nullopt);

    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override;
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override;
    void logonResult(const std::string& host, const drivequery::Credentials& used,
                     drivequery::LogonOutcome outcome) override;

  private:
    // Asks on the terminal, once in the run; offers what was typed for host to prove.
    void prompt(drivequery::CredentialRule::Lock& lock, const std::string& host, bool askUser);
    [[nodiscard]] drivequery::Credentials make(drivequery::Secret password) const;

    drivequery::CredentialRule rule_;
    // Under the rule's lock:
    std::optional<std::string> user_;
    std::optional<std::string> domain_;  // from the authentication file
    bool prompted_ = false;              // given at the start, or asked once: never asked again
};

}  // namespace tarnwick::cli
