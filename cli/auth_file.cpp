#include "cli/auth_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/native_file.h"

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

// A password file as operators keep one: owned by root or by the running
// user, readable by its group at most (a root:nagios 0640 file serves the
// monitoring user), never by others, and writable by its owner alone.
bool safeOwnerAndMode(const std::string& path, const struct stat& st, std::string& error) {
#ifdef _WIN32
    // Windows keeps who may read a file in its access list, not in these bits.
    (void)path;
    (void)st;
    (void)error;
    return true;
#else
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        error = path + ": owned by another user (uid " + std::to_string(st.st_uid) +
                "); it must be root's or the running user's";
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

bool regularFile(const std::string& path, std::string& reason) {
    struct stat st {};
    const int fd = openRegular(path, st, reason);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<AuthFile> readAuthFile(const std::string& path, std::string& error) {
    struct stat st {};
    std::string reason;
    const int fd = openRegular(path, st, reason);
    if (fd < 0) {
        error = path + ": " + reason;
        return std::nullopt;
    }
    WipedText text;
    const bool read = safeOwnerAndMode(path, st, error) && readBounded(fd, path, text, error);
    ::close(fd);
    if (!read) return std::nullopt;
    return parseAuthText(text.s, path, error);
}

}  // namespace tarnwick::cli
