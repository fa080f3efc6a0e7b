#include "cli/auth_file.h"

#include <sys/stat.h>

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

}  // namespace

std::optional<AuthFile> readAuthFile(const std::string& path, std::string& error) {
    const int fd = openForReading(path);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a plain file";
        return std::nullopt;
    }
#ifndef _WIN32
    // Windows keeps who may read a file in its access list, not in these bits.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = path + ": mode " + mode +
                " lets others read or change the password; allow the owner alone (chmod 600)";
        return std::nullopt;
    }
#endif
    WipedText text;
    text.s.reserve(kMaxSize + 1);  // no reallocation leaves a copy behind
    char c = 0;
    while (text.s.size() <= kMaxSize) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        text.s.push_back(c);
    }
    c = 0;
    ::close(fd);
    if (text.s.size() > kMaxSize) {
        error = path + ": too large for an authentication file";
        return std::nullopt;
    }

    AuthFile out;
    std::size_t start = 0;
    int lineNo = 0;
    while (start < text.s.size()) {
        std::size_t end = text.s.find('\n', start);
        if (end == std::string::npos) end = text.s.size();
        ++lineNo;
        std::size_t b = start;
        std::size_t e = end;
        if (e > b && text.s[e - 1] == '\r') --e;
        start = end + 1;
        while (b < e && isBlank(text.s[b])) ++b;
        if (b == e || text.s[b] == '#') continue;
        const std::size_t eq = text.s.find('=', b);
        if (eq == std::string::npos || eq >= e) {
            error = path + ": line " + std::to_string(lineNo) + " is not key = value";
            return std::nullopt;
        }
        std::size_t keyEnd = eq;
        while (keyEnd > b && isBlank(text.s[keyEnd - 1])) --keyEnd;
        const std::string key = text.s.substr(b, keyEnd - b);
        std::size_t v = eq + 1;
        while (v < e && isBlank(text.s[v])) ++v;
        if (key == "password") {
            WipedText value;
            value.s.assign(text.s, v, e - v);
            out.password = drivequery::Secret(value.s);
        } else if (key == "username") {
            out.user = text.s.substr(v, e - v);
        } else if (key == "domain") {
            out.domain = text.s.substr(v, e - v);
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

}  // namespace tarnwick::cli
