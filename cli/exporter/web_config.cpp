#include "cli/exporter/web_config.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/drivequery/secret.h"

namespace tarnwick::cli::exporter {

namespace {

bool readWhole(const std::string& path, std::string& text, std::string& error) {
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

bool looksLikeBcrypt(const std::string& h) {
    if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
    if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
    return std::isdigit(static_cast<unsigned char>(h[4])) &&
           std::isdigit(static_cast<unsigned char>(h[5]));
}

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
            if (!tls.IsMap()) {
                error = "tls_server_config is not a mapping";
                return std::nullopt;
            }
            if (!onlyKeys(tls, {"cert_file", "key_file"}, "tls_server_config: ", error))
                return std::nullopt;
            const std::string cert = tls["cert_file"] ? tls["cert_file"].as<std::string>() : "";
            const std::string key = tls["key_file"] ? tls["key_file"].as<std::string>() : "";
            if (cert.empty() || key.empty()) {
                error = "tls_server_config needs both cert_file and key_file";
                return std::nullopt;
            }
            if (!readWhole(resolve(cert), config.certPem, error) ||
                !readWhole(resolve(key), config.keyPem, error))
                return std::nullopt;
            if (config.certPem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
                error = cert + " holds no PEM certificate";
                return std::nullopt;
            }
            if (config.keyPem.find("PRIVATE KEY-----") == std::string::npos) {
                error = key + " holds no PEM private key";
                return std::nullopt;
            }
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
                if (!looksLikeBcrypt(hash)) {
                    error = "basic_auth_users: the hash of " + user + " is not bcrypt";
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

std::optional<WebConfig> readWebConfig(const std::string& path, std::string& error) {
    std::string text;
    if (!readWhole(path, text, error)) return std::nullopt;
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
