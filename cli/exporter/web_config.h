#pragma once
// The web configuration file that Prometheus' own exporters read: TLS from
// tls_server_config (cert_file, key_file) and basic authentication from
// basic_auth_users (user: bcrypt hash). Read once at start; anything this
// exporter would not honour is refused rather than ignored.

#include <map>
#include <optional>
#include <string>

namespace tarnwick::cli::exporter {

struct WebConfig {
    // PEM text of the certificate chain and its key; both or neither.
    std::string certPem;
    std::string keyPem;
    std::map<std::string, std::string> users;  // user -> bcrypt hash

    [[nodiscard]] bool tls() const { return !certPem.empty(); }
};

// Parses YAML text; relative file names are taken from baseDir (the file's
// folder). nullopt with error naming the fault.
[[nodiscard]] std::optional<WebConfig> parseWebConfig(const std::string& text,
                                                      const std::string& baseDir,
                                                      std::string& error);
[[nodiscard]] std::optional<WebConfig> readWebConfig(const std::string& path, std::string& error);

// Whether password matches a bcrypt hash ($2a$, $2b$ or $2y$), in time that
// does not depend on where they differ.
[[nodiscard]] bool bcryptMatches(const std::string& hash, const char* password);

}  // namespace tarnwick::cli::exporter
