#include "cli/auth_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
// windows.h before these
#include <aclapi.h>
#include <sddl.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/native_file.h"
#include "platform/wide_text.h"

namespace tarnwick::cli {

namespace {

// Wipes what it held when it goes, so no copy of the password stays behind.
struct WipedText {
    std::string s;
    ~WipedText() {
        volatile char* p = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    }
};

constexpr std::size_t kMaxSize = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Opens path without blocking and keeps it only when it is a regular file.
int openRegular(const std::string& path, struct stat& st, std::string& reason) {
#ifdef _WIN32
    const int fd = openForReading(path);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#endif
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a plain file";
        return -1;
    }
#ifndef _WIN32
    // Reads block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
#endif
    return fd;
}

#ifdef _WIN32
// The running user's account, or nullptr.
std::unique_ptr<TOKEN_USER, decltype(&std::free)> runningUser() {
    std::unique_ptr<TOKEN_USER, decltype(&std::free)> none(nullptr, &std::free);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return none;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<TOKEN_USER, decltype(&std::free)> user(
        static_cast<TOKEN_USER*>(std::malloc(size)), &std::free);
    if (!user || !GetTokenInformation(token, TokenUser, user.get(), size, &size)) user.reset();
    CloseHandle(token);
    return user;
}

// DOMAIN\name of an account, or its SID when it has no name here.
std::string accountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return utf8FromWide(domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name
                                               : std::wstring(name));
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an account without a name";
    std::string out = utf8FromWide(text);
    LocalFree(text);
    return out;
}
#endif

// A password file as operators keep one: owned by root or by the running
// user, readable by its group at most (a root:nagios 0640 file serves the
// monitoring user), never by others, and writable by its owner alone; a file
// that only says where passwords go may be read by anyone. On Windows, where
// the access list says who may read a file: owned by the running user,
// Administrators or SYSTEM, and guarded against everyone else.
bool safeOwnerAndMode(int fd, const std::string& path, const struct stat& st, Guarded guarded,
                      std::string& error) {
#ifdef _WIN32
    (void)st;
    if (auto why = unsafeFileAccess(fd, guarded)) {
        error = path + ": " + *why;
        return false;
    }
    return true;
#else
    (void)fd;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = path + ": owned by another user (uid " + std::to_string(st.st_uid) +
                "); it must be root's or the running user's";
        return false;
    }
    if (guarded == Guarded::Change) {
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
        error = path + ": others may change it; let the owner alone write it (chmod go-w)";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = path + ": mode " + mode +
                " lets others read or change the password; allow the owner alone (chmod 600) "
                "or its group to read it too (chmod 640)";
        return false;
    }
    return true;
#endif
}

// The whole file, at most kMaxSize bytes, into text; one byte at a time so
// that no buffer but text ever holds the password.
bool readBounded(int fd, const std::string& path, WipedText& text, std::string& error) {
    text.s.reserve(kMaxSize + 1);  // no reallocation leaves a copy behind
    char c = 0;
    while (text.s.size() <= kMaxSize) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = path + ": " + std::strerror(errno);
            return false;
        }
        text.s.push_back(c);
    }
    c = 0;
    if (text.s.size() > kMaxSize) {
        error = path + ": too large for an authentication file";
        return false;
    }
    return true;
}

// The "key = value" lines; '#' starts a comment line.
std::optional<AuthFile> parseAuthText(const std::string& text, const std::string& path,
                                      std::string& error) {
    AuthFile out;
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNo;
        std::size_t b = start;
        std::size_t e = end;
        if (e > b && text[e - 1] == '\r') --e;
        start = end + 1;
        while (b < e && isBlank(text[b])) ++b;
        if (b == e || text[b] == '#') continue;
        const std::size_t eq = text.find('=', b);
        if (eq == std::string::npos || eq >= e) {
            error = path + ": line " + std::to_string(lineNo) + " is not key = value";
            return std::nullopt;
        }
        std::size_t keyEnd = eq;
        while (keyEnd > b && isBlank(text[keyEnd - 1])) --keyEnd;
        const std::string key = text.substr(b, keyEnd - b);
        std::size_t v = eq + 1;
        while (v < e && isBlank(text[v])) ++v;
        if (key == "password") {
            WipedText value;
            value.s.assign(text, v, e - v);
            out.password = drivequery::Secret(value.s);
        } else if (key == "username") {
            out.user = text.substr(v, e - v);
        } else if (key == "domain") {
            out.domain = text.substr(v, e - v);
        } else {
            error = path + ": line " + std::to_string(lineNo) +
                    ": only username, password and domain are known";
            return std::nullopt;
        }
    }
    if (!out.user || out.user->empty()) {
        error = path + ": no username";
        return std::nullopt;
    }
    return out;
}

}  // namespace

#ifdef _WIN32
std::optional<std::string> unsafeAccess(void* descriptor, void* self, Guarded guarded) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return std::string("its access list cannot be read");
    const auto trusted = [&](PSID sid) {
        return (self != nullptr && EqualSid(sid, self)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
               IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
    };
    if (owner == nullptr || !trusted(owner))
        return "owned by " + (owner ? accountName(owner) : std::string("no one")) +
               "; it must be the running user's, the Administrators' or SYSTEM's";
    const std::string allowOnly = "; allow its owner, Administrators and SYSTEM alone";
    if (!present || dacl == nullptr)
        return "it has no access list, which lets everyone read it" + allowOnly;
    // Changing the file or who may use it, and for a password reading it too.
    constexpr ACCESS_MASK kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                    GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
    const ACCESS_MASK guardedRights =
        guarded == Guarded::ReadAndChange ? kChange | FILE_READ_DATA | GENERIC_READ : kChange;
    const std::string what =
        guarded == Guarded::ReadAndChange ? " read or change the password" : " change it";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return std::string("its access list cannot be read");
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for files made inside
        // A denial takes nothing away from what another entry grants someone else.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
            header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return "its access list has an entry of a kind this program cannot judge" + allowOnly;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & guardedRights) == 0 || trusted(sid) ||
            IsWellKnownSid(sid, WinCreatorOwnerRightsSid))
            continue;
        return "its access list lets " + accountName(sid) + what + allowOnly;
    }
    return std::nullopt;
}

std::optional<std::string> unsafeFileAccess(int fd, Guarded guarded) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetSecurityInfo(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return "its access list cannot be read (" + windowsErrorText(rc) + ")";
    const std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
    const auto self = runningUser();
    return unsafeAccess(descriptor, self ? self->User.Sid : nullptr, guarded);
}
#endif

bool regularFile(const std::string& path, std::string& reason) {
    struct stat st {};
    const int fd = openRegular(path, st, reason);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int openGuarded(const std::string& path, Guarded guarded, std::string& error) {
    struct stat st {};
    std::string reason;
    const int fd = openRegular(path, st, reason);
    if (fd < 0) {
        error = path + ": " + reason;
        return -1;
    }
    if (safeOwnerAndMode(fd, path, st, guarded, error)) return fd;
    ::close(fd);
    return -1;
}

std::optional<AuthFile> readAuthFile(const std::string& path, std::string& error) {
    const int fd = openGuarded(path, Guarded::ReadAndChange, error);
    if (fd < 0) return std::nullopt;
    WipedText text;
    const bool read = readBounded(fd, path, text, error);
    ::close(fd);
    if (!read) return std::nullopt;
    return parseAuthText(text.s, path, error);
}

}  // namespace tarnwick::cli
