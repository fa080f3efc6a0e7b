#include "cli/exporter/web_config.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "platform/drivequery/secret.h"

namespace tarnwick::cli::exporter {

namespace {

// Keys of a mapping, each checked against what is understood.
bool onlyKeys(const YAML::Node& map, const std::set<std::string>& known, const std::string& where,
              std::string& error) {
    for (const auto& kv : map) {
        const std::string key = kv.first.as<std::string>();
        if (known.count(key) == 0) {
            error = where + key + " is not supported";
            return false;
        }
    }
    return true;
}

struct Suite {
    const char* name;
    const char* kx;
    const char* cipher;
    const char* mac;
};

// The TLS 1.2 suites of the web configuration's names that GnuTLS has, as its
// key exchange, cipher and MAC priorities.
constexpr Suite kSuites[] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "RSA", "AES-128-CBC", "SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA", "AES-128-CBC", "SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
};

const Suite* suiteOf(const std::string& kx, const std::string& cipher, const std::string& mac) {
    for (const Suite& s : kSuites)
        if (kx == s.kx && cipher == s.cipher && mac == s.mac) return &s;
    return nullptr;
}

std::optional<TlsVersion> versionOf(const std::string& name) {
    if (name == "TLS10") return TlsVersion::Tls10;
    if (name == "TLS11") return TlsVersion::Tls11;
    if (name == "TLS12") return TlsVersion::Tls12;
    if (name == "TLS13") return TlsVersion::Tls13;
    return std::nullopt;
}

std::optional<ClientAuth> clientAuthOf(const std::string& name) {
    if (name == "NoClientCert") return ClientAuth::None;
    if (name == "RequestClientCert") return ClientAuth::Request;
    if (name == "RequireAnyClientCert") return ClientAuth::RequireAny;
    if (name == "VerifyClientCertIfGiven") return ClientAuth::VerifyIfGiven;
    if (name == "RequireAndVerifyClientCert") return ClientAuth::RequireAndVerify;
    return std::nullopt;
}

bool validPriorities(const std::string& text) {
    gnutls_priority_t p = nullptr;
    const char* where = nullptr;
    if (gnutls_priority_init(&p, text.c_str(), &where) != GNUTLS_E_SUCCESS) return false;
    gnutls_priority_deinit(p);
    return true;
}

// tls_server_config, checked and with its files read.
std::optional<TlsSettings> parseTls(const YAML::Node& tls,
                                    const std::function<std::string(const std::string&)>& resolve,
                                    std::string& error) {
    if (!tls.IsMap()) {
        error = "tls_server_config is not a mapping";
        return std::nullopt;
    }
    if (!onlyKeys(tls,
                  {"cert_file", "key_file", "min_version", "max_version", "client_auth_type",
                   "client_ca_file", "cipher_suites"},
                  "tls_server_config: ", error))
        return std::nullopt;
    const auto text = [&](const char* key) {
        return tls[key] && !tls[key].IsNull() ? tls[key].as<std::string>() : std::string();
    };
    TlsSettings t;
    const std::string cert = text("cert_file");
    const std::string key = text("key_file");
    if (cert.empty() || key.empty()) {
        error = "tls_server_config needs both cert_file and key_file";
        return std::nullopt;
    }
    t.certFile = resolve(cert);
    t.keyFile = resolve(key);
    for (const auto& [name, field] :
         {std::pair<const char*, TlsVersion*>{"min_version", &t.minVersion},
          {"max_version", &t.maxVersion}}) {
        const std::string v = text(name);
        if (v.empty()) continue;
        auto version = versionOf(v);
        if (!version) {
            error = std::string("tls_server_config: ") + name + " takes TLS10, TLS11, TLS12 or " +
                    "TLS13, not " + v;
            return std::nullopt;
        }
        *field = *version;
    }
    if (t.minVersion > t.maxVersion) {
        error = "tls_server_config: min_version is above max_version";
        return std::nullopt;
    }
    if (const std::string v = text("client_auth_type"); !v.empty()) {
        auto type = clientAuthOf(v);
        if (!type) {
            error = "tls_server_config: client_auth_type " + v + " is not supported";
            return std::nullopt;
        }
        t.clientAuth = *type;
    }
    if (const std::string ca = text("client_ca_file"); !ca.empty()) {
        if (!readWholeFile(resolve(ca), t.clientCaPem, error)) return std::nullopt;
        if (t.clientCaPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            error = ca + " holds no PEM certificate";
            return std::nullopt;
        }
    }
    // The library asks a client for its certificate only with a list of
    // authorities to name; checking one needs them too.
    if (t.clientAuth != ClientAuth::None && t.clientCaPem.empty()) {
        error = "tls_server_config: client_auth_type " + text("client_auth_type") +
                " needs client_ca_file";
        return std::nullopt;
    }
    std::vector<std::string> suites;
    if (const YAML::Node list = tls["cipher_suites"]; list && !list.IsNull()) {
        if (!list.IsSequence()) {
            error = "tls_server_config: cipher_suites is not a list";
            return std::nullopt;
        }
        for (const auto& n : list) suites.push_back(n.as<std::string>());
    }
    std::string why;
    auto priorities = tlsPriorities(t.minVersion, t.maxVersion, suites, why);
    if (!priorities) {
        error = "tls_server_config: " + why;
        return std::nullopt;
    }
    t.priorities = *priorities;
    // The files last: what is wrong in the file itself is said first.
    std::string certPem;
    std::string keyPem;
    if (!readWholeFile(t.certFile, certPem, error) || !readWholeFile(t.keyFile, keyPem, error))
        return std::nullopt;
    if (certPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        error = cert + " holds no PEM certificate";
        return std::nullopt;
    }
    const bool isKey = keyPem.find("PRIVATE KEY-----") != std::string::npos;
    drivequery::wipeMemory(keyPem.data(), keyPem.size());
    if (!isKey) {
        error = key + " holds no PEM private key";
        return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<WebConfig> parseWebConfig(const std::string& text, const std::string& baseDir,
                                        std::string& error) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        error = std::string("not valid YAML: ") + e.what();
        return std::nullopt;
    }
    WebConfig config;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, no logon
    try {
        if (!root.IsMap()) {
            error = "the file is not a mapping";
            return std::nullopt;
        }
        if (!onlyKeys(root, {"tls_server_config", "basic_auth_users"}, "", error))
            return std::nullopt;
        const std::string dir = baseDir.empty() ? "." : baseDir;
        const auto resolve = [&](const std::string& f) {
            return !f.empty() && f[0] == '/' ? f : dir + "/" + f;
        };
        if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
            config.tls = parseTls(tls, resolve, error);
            if (!config.tls) return std::nullopt;
        }
        if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
            if (!users.IsMap()) {
                error = "basic_auth_users is not a mapping of user to bcrypt hash";
                return std::nullopt;
            }
            for (const auto& kv : users) {
                const std::string user = kv.first.as<std::string>();
                const std::string hash = kv.second.IsScalar() ? kv.second.as<std::string>() : "";
                if (user.empty() || user.find(':') != std::string::npos) {
                    error = "basic_auth_users: user \"" + user + "\" is empty or has a colon";
                    return std::nullopt;
                }
                const auto cost = bcryptCost(hash);
                if (!cost) {
                    error = "basic_auth_users: the hash of " + user + " is not bcrypt";
                    return std::nullopt;
                }
                if (*cost < kLeastBcryptCost || *cost > kMostBcryptCost) {
                    error = "basic_auth_users: the hash of " + user + " has cost " +
                            hash.substr(4, 2) + "; bcrypt takes costs from 04 and this " +
                            "exporter up to " + std::to_string(kMostBcryptCost);
                    return std::nullopt;
                }
                if (!bcryptUsable(hash)) {
                    error = "basic_auth_users: the hash of " + user + " cannot be used";
                    return std::nullopt;
                }
                config.users[user] = hash;
            }
        }
    } catch (const YAML::Exception& e) {
        error = std::string("unexpected value: ") + e.what();
        return std::nullopt;
    }
    return config;
}

bool readWholeFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    text = s.str();
    return true;
}

std::optional<std::string> tlsPriorities(TlsVersion least, TlsVersion most,
                                         const std::vector<std::string>& suites,
                                         std::string& error) {
    static constexpr const char* kVersions[] = {"VERS-TLS1.0", "VERS-TLS1.1", "VERS-TLS1.2",
                                                "VERS-TLS1.3"};
    std::string p = "NORMAL:-VERS-ALL";
    for (int v = static_cast<int>(most); v >= static_cast<int>(least); --v)
        p += std::string(":+") + kVersions[v];
    if (!suites.empty()) {
        std::set<std::string> kx;
        std::set<std::string> ciphers;
        std::set<std::string> macs;
        std::set<const Suite*> wanted;
        for (const std::string& name : suites) {
            const Suite* found = nullptr;
            for (const Suite& s : kSuites)
                if (name == s.name) found = &s;
            if (found == nullptr) {
                error = "cipher_suites: " + name + " is not supported";
                return std::nullopt;
            }
            wanted.insert(suiteOf(found->kx, found->cipher, found->mac));
            kx.insert(found->kx);
            ciphers.insert(found->cipher);
            macs.insert(found->mac);
        }
        // GnuTLS combines every key exchange, cipher and MAC it is given:
        // a suite the list leaves out but the combination makes is refused.
        for (const auto& k : kx)
            for (const auto& c : ciphers)
                for (const auto& m : macs)
                    if (const Suite* s = suiteOf(k, c, m); s != nullptr && wanted.count(s) == 0) {
                        error = "cipher_suites: this set would also allow " + std::string(s->name) +
                                ", which GnuTLS cannot leave out of it";
                        return std::nullopt;
                    }
        p += ":-KX-ALL:-CIPHER-ALL:-MAC-ALL";
        for (const auto& k : kx) p += ":+" + k;
        for (const auto& c : ciphers) p += ":+" + c;
        for (const auto& m : macs) p += ":+" + m;
    }
    if (!validPriorities(p)) {
        error = "GnuTLS refuses these versions and cipher suites (" + p + ")";
        return std::nullopt;
    }
    return p;
}

std::optional<int> bcryptCost(const std::string& h) {
    if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$')
        return std::nullopt;
    if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return std::nullopt;
    if (!std::isdigit(static_cast<unsigned char>(h[4])) ||
        !std::isdigit(static_cast<unsigned char>(h[5])))
        return std::nullopt;
    return (h[4] - '0') * 10 + (h[5] - '0');
}

bool bcryptUsable(const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_r("", hash.c_str(), data.get());
    // A setting libcrypt refuses gives "*0" or "*1"; a usable one the same
    // 29 characters of method, cost and salt.
    const bool usable = out != nullptr && std::strlen(out) == hash.size() &&
                        std::strncmp(out, hash.c_str(), 29) == 0;
    drivequery::wipeMemory(data.get(), sizeof(crypt_data));
    return usable;
}

std::optional<WebConfig> readWebConfig(const std::string& path, std::string& error) {
    std::string text;
    if (!readWholeFile(path, text, error)) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    auto config =
        parseWebConfig(text, slash == std::string::npos ? "." : path.substr(0, slash), error);
    if (!config) error = path + ": " + error;
    return config;
}

bool bcryptMatches(const std::string& hash, const char* password) {
    // crypt_data is large (tens of kB): on the heap, wiped after use.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_r(password, hash.c_str(), data.get());
    bool same = false;
    if (out != nullptr && out[0] != '*' && std::strlen(out) == hash.size()) {
        unsigned char diff = 0;
        for (std::size_t i = 0; i < hash.size(); ++i)
            diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
        same = diff == 0;
    }
    drivequery::wipeMemory(data.get(), sizeof(crypt_data));
    return same;
}

}  // namespace tarnwick::cli::exporter
