#pragma once
// The authentication file smbclient reads too: "username = ...",
// "password = ..." and "domain = ..." lines. It holds a password, so it is
// refused when anyone but its owner and the owner's group may read it, when
// anyone but its owner may change it, or when it is owned by anyone but root
// or the running user; on Windows, when its access list lets anyone but its
// owner, Administrators and SYSTEM read or change it, or when it is owned by
// anyone but the running user, Administrators or SYSTEM.

#include <optional>
#include <string>

#include "platform/drivequery/secret.h"

namespace tarnwick::cli {

struct AuthFile {
    std::optional<std::string> user;  // as written: user, DOMAIN\user or user@domain
    std::optional<std::string> domain;
    std::optional<drivequery::Secret> password;
};

// Whether path is a regular file, found without blocking (a FIFO would wait
// for a writer in open()); reason says what it is otherwise.
[[nodiscard]] bool regularFile(const std::string& path, std::string& reason);

// nullopt with error set when the file cannot be read, is not a plain file,
// is open to others or writable by its group (anything looser than 0640), has
// another owner, or has a line that is none of the three.
[[nodiscard]] std::optional<AuthFile> readAuthFile(const std::string& path, std::string& error);

// What no one but the file's owner may do to it (its group may read, and on
// Windows Administrators and SYSTEM may do either): read or change a password
// file, change a file that says where passwords go.
enum class Guarded { ReadAndChange, Change };

// A descriptor of the regular file path, opened without blocking, when it is
// owned by root or the running user (on Windows the running user,
// Administrators or SYSTEM) and guarded so; -1 with error set ("PATH: why")
// otherwise. Closed by the caller.
[[nodiscard]] int openGuarded(const std::string& path, Guarded guarded, std::string& error);

#ifdef _WIN32

// Why a file with this security descriptor (its owner and access list) is
// not safe so, said as readAuthFile() says it after the path; nullopt when it
// is. It must be owned by self (the running user's SID), the Administrators or
// SYSTEM, and its access list must let no one else do what is guarded.
[[nodiscard]] std::optional<std::string> unsafeAccess(void* descriptor, void* self,
                                                      Guarded guarded);
// The same for the open file fd, for the running user.
[[nodiscard]] std::optional<std::string> unsafeFileAccess(int fd, Guarded guarded);
#endif

}  // namespace tarnwick::cli
