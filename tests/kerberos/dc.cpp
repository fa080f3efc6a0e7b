#include "tests/kerberos/dc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tarnwick::kerberos::testing {

namespace {

std::string text(const QJsonValue& v) { return v.toString().toStdString(); }

std::uint64_t bytes(const QJsonValue& v) {
    // Whole numbers below 2^53 come through a double exactly.
    return static_cast<std::uint64_t>(v.toVariant().toULongLong());
}

// Closes the descriptors it holds when it goes.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

const DcUser& Dc::user(const std::string& name) const {
    static const DcUser none;
    auto it = users.find(name);
    if (it == users.end()) {
        ADD_FAILURE() << "the DC has no user " << name;
        return none;
    }
    return it->second;
}

const DcShare& Dc::share(const std::string& name) const {
    static const DcShare none;
    for (const DcShare& s : shares)
        if (s.name == name) return s;
    ADD_FAILURE() << "the DC has no share " << name;
    return none;
}

std::string Dc::path(const std::string& share, bool byAddress) const {
    return "\\\\" + (byAddress ? address : host) + "\\" + share;
}

std::optional<Dc> loadDc(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || !QFileInfo::exists(QString::fromUtf8(path))) return std::nullopt;
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path;
        return std::nullopt;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    Dc dc;
    dc.stateDir = QFileInfo(QString::fromUtf8(path)).absolutePath().toStdString();
    dc.host = text(root.value("host"));
    dc.address = text(root.value("address"));
    dc.realm = text(root.value("realm"));
    dc.domain = text(root.value("domain"));
    dc.krb5Config = text(root.value("krb5_conf"));
    const QJsonObject users = root.value("users").toObject();
    for (auto it = users.begin(); it != users.end(); ++it) {
        const QJsonObject u = it.value().toObject();
        dc.users[it.key().toStdString()] =
            DcUser{text(u.value("name")), text(u.value("principal")), text(u.value("password"))};
    }
    // The shares object keeps no order; the names sort as the letters do.
    const QJsonObject shares = root.value("shares").toObject();
    for (auto it = shares.begin(); it != shares.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        DcShare share;
        share.name = it.key().toStdString();
        share.fileSystem = text(s.value("fstype"));
        share.volume = text(s.value("expect_volume"));
        share.total = bytes(s.value("expect_total"));
        share.free = bytes(s.value("expect_free"));
        share.encrypted = text(s.value("encrypt")) == "required";
        dc.shares.push_back(share);
    }
    if (dc.host.empty() || dc.address.empty() || dc.users.empty() || dc.shares.empty()) {
        ADD_FAILURE() << path << " does not describe a domain controller";
        return std::nullopt;
    }
    return dc;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input) {
    ProgramResult result;
    Pipe in, out, err;
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 ||
        ::pipe2(err.fd, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // The input is small; a child that stops reading early must not stop us.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    in.closeEnd(1);

    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string kinit(const Dc& dc, const std::string& user, const std::string& ccache,
                  const std::string& lifetime) {
    std::vector<std::string> argv = {
        TARNWICK_ADDC_SCRIPT, "kinit", "--state", dc.stateDir, "--user", user, "--ccache", ccache};
    if (!lifetime.empty()) {
        argv.push_back("--lifetime");
        argv.push_back(lifetime);
    }
    const ProgramResult r = runProgram(argv);
    if (r.exitCode == 0) return std::string();
    return "addc kinit " + user + " failed (" + std::to_string(r.exitCode) + "): " + r.err;
}

}  // namespace tarnwick::kerberos::testing
