#include "cli/credentials.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/probe_cli.h"
#include "serverlist/charset.h"

namespace tarnwick::cli {

using drivequery::Credentials;
using drivequery::Secret;

namespace {

std::mutex stderrLock;  // one line at a time from every thread

}  // namespace

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(stderrLock);
    // Messages name paths and servers: in the locale's character set, as the rows are.
    static const std::unique_ptr<serverlist::Transcoder> toLocale = serverlist::Utf8ToLocale();
    const std::string text = "tarnwick-probe: " + line + "\n";
    std::fputs((toLocale ? toLocale->convert(text) : text).c_str(), stderr);
}

#ifdef _WIN32
namespace {

// The console's echo off while the password is typed, and back on after.
class EchoOff {
  public:
    explicit EchoOff(int fd) : console_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
        if (!GetConsoleMode(console_, &saved_)) return;
        on_ = SetConsoleMode(console_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff() {
        if (on_) SetConsoleMode(console_, saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    [[nodiscard]] bool on() const { return on_; }

  private:
    HANDLE console_;
    DWORD saved_ = 0;
    bool on_ = false;
};

}  // namespace

#else
namespace {

// The terminal as it was before the echo went off, for a signal that ends
// the program during the question.
termios savedTerminal{};
volatile sig_atomic_t echoOffOn = -1;  // the descriptor whose echo is off, or -1
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndDie(int sig) {
    const int fd = echoOffOn;
    if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &savedTerminal);
    // Then as the signal would have had it.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Puts the echo back on whatever ends the question: its end, or a signal.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (tcgetattr(fd, &savedTerminal) != 0) return;
        struct sigaction act {};
        act.sa_handler = restoreEchoAndDie;
        sigemptyset(&act.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
            sigaction(kEndingSignals[i], nullptr, &previous_[i]);
            // A signal the caller ignores stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &act, nullptr);
        }
        echoOffOn = fd;
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        on_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        if (!on_) echoOffOn = -1;
        fd_ = fd;
    }
    ~EchoOff() {
        if (on_) tcsetattr(fd_, TCSAFLUSH, &savedTerminal);
        echoOffOn = -1;
        if (fd_ < 0) return;
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    [[nodiscard]] bool on() const { return on_; }

  private:
    int fd_ = -1;
    bool on_ = false;
    struct sigaction previous_[std::size(kEndingSignals)]{};
};

}  // namespace

#endif

// The buffer is wiped as it goes.
std::optional<Secret> readSecretLine(int fd, bool noEcho) {
    std::optional<EchoOff> quiet;
    if (noEcho) quiet.emplace(fd);
    const bool restore = quiet && quiet->on();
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
    quiet.reset();
    if (restore) std::fputs("\n", stderr);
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
    if (lock.takeProven(host, out) == drivequery::CredentialRule::Take::Got) return out;
    return std::nullopt;
}

std::optional<Credentials> ProbeCredentials::credentialsFor(const std::string& host) {
    drivequery::CredentialRule::Lock lock(rule_);
    if (!lock.known() && !prompted_) prompt(lock, host, !user_);
    std::optional<Credentials> out;
    if (lock.takeProven(host, out) == drivequery::CredentialRule::Take::Got) return out;
    return std::nullopt;
}

void ProbeCredentials::logonResult(const std::string& host, const Credentials& used,
                                   drivequery::LogonOutcome outcome) {
    rule_.logonResult(host, used, outcome);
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
    if (password) lock.offer(make(std::move(*password)), host);
}

Credentials ProbeCredentials::make(Secret password) const {
    Credentials c;
    splitUser(*user_, c.domain, c.user);
    if (domain_) c.domain = *domain_;
    c.password = std::move(password);
    return c;
}

}  // namespace tarnwick::cli
