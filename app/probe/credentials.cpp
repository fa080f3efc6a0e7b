#include "app/probe/credentials.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "app/probe/probe_cli.h"

namespace tarnwick::probecli {

using drivequery::Credentials;
using drivequery::Secret;

namespace {

std::mutex stderrLock;  // one line at a time from every thread

}  // namespace

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(stderrLock);
    std::fputs(("tarnwick-probe: " + line + "\n").c_str(), stderr);
}

// The buffer is wiped as it goes.
std::optional<Secret> readSecretLine(int fd, bool noEcho) {
    termios saved{};
    bool restore = false;
    if (noEcho && tcgetattr(fd, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        restore = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    std::string line;
    // Room up front, so no reallocation leaves a copy of the password behind.
    line.reserve(1024);
    bool gotAny = false;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && line.size() < 1023) {
        gotAny = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    c = 0;
    if (restore) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Secret s(line);
    for (char& ch : line) ch = 0;
    if (!gotAny) return std::nullopt;
    return s;
}

namespace {

std::optional<std::string> readLine(int fd) {
    std::string line;
    char c = 0;
    bool gotAny = false;
    while (::read(fd, &c, 1) == 1) {
        gotAny = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!gotAny) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string serverKey(const std::string& host) {
    std::string h = host;
    if (!h.empty() && h.front() == '[') {
        const std::size_t close = h.find(']');
        h = h.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (h.find(':') != std::string::npos && h.find(':') == h.rfind(':')) {
        h = h.substr(0, h.find(':'));
    }
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

std::optional<Credentials> ProbeCredentials::knownCredentials(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_);
    if (!user_) return std::nullopt;
    if (!password_ && !prompted_) prompt(host, false);
    if (!password_) return std::nullopt;
    given_.insert(serverKey(host));
    return make();
}

std::optional<Credentials> ProbeCredentials::credentialsFor(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_);
    if (!password_) {
        if (prompted_) return std::nullopt;
        prompt(host, !user_);
        if (!password_) return std::nullopt;
    }
    if (!given_.insert(serverKey(host)).second) return std::nullopt;
    return make();
}

void ProbeCredentials::logonResult(const std::string& /*host*/, const Credentials& used,
                                   drivequery::LogonOutcome outcome) {
    if (outcome != drivequery::LogonOutcome::Refused && outcome != drivequery::LogonOutcome::Ended)
        return;
    std::lock_guard<std::mutex> lock(m_);
    if (password_ && password_->reveal() == used.password.reveal()) password_.reset();
    prompted_ = true;
}

void ProbeCredentials::prompt(const std::string& host, bool askUser) {
    prompted_ = true;
    if (!isatty(STDIN_FILENO)) return;
    std::lock_guard<std::mutex> lock(stderrLock);
    if (askUser) {
        std::fprintf(stderr, "User for %s (DOMAIN\\user): ", field(host).c_str());
        std::fflush(stderr);
        auto u = readLine(STDIN_FILENO);
        if (!u || u->empty()) return;
        user_ = *u;
    }
    std::fprintf(stderr, "Password for %s on %s: ", field(*user_).c_str(), field(host).c_str());
    std::fflush(stderr);
    password_ = readSecretLine(STDIN_FILENO, true);
}

Credentials ProbeCredentials::make() const {
    Credentials c;
    splitUser(*user_, c.domain, c.user);
    if (domain_) c.domain = *domain_;
    c.password = *password_;
    return c;
}

}  // namespace tarnwick::probecli
