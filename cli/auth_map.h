#pragma once
// --auth-map FILE: where each server's credentials come from. Each line is a
// pattern, white space, and an authentication file (-A's format) or the word
// "kerberos"; the first line whose pattern matches a server wins, and a server
// that matches none gets what the command line gives. A credential is never
// offered to a server that its line does not match.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/credentials.h"
#include "platform/drivequery/drive_query.h"
#include "platform/smb/smb_drive_query.h"

namespace tarnwick::cli {

// '*' any run of characters, '?' one, every other character itself, ASCII
// letters in either case. No brackets: IPv6 hosts are written with them.
[[nodiscard]] bool globMatches(const std::string& pattern, const std::string& text);

struct AuthMapLine {
    std::string pattern;
    bool kerberos = false;  // else the credentials of file
    std::string file;       // as resolved: relative to the map's folder
    int lineNumber = 0;
};

// The lines of a map's text, "#" starting a comment where a field may start;
// nullopt with error "LINE: why" for a line that is neither blank, a comment
// nor a pattern with its source.
[[nodiscard]] std::optional<std::vector<AuthMapLine>> parseAuthMap(const std::string& text,
                                                                   const std::string& folder,
                                                                   std::string& error);

// Which line serves a server listed as name at hostAsWritten: its index, or
// nullopt for none. A pattern is matched against the name, the host as written
// and the host without its port.
[[nodiscard]] std::optional<std::size_t> lineFor(const std::vector<AuthMapLine>& lines,
                                                 const std::string& name,
                                                 const std::string& hostAsWritten);

// The map with every file it names read (each under -A's rules), in front of
// the command line's credentials. Any thread.
class AuthMap final : public drivequery::CredentialProvider {
  public:
    // nullptr with error naming the map's file and line when the map or a file
    // it names cannot be used. fallback may be null; fallbackRoute is what the
    // command line allows a server that matches no line.
    [[nodiscard]] static std::shared_ptr<AuthMap> read(
        const std::string& path, std::shared_ptr<drivequery::CredentialProvider> fallback,
        smb::LogonChoice fallbackRoute, std::string& error);

    AuthMap(std::vector<AuthMapLine> lines,
            std::vector<std::shared_ptr<drivequery::CredentialProvider>> sources,
            std::shared_ptr<drivequery::CredentialProvider> fallback,
            smb::LogonChoice fallbackRoute);

    // A list entry: its server is served by the first line matching its name
    // or its host. Call before probing; a server never named is matched by its
    // host alone.
    void name(const std::string& name, const std::string& hostAsWritten);

    [[nodiscard]] smb::LogonChoice route(const std::string& hostAsWritten);

    std::optional<drivequery::Credentials> knownCredentials(const std::string& host) override;
    std::optional<drivequery::Credentials> credentialsFor(const std::string& host) override;
    void logonResult(const std::string& host, const drivequery::Credentials& used,
                     drivequery::LogonOutcome outcome) override;

  private:
    // The line serving host, or nullopt for the command line's.
    [[nodiscard]] std::optional<std::size_t> lineOf(const std::string& host);
    [[nodiscard]] drivequery::CredentialProvider* providerOf(const std::string& host);

    std::vector<AuthMapLine> lines_;
    std::vector<std::shared_ptr<drivequery::CredentialProvider>>
        sources_;  // per line; null: kerberos
    std::shared_ptr<drivequery::CredentialProvider> fallback_;
    smb::LogonChoice fallbackRoute_;
    std::mutex m_;
    std::map<std::string, std::optional<std::size_t>> byServer_;  // serverKey -> line
};

}  // namespace tarnwick::cli
