// tarnwick-probe: prints free and total bytes, file system, label and share
// name of each \\host\share given, one tab-separated line each.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/probe/probe_cli.h"
#include "platform/smb/error_table.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"

namespace {

using tarnwick::drivequery::Credentials;
using tarnwick::drivequery::Secret;
namespace smb = tarnwick::smb;
namespace probe = tarnwick::probecli;

// Reads one line from fd into a Secret, without echo when fd is a terminal.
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

// Credentials from the command line, or asked once on the terminal when a
// server wants a logon and standard input is one.
class ProbeCredentials final : public tarnwick::drivequery::CredentialProvider {
  public:
    ProbeCredentials(std::optional<std::string> user, std::optional<Secret> password)
        : user_(std::move(user)), password_(std::move(password)) {}

    std::optional<Credentials> knownCredentials(const std::string& host) override {
        if (!user_) return std::nullopt;
        if (!password_ && !prompted_) prompt(host, false);
        return make();
    }

    // Only what is typed now: credentials already tried are not offered twice.
    std::optional<Credentials> credentialsFor(const std::string& host) override {
        if (prompted_ || password_) return std::nullopt;
        prompt(host, !user_);
        return make();
    }

  private:
    void prompt(const std::string& host, bool askUser) {
        prompted_ = true;
        if (!isatty(STDIN_FILENO)) return;
        if (askUser) {
            std::fprintf(stderr, "User for %s (DOMAIN\\user): ", probe::field(host).c_str());
            std::fflush(stderr);
            auto u = readLine(STDIN_FILENO);
            if (!u || u->empty()) return;
            user_ = *u;
        }
        std::fprintf(stderr, "Password for %s on %s: ", probe::field(*user_).c_str(),
                     probe::field(host).c_str());
        std::fflush(stderr);
        password_ = readSecretLine(STDIN_FILENO, true);
    }

    std::optional<Credentials> make() const {
        if (!user_ || !password_) return std::nullopt;
        Credentials c;
        probe::splitUser(*user_, c.domain, c.user);
        c.password = *password_;
        return c;
    }

    std::optional<std::string> user_;
    std::optional<Secret> password_;
    bool prompted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    probe::ParsedArgs parsed = probe::parseArgs(args);
    if (parsed.help) {
        std::fputs(probe::usageText(), stdout);
        return 0;
    }
    if (!parsed.args) {
        std::fprintf(stderr, "tarnwick-probe: %s\n%s", parsed.error.c_str(), probe::usageText());
        return 2;
    }
    const probe::ProbeArgs& a = *parsed.args;

    std::optional<Secret> password;
    if (a.passwordStdin) {
        password = readSecretLine(STDIN_FILENO, false);
        if (!password) {
            std::fputs("tarnwick-probe: no password on standard input\n", stderr);
            return 2;
        }
    }
    auto provider = std::make_shared<ProbeCredentials>(a.user, std::move(password));

    smb::SmbOptions options;
    options.credentials = provider;

    // One client (one connection and logon) per server, kept for its later paths.
    std::map<std::string, std::unique_ptr<smb::SmbClient>> clients;
    std::vector<std::pair<std::string, std::string>> order;  // key, host as first written
    bool allAnswered = true;
    std::cout << "Path\tFreeBytes\tTotalBytes\tFileSystem\tVolumeLabel\tShareName\tError\n";
    for (const std::string& path : a.paths) {
        std::string line = probe::field(path);
        auto sp = smb::parseSharePath(path);
        if (!sp.ok()) {
            allAnswered = false;
            std::cout << line << "\t\t\t\t\t\t" << smb::toReport(sp.error()).text() << "\n";
            continue;
        }
        const std::string key = sp.value().host + "|" + std::to_string(sp.value().port);
        auto& client = clients[key];
        if (!client) {
            auto transport = smb::TcpTransport::create();
            if (!transport.ok()) {
                std::fprintf(stderr, "tarnwick-probe: %s\n", transport.error().detail.c_str());
                return 1;
            }
            client = std::make_unique<smb::SmbClient>(options, std::move(transport.value()));
            order.emplace_back(key, probe::field(sp.value().hostAsWritten));
        }
        const std::uint64_t before = client->stats().roundTrips;
        auto facts = client->probe(sp.value());
        if (a.verbose) {
            std::fprintf(stderr, "tarnwick-probe: %s: round trips %llu\n", line.c_str(),
                         static_cast<unsigned long long>(client->stats().roundTrips - before));
        }
        if (!facts.ok()) {
            allAnswered = false;
            std::cout << line << "\t\t\t\t\t\t"
                      << probe::field(smb::toReport(facts.error()).text()) << "\n";
            continue;
        }
        const smb::ShareFacts& f = facts.value();
        std::cout << line << "\t" << f.bytes.free << "\t" << f.bytes.total << "\t"
                  << probe::field(f.fileSystem) << "\t" << probe::field(f.volumeLabel) << "\t"
                  << probe::field(sp.value().shareName()) << "\t\n";
    }
    std::cout.flush();
    if (a.verbose) {
        for (const auto& [key, hostAsWritten] : order) {
            const smb::SmbClient& c = *clients[key];
            if (!c.logonKind()) {
                std::fprintf(stderr, "tarnwick-probe: %s: no logon\n", hostAsWritten.c_str());
                continue;
            }
            std::fprintf(stderr, "tarnwick-probe: %s: logon %s, dialect %s%s%s\n",
                         hostAsWritten.c_str(), smb::logonName(*c.logonKind()),
                         c.dialect() ? smb::dialectName(*c.dialect()) : "?",
                         c.signing() ? ", signed" : "", c.encryptingAll() ? ", encrypted" : "");
        }
    }
    clients.clear();  // logs off every server
    return allAnswered ? 0 : 1;
}
