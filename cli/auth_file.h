#pragma once
// The authentication file smbclient reads too: "username = ...",
// "password = ..." and "domain = ..." lines. It holds a password, so it is
// refused when anyone but its owner may read or change it.

#include <optional>
#include <string>

#include "platform/drivequery/secret.h"

namespace tarnwick::cli {

struct AuthFile {
    std::optional<std::string> user;  // as written: user, DOMAIN\user or user@domain
    std::optional<std::string> domain;
    std::optional<drivequery::Secret> password;
};

// nullopt with error set when the file cannot be read, is not a plain file,
// is open to group or others (anything looser than 0600), or has a line that
// is none of the three.
[[nodiscard]] std::optional<AuthFile> readAuthFile(const std::string& path, std::string& error);

}  // namespace tarnwick::cli
