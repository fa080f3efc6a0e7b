// tarnwick-probe: how full each drive share is, for the paths given or for
// every server of a server list, many servers at once, in tab-separated,
// CSV, JSON Lines, Nagios or Prometheus form.

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/auth_file.h"
#include "cli/credentials.h"
#include "cli/exporter/exporter.h"
#include "cli/probe_cli.h"
#include "cli/report.h"
#include "cli/targets.h"
#include "platform/drivequery/process_guard.h"
#include "platform/fanout/fanout.h"
#include "platform/smb/error_table.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/smb_client.h"
#include "platform/smb/tcp_transport.h"
#include "serverlist/list_text.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace {

using tarnwick::drivequery::Credentials;
using tarnwick::drivequery::Secret;
namespace dq = tarnwick::drivequery;
namespace smb = tarnwick::smb;
namespace cli = tarnwick::cli;
namespace engine = tarnwick::fanout;
using cli::ProbeCredentials;
using cli::readSecretLine;
using cli::say;

// What the service saw of each path beyond its answer: the time it took and
// whether the share was simply not there.
struct Note {
    double seconds = 0;
    bool noSuchShare = false;
};

class Journal {
  public:
    void add(const std::string& path, Note n) {
        std::lock_guard<std::mutex> lock(m_);
        notes_[path].push_back(n);
    }
    Note take(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = notes_.find(path);
        if (it == notes_.end() || it->second.empty()) return Note{};
        Note n = it->second.front();
        it->second.pop_front();
        return n;
    }

  private:
    std::mutex m_;
    std::map<std::string, std::deque<Note>> notes_;
};

// One server's drive queries over the SMB client, noting each path's time.
class ProbeService final : public dq::DriveQueryService {
  public:
    ProbeService(smb::SmbOptions options, std::unique_ptr<smb::Transport> transport,
                 std::shared_ptr<Journal> journal, bool verbose)
        : client_(std::move(options), std::move(transport)),
          journal_(std::move(journal)),
          verbose_(verbose) {}
    ~ProbeService() override {
        if (!verbose_ || host_.empty()) return;
        if (!client_.logonKind()) {
            say(cli::field(host_) + ": no logon");
            return;
        }
        const auto d = client_.dialect();
        say(cli::field(host_) + ": logon " + smb::logonName(*client_.logonKind()) + ", dialect " +
            (d ? smb::dialectName(*d) : "?") + (client_.signing() ? ", signed" : "") +
            (client_.encryptingAll() ? ", encrypted" : ""));
    }

    dq::Result<dq::DriveInfo> GetDrive(const std::string& path) override {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = smb::parseSharePath(path);
        if (!parsed.ok()) return smb::toReport(parsed.error());
        if (host_.empty()) host_ = parsed.value().hostAsWritten;
        const std::uint64_t before = client_.stats().roundTrips;
        auto facts = client_.probe(parsed.value());
        Note note;
        note.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (verbose_) {
            say(cli::field(path) + ": round trips " +
                std::to_string(client_.stats().roundTrips - before));
        }
        if (!facts.ok()) {
            note.noSuchShare = facts.error().isStatus(smb::ntstatus::kBadNetworkName);
            journal_->add(path, note);
            return smb::toReport(facts.error());
        }
        journal_->add(path, note);
        return info(parsed.value(), facts.value());
    }
    // The server's shares in one flight; the time is shared out evenly.
    std::vector<dq::Result<dq::DriveInfo>> GetDrives(
        const std::vector<std::string>& paths) override {
        const auto start = std::chrono::steady_clock::now();
        std::vector<dq::Result<dq::DriveInfo>> out(paths.size(),
                                                   dq::Result<dq::DriveInfo>(dq::ErrorReport{}));
        std::vector<smb::SharePath> parsed;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            auto p = smb::parseSharePath(paths[i]);
            if (!p.ok()) {
                out[i] = smb::toReport(p.error());
                continue;
            }
            if (host_.empty()) host_ = p.value().hostAsWritten;
            parsed.push_back(p.value());
            where.push_back(i);
        }
        const std::uint64_t before = client_.stats().roundTrips;
        const auto answers = client_.probeMany(parsed);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (verbose_) {
            say(cli::field(host_) + ": round trips " +
                std::to_string(client_.stats().roundTrips - before) + " for " +
                std::to_string(parsed.size()) + " shares");
        }
        for (std::size_t k = 0; k < answers.size() && k < where.size(); ++k) {
            const std::size_t i = where[k];
            Note note;
            note.seconds = seconds / static_cast<double>(std::max<std::size_t>(1, answers.size()));
            if (!answers[k].ok()) {
                note.noSuchShare = answers[k].error().isStatus(smb::ntstatus::kBadNetworkName);
                out[i] = smb::toReport(answers[k].error());
            } else {
                out[i] = info(parsed[k], answers[k].value());
            }
            journal_->add(paths[i], note);
        }
        return out;
    }

    [[nodiscard]] bool sendsInOneFlight() const override { return true; }

    void cancel() override { client_.cancel(); }

  private:
    static dq::DriveInfo info(const smb::SharePath& path, const smb::ShareFacts& facts) {
        dq::DriveInfo d;
        d.freeSpace = static_cast<double>(facts.bytes.free);
        d.totalSize = static_cast<double>(facts.bytes.total);
        d.fileSystem = facts.fileSystem;
        d.volumeName = facts.volumeLabel;
        d.shareName = path.shareName();
        return d;
    }

    smb::SmbClient client_;
    std::shared_ptr<Journal> journal_;
    bool verbose_;
    std::string host_;
};

class ProbeFactory final : public dq::DriveQueryServiceFactory {
  public:
    ProbeFactory(smb::SmbOptions options, std::shared_ptr<Journal> journal, bool verbose)
        : options_(std::move(options)), journal_(std::move(journal)), verbose_(verbose) {}
    dq::Result<std::unique_ptr<dq::DriveQueryService>> create() override {
        auto t = smb::TcpTransport::create();
        if (!t.ok()) return dq::makeError(dq::kPathFileAccessError, t.error().detail);
        return std::unique_ptr<dq::DriveQueryService>(
            std::make_unique<ProbeService>(options_, std::move(t.value()), journal_, verbose_));
    }

  private:
    smb::SmbOptions options_;
    std::shared_ptr<Journal> journal_;
    bool verbose_;
};

// Servers at once within the descriptors the process may open: each holds a
// socket and a wake-up descriptor, and a logon may open a few files.
int jobsWithinDescriptors(int wanted) {
#ifdef _WIN32
    return wanted;  // sockets are handles, with no per-process limit to keep within
#else
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    constexpr rlim_t kReserve = 24;
    constexpr rlim_t kPerServer = 4;
    if (lim.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t room = lim.rlim_cur > kReserve ? (lim.rlim_cur - kReserve) / kPerServer : 0;
    return static_cast<int>(
        std::max<rlim_t>(1, std::min<rlim_t>(room, static_cast<rlim_t>(wanted))));
#endif
}

#ifdef _WIN32
// A new file takes its folder's access list; Windows has no mode bits to set.
int fchmod(int, int) { return 0; }
int fsync(int fd) { return _commit(fd); }
// rename() does not replace an existing file on Windows.
bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
constexpr const char* kSeparators = "/\\";
#else
bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
constexpr const char* kSeparators = "/";
#endif

// Writes text to path through a temporary file in the same folder, renamed
// into place, so a reader sees the old file or the new one, never a part.
bool writeAtomically(const std::string& path, const std::string& text, std::string& error) {
    const std::size_t slash = path.find_last_of(kSeparators);
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string(std::strerror(errno));
        return false;
    }
    tmp = name.data();
    bool ok = fchmod(fd, 0644) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok) ok = fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && !replaceFile(tmp, path)) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

int usageError(const std::string& what, bool nagios) {
    std::fprintf(stderr, "tarnwick-probe: %s\n", what.c_str());
    if (nagios) {
        std::fprintf(stdout, "TARNWICK UNKNOWN - %s\n", cli::field(what).c_str());
        return 3;
    }
    std::fputs("Try 'tarnwick-probe --help'.\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tarnwick::drivequery::guardProcess();
    std::setlocale(LC_ALL, "");
#ifdef _WIN32
    // The text goes out in the ANSI code page, as it does into a file: the
    // console is told to show that one rather than its OEM page.
    SetConsoleOutputCP(GetACP());
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    if (cli::exporter::wanted(args)) return cli::exporter::run(args);
    cli::ParsedArgs parsed = cli::parseArgs(args);
    if (parsed.help) {
        std::fputs(cli::usageText(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("tarnwick-probe %s\n", TARNWICK_VERSION);
        return 0;
    }
    if (!parsed.args) return usageError(parsed.error, parsed.nagios);
    const cli::ProbeArgs& a = *parsed.args;
    const bool nagios = a.format == cli::Format::Nagios;

    // What is probed, in output order, grouped by server.
    cli::Plan plan;
    if (a.list) {
        std::string reason;
        auto lines = tarnwick::serverlist::ReadListFile(*a.list, reason);
        if (!lines) return usageError("cannot read " + *a.list + ": " + reason, nagios);
        std::vector<cli::ListEntry> entries;
        entries.reserve(lines->size());
        for (auto& l : *lines) entries.push_back(cli::ListEntry{l.name, l.address});
        plan = cli::planList(entries, a.letters);
    } else {
        std::string error;
        auto p = cli::planPaths(a.paths, error);
        if (!p) return usageError(error, nagios);
        plan = std::move(*p);
    }

    std::optional<std::string> user = a.user;
    std::optional<std::string> domain;
    std::optional<Secret> password;
    if (a.authenticationFile) {
        std::string error;
        auto file = cli::readAuthFile(*a.authenticationFile, error);
        if (!file) return usageError(error, nagios);
        if (!user) {
            user = file->user;
            domain = file->domain;
        }
        password = std::move(file->password);
    }
    if (a.passwordStdin) {
        password = readSecretLine(STDIN_FILENO, false);
        if (!password) return usageError("no password on standard input", nagios);
    }
    auto provider = std::make_shared<ProbeCredentials>(user, std::move(password), domain);

    smb::SmbOptions options;
    options.credentials = provider;
    if (a.timeoutSeconds) {
        const auto bound =
            std::chrono::milliseconds(static_cast<std::int64_t>(*a.timeoutSeconds * 1000.0 + 0.5));
        options.connectTimeout = bound;
        options.replyTimeout = bound;
    }
    options.kerberos = a.kerberos != cli::KerberosMode::No;
    if (a.kerberos == cli::KerberosMode::Yes) {
        // A ticket or nothing: no other logon is even started.
        options.makeAuthenticator = [](smb::LogonKind kind, const std::string& host,
                                       const Credentials*) -> std::unique_ptr<smb::Authenticator> {
            if (kind != smb::LogonKind::Kerberos) return nullptr;
            return smb::makeKerberosAuthenticator(host);
        };
    }

    std::ostringstream buffered;
    std::ostream& out = a.output ? static_cast<std::ostream&>(buffered) : std::cout;
    // Each piece a writer makes is passed on at once, in the locale's
    // character set for the formats people read.
    std::ostringstream piece;
    auto writer = cli::makeWriter(a.format, piece, a.thresholds);
    const bool utf8Only = a.format == cli::Format::Json || a.format == cli::Format::Prometheus;
    std::unique_ptr<tarnwick::serverlist::Transcoder> toLocale;
    if (const std::string codeset = tarnwick::serverlist::LocaleCodeset();
        !utf8Only && !tarnwick::serverlist::IsUtf8Compatible(codeset))
        toLocale = tarnwick::serverlist::Transcoder::open("UTF-8", codeset);
    const auto passOn = [&] {
        out << (toLocale ? toLocale->convert(piece.str()) : piece.str());
        piece.str(std::string());
    };

    auto journal = std::make_shared<Journal>();
    auto factory = std::make_shared<ProbeFactory>(options, journal, a.verbose);
    const int jobs = jobsWithinDescriptors(a.jobs);
    if (jobs < a.jobs && a.verbose) {
        say("descriptors allow " + std::to_string(jobs) + " servers at once");
    }

    // Where each output line's answer comes from: its server's job and its
    // place in that job.
    std::vector<std::pair<std::size_t, std::size_t>> source(plan.targets.size());
    std::vector<std::size_t> lastOfGroup(plan.groups.size(), 0);
    std::vector<std::optional<engine::JobId>> jobOfGroup(plan.groups.size());
    engine::Engine probes(factory, jobs);
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
        engine::Job job;
        job.host = plan.groups[g].host;
        for (std::size_t k = 0; k < plan.groups[g].targets.size(); ++k) {
            const std::size_t t = plan.groups[g].targets[k];
            source[t] = {g, k};
            lastOfGroup[g] = std::max(lastOfGroup[g], t);
            job.paths.push_back(plan.targets[t].path);
        }
        jobOfGroup[g] = probes.submit(std::move(job));
    }

    bool allAnswered = true;
    writer->begin();
    passOn();
    for (std::size_t t = 0; t < plan.targets.size(); ++t) {
        const cli::Target& target = plan.targets[t];
        const auto [g, k] = source[t];
        std::optional<engine::Answer> answer;
        if (!a.output) std::cout.flush();
        answer = probes.take(*jobOfGroup[g], k);
        const Note note = journal->take(target.path);
        // No answer only when the engine was cancelled, which nothing here does.
        cli::Row row = cli::makeRow(
            target, answer ? *answer
                           : engine::Answer(dq::makeError(dq::kPathFileAccessError, "cancelled")));
        row.seconds = note.seconds;
        if (row.error) {
            row.absent = a.list && note.noSuchShare;
            if (!row.absent) allAnswered = false;
            if (a.thresholds.any() && !row.absent) row.state = cli::State::Unknown;
        } else if (a.thresholds.any()) {
            row.state = a.thresholds.judge(row.freeBytes, row.totalBytes, row.fileSystem);
        }
        writer->row(row);
        passOn();
        if (t == lastOfGroup[g]) probes.release(*jobOfGroup[g]);
    }
    writer->end();
    passOn();

    if (a.output) {
        std::string error;
        if (!writeAtomically(*a.output, buffered.str(), error)) {
            say("cannot write " + *a.output + ": " + error);
            return nagios ? 3 : 1;
        }
    } else {
        std::cout.flush();
    }
    if (auto s = writer->status()) return *s;
    return allAnswered ? 0 : 1;
}
