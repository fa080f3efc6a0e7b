#pragma once
// The web configuration file that Prometheus' own exporters read: TLS from
// tls_server_config (cert_file, key_file, min_version, max_version,
// client_auth_type, client_ca_file, cipher_suites) and basic authentication
// from basic_auth_users (user: bcrypt hash). Anything this exporter would not
// honour is refused rather than ignored.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::cli::exporter {

enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

// Which client certificates a TLS connection asks for, and what it does with
// them; the names are the web configuration's.
enum class ClientAuth {
    None,              // NoClientCert
    Request,           // RequestClientCert: asked for, not checked
    RequireAny,        // RequireAnyClientCert: needed, not checked
    VerifyIfGiven,     // VerifyClientCertIfGiven
    RequireAndVerify,  // RequireAndVerifyClientCert
};

struct TlsSettings {
    // Paths as resolved from the file's folder; the files are read at start
    // and again whenever they change.
    std::string certFile;
    std::string keyFile;
    TlsVersion minVersion = TlsVersion::Tls12;
    TlsVersion maxVersion = TlsVersion::Tls13;
    ClientAuth clientAuth = ClientAuth::None;
    std::string clientCaPem;  // PEM of client_ca_file; empty without one
    // The GnuTLS priorities the versions and cipher_suites come to.
    std::string priorities;
};

// bcrypt costs a hash may have: below 4 no bcrypt accepts it; past 14 one
// check of a wrong password takes more than a second of a core (each step
// doubles it), which a scrape's timeout and the exporter's stop cannot wait for.
inline constexpr int kLeastBcryptCost = 4;
inline constexpr int kMostBcryptCost = 14;

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::map<std::string, std::string> users;  // user -> bcrypt hash
};

// Parses YAML text; relative file names are taken from baseDir (the file's
// folder). nullopt with error naming the fault.
[[nodiscard]] std::optional<WebConfig> parseWebConfig(const std::string& text,
                                                      const std::string& baseDir,
                                                      std::string& error);
[[nodiscard]] std::optional<WebConfig> readWebConfig(const std::string& path, std::string& error);

// GnuTLS priorities for these versions and cipher_suites (their names as the
// web configuration writes them; empty: the library's usual ones). nullopt
// with error for a name that has no counterpart, or a set GnuTLS cannot give
// without suites that were left out.
[[nodiscard]] std::optional<std::string> tlsPriorities(TlsVersion least, TlsVersion most,
                                                       const std::vector<std::string>& suites,
                                                       std::string& error);

// The cost of a bcrypt hash ($2a$, $2b$ or $2y$ and two digits); nullopt for
// anything else.
[[nodiscard]] std::optional<int> bcryptCost(const std::string& hash);

// Whether password matches a bcrypt hash, in time that does not depend on
// where they differ.
[[nodiscard]] bool bcryptMatches(const std::string& hash, const char* password);
// Whether libcrypt can use the hash at all (its salt and cost).
[[nodiscard]] bool bcryptUsable(const std::string& hash);

[[nodiscard]] bool readWholeFile(const std::string& path, std::string& text, std::string& error);

}  // namespace tarnwick::cli::exporter
