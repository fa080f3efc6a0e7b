#include "cli/credentials.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <mutex>

#include "cli/probe_cli.h"

namespace tarnwick::cli {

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
#ifdef _WIN32
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD saved = 0;
    bool restore = false;
    if (noEcho && GetConsoleMode(console, &saved))
        restore = SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
    termios saved{};
    bool restore = false;
    if (noEcho && tcgetattr(fd, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        restore = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
#endif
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
#ifdef _WIN32
        SetConsoleMode(console, saved);
#else
        tcsetattr(fd, TCSAFLUSH, &saved);
#endif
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

ProbeCredentials::ProbeCredentials(std::optional<std::string> user, std::optional<Secret> password,
                                   std::optional<std::string> domain)
    : user_(std::move(user)), domain_(std::move(domain)) {
    if (!password) return;
    prompted_ = true;  // the password was given: the terminal is never asked
    if (!user_) return;
    drivequery::CredentialRule::Lock lock(rule_);
    lock.offer(make(std::move(*password)), std::string());
}

std::optional<Credentials> ProbeCredentials::knownCredentials(const std::string& host) {
    drivequery::CredentialRule::Lock lock(rule_);
    if (user_ && !lock.known() && !prompted_) prompt(lock, host, false);
    std::optional<Credentials> out;
    if (lock.takeProven(serverKey(host), out) == drivequery::CredentialRule::Take::Got) return out;
    return std::nullopt;
}

std::optional<Credentials> ProbeCredentials::credentialsFor(const std::string& host) {
    drivequery::CredentialRule::Lock lock(rule_);
    if (!lock.known() && !prompted_) prompt(lock, host, !user_);
    std::optional<Credentials> out;
    if (lock.takeProven(serverKey(host), out) == drivequery::CredentialRule::Take::Got) return out;
    return std::nullopt;
}

void ProbeCredentials::logonResult(const std::string& host, const Credentials& used,
                                   drivequery::LogonOutcome outcome) {
    rule_.logonResult(serverKey(host), used, outcome);
}

void ProbeCredentials::prompt(drivequery::CredentialRule::Lock& lock, const std::string& host,
                              bool askUser) {
    prompted_ = true;
    if (!isatty(STDIN_FILENO)) return;
    std::lock_guard<std::mutex> out(stderrLock);
    if (askUser) {
        std::fprintf(stderr, "User for %s (DOMAIN\\user): ", field(host).c_str());
        std::fflush(stderr);
        auto u = readLine(STDIN_FILENO);
        if (!u || u->empty()) return;
        user_ = *u;
    }
    std::fprintf(stderr, "Password for %s on %s: ", field(*user_).c_str(), field(host).c_str());
    std::fflush(stderr);
    auto password = readSecretLine(STDIN_FILENO, true);
    // The server named in the question proves the answer.
    if (password) lock.offer(make(std::move(*password)), serverKey(host));
}

Credentials ProbeCredentials::make(Secret password) const {
    Credentials c;
    splitUser(*user_, c.domain, c.user);
    if (domain_) c.domain = *domain_;
    c.password = std::move(password);
    return c;
}

}  // namespace tarnwick::cli
