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
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/auth_file.h"
#include "cli/credentials.h"
#include "cli/exporter/exporter.h"
#include "cli/output.h"
#include "cli/probe_cli.h"
#include "cli/report.h"
#include "cli/targets.h"
#include "platform/drivequery/process_guard.h"
#include "platform/fanout/fanout.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session.h"
#include "platform/smb/smb_drive_query.h"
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

// What the service saw of each path beyond its drive answer: the time it
// took and whether the share was simply not there.
struct Note {
    double seconds = 0;
    bool noSuchShare = false;
};

// The notes of the service's answer hook, kept until the row of their path is
// written. A path listed twice gets its notes in the order they came.
class Journal {
  public:
    void add(const std::string& path, Note n) {
        std::lock_guard<std::mutex> lock(m_);
        notes_[path].push_back(std::move(n));
    }
    Note take(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = notes_.find(path);
        if (it == notes_.end() || it->second.empty()) return Note{};
        Note n = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) notes_.erase(it);
        return n;
    }

  private:
    std::mutex m_;
    std::map<std::string, std::deque<Note>> notes_;
};

// The one SMB drive query service, with hooks that note each answer and, with
// --verbose, report round trips and each server's logon on standard error.
std::shared_ptr<dq::DriveQueryServiceFactory> makeFactory(smb::SmbOptions options,
                                                          std::shared_ptr<Journal> journal,
                                                          bool verbose) {
    options.onAnswer = [journal, verbose](const smb::ProbedShare& a) {
        Note note;
        note.seconds = std::chrono::duration<double>(a.took).count();
        if (!a.facts.ok())
            note.noSuchShare = a.facts.error().isStatus(smb::ntstatus::kBadNetworkName);
        journal->add(a.path, std::move(note));
        if (!verbose) return;
        if (a.flightSize == 1) {
            say(cli::field(a.path) + ": round trips " + std::to_string(a.roundTrips));
        } else if (a.flightIndex == 0) {
            auto parsed = smb::parseSharePath(a.path);
            say(cli::field(parsed.ok() ? parsed.value().hostAsWritten : a.path) + ": round trips " +
                std::to_string(a.roundTrips) + " for " + std::to_string(a.flightSize) + " shares");
        }
    };
    if (verbose) {
        options.onSessionEnd = [](const smb::SessionSummary& s) {
            if (!s.logon) {
                say(cli::field(s.host) + ": no logon");
                return;
            }
            say(cli::field(s.host) + ": logon " + smb::logonName(*s.logon) + ", dialect " +
                (s.dialect ? smb::dialectName(*s.dialect) : "?") + (s.signing ? ", signed" : "") +
                (s.encrypted ? ", encrypted" : ""));
        };
    }
    return std::make_shared<smb::SmbDriveQueryFactory>(std::move(options));
}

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

// The end of the run that -t sets, and a wake-up for the consumer whenever
// the engine has news, so that waiting for an answer can end at the deadline
// without dropping the answers that came in meanwhile.
class Waiting {
  public:
    explicit Waiting(std::optional<double> seconds) {
        if (seconds) {
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(*seconds));
        }
    }
    // From the engine's workers.
    void poke() {
        std::lock_guard<std::mutex> lock(m_);
        ++changes_;
        cv_.notify_all();
    }
    // The answer for path k of job id; nullopt when the deadline came first
    // (passed() then says so) or the answer never comes.
    std::optional<engine::Answer> answer(engine::Engine& probes, engine::JobId id, std::size_t k) {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            const std::uint64_t seen = changes_;
            lock.unlock();
            engine::Taken taken = probes.tryTake(id, k);
            if (!taken.pending) return std::move(taken.answer);
            lock.lock();
            if (passed_) return std::nullopt;
            const auto changed = [&] { return changes_ != seen; };
            if (!deadline_) {
                cv_.wait(lock, changed);
            } else if (!cv_.wait_until(lock, *deadline_, changed)) {
                passed_ = true;
                return std::nullopt;
            }
        }
    }
    [[nodiscard]] bool passed() {
        std::lock_guard<std::mutex> lock(m_);
        return passed_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t changes_ = 0;
    bool passed_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The exit status of a run whose output could not be written: UNKNOWN to a
// monitor, and one of its own for everyone else.
constexpr int kOutputFailed = 3;

int writeError(const cli::Output& out) {
    say("write error: " + out.error());
    return kOutputFailed;
}

int usageError(const std::string& what, bool nagios, cli::Output& out) {
    say(cli::field(what));
    if (nagios) {
        out.write("TARNWICK UNKNOWN - " + cli::field(what) + "\n");
        if (!out.commit()) writeError(out);
        return 3;
    }
    std::fputs("Try 'tarnwick-probe --help'.\n", stderr);
    return 2;
}

// A descriptor 0, 1 or 2 left closed by whoever started us would be the next
// socket's, and output meant for the terminal could go to a server.
void fillStandardDescriptors() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

// What is probed: the paths given, or the servers of a list or of -H, each
// with every letter. A list's servers are kept once; their paths are made as
// the run comes to them.
struct Work {
    std::optional<cli::Plan> given;       // the paths given, grouped by server
    std::vector<cli::ListEntry> servers;  // else: the entries with an address
};

std::optional<Work> makeWork(const cli::ProbeArgs& a, std::string& error) {
    Work work;
    if (a.list) {
        std::string reason;
        if (!cli::regularFile(*a.list, reason)) {
            error = "cannot read " + *a.list + ": " + reason;
            return std::nullopt;
        }
        auto lines = tarnwick::serverlist::ReadListFile(*a.list, reason);
        if (!lines) {
            error = "cannot read " + *a.list + ": " + reason;
            return std::nullopt;
        }
        // A blank line names no server. Counted first: grown by doubling, the
        // entries would for a moment take their room twice over.
        work.servers.reserve(static_cast<std::size_t>(std::count_if(
            lines->begin(), lines->end(), [](const auto& l) { return !l.address.empty(); })));
        for (auto& l : *lines) {
            if (!l.address.empty())
                work.servers.push_back(cli::ListEntry{std::move(l.name), std::move(l.address)});
        }
        return work;
    }
    if (!a.hosts.empty()) {
        auto entries = cli::hostEntries(a.hosts, error);
        if (!entries) return std::nullopt;
        work.servers = std::move(*entries);
        return work;
    }
    work.given = cli::planPaths(a.paths, error);
    if (!work.given) return std::nullopt;
    return work;
}

// The logons' credentials from the options, the authentication file and
// standard input; nullptr with error set when one of them cannot be read.
std::shared_ptr<ProbeCredentials> makeCredentials(const cli::ProbeArgs& a, std::string& error) {
    std::optional<std::string> user = a.user;
    std::optional<std::string> domain;
    std::optional<Secret> password;
    if (a.authenticationFile) {
        auto file = cli::readAuthFile(*a.authenticationFile, error);
        if (!file) return nullptr;
        if (!user) {
            user = file->user;
            domain = file->domain;
        }
        password = std::move(file->password);
    }
    if (a.passwordStdin) {
        password = readSecretLine(STDIN_FILENO, false);
        if (!password) {
            error = "no password on standard input";
            return nullptr;
        }
    }
    return std::make_shared<ProbeCredentials>(user, std::move(password), domain);
}

smb::SmbOptions smbOptions(const cli::ProbeArgs& a, std::shared_ptr<ProbeCredentials> provider) {
    smb::SmbOptions options;
    options.credentials = std::move(provider);
    if (a.timeoutSeconds) {
        // Each step stays within the whole run's bound.
        const auto bound =
            std::chrono::milliseconds(static_cast<std::int64_t>(*a.timeoutSeconds * 1000.0 + 0.5));
        options.connectTimeout = std::min(options.connectTimeout, bound);
        options.replyTimeout = std::min(options.replyTimeout, bound);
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
    return options;
}

// The answer a target gets without being probed, if any: a list address that
// makes no path, or an address where only a Kerberos ticket may log on.
std::optional<engine::Answer> answerWithoutProbe(const cli::Target& t, const cli::ProbeArgs& a) {
    if (!t.share) return engine::Answer(dq::makeError(dq::kPathNotFound));
    if (a.kerberos == cli::KerberosMode::Yes && t.share->ipLiteral)
        return engine::Answer(
            dq::makeError(dq::kPathFileAccessError, "Kerberos needs a host name"));
    return std::nullopt;
}

// Each piece a writer makes, passed on at once, in the locale's character
// set for the formats people read.
class Pieces {
  public:
    Pieces(cli::Format format, cli::Output& out) : out_(out) {
        const bool utf8Only = format == cli::Format::Json || format == cli::Format::Prometheus;
        if (const std::string codeset = tarnwick::serverlist::LocaleCodeset();
            !utf8Only && !tarnwick::serverlist::IsUtf8Compatible(codeset))
            toLocale_ = tarnwick::serverlist::Transcoder::open("UTF-8", codeset);
    }
    std::ostream& stream() { return piece_; }
    // false once the output failed.
    bool passOn() {
        const std::string text = piece_.str();
        piece_.str(std::string());
        if (text.empty()) return !out_.failed();
        return out_.write(toLocale_ ? toLocale_->convert(text) : text);
    }

  private:
    cli::Output& out_;
    std::ostringstream piece_;
    std::unique_ptr<tarnwick::serverlist::Transcoder> toLocale_;
};

// The plan's jobs in the engine: one a server, holding the paths that need
// probing; the others have their answer already.
struct Submitted {
    std::vector<std::optional<engine::Answer>> preset;  // a target's answer without a probe
    std::vector<std::size_t> place;                     // a target's index within its job
    std::vector<std::optional<engine::JobId>> jobOf;    // a group's job, if it has one
    std::vector<std::size_t> lastOf;                    // a group's last target
};

Submitted submitAll(engine::Engine& probes, const cli::Plan& plan, const cli::ProbeArgs& a) {
    Submitted s;
    s.preset.resize(plan.targets.size());
    s.place.resize(plan.targets.size());
    s.jobOf.resize(plan.groups.size());
    s.lastOf.resize(plan.groups.size());
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
        engine::Job job;
        job.host = plan.groups[g].host;
        for (const std::size_t t : plan.groups[g].targets) {
            s.lastOf[g] = std::max(s.lastOf[g], t);
            s.preset[t] = answerWithoutProbe(plan.targets[t], a);
            if (s.preset[t]) continue;
            s.place[t] = job.paths.size();
            job.paths.push_back(plan.targets[t].path);
        }
        if (!job.paths.empty()) s.jobOf[g] = probes.submit(std::move(job));
    }
    return s;
}

// A target's row from its answer and what the service noted of it, judged
// against the thresholds.
cli::Row judgedRow(const cli::Target& target, const engine::Answer& answer, const Note& note,
                   const cli::Thresholds& thresholds) {
    cli::Row row = cli::makeRow(target, answer);
    row.seconds = note.seconds;
    if (row.error) {
        row.absent = target.fromLetters && note.noSuchShare;
        if (thresholds.any() && !row.absent) row.state = cli::State::Unknown;
    } else if (thresholds.any()) {
        row.state = thresholds.judge(row.freeBytes, row.totalBytes, row.fileSystem);
    }
    return row;
}

// Submits a server's job ahead of its rows; nullopt when every letter has
// its answer without a probe.
std::optional<engine::JobId> submitServer(engine::Engine& probes, const cli::ListEntry& server,
                                          const cli::ProbeArgs& a) {
    const cli::Plan one = cli::planList({server}, a.letters);
    engine::Job job;
    job.host = one.groups[0].host;
    for (const cli::Target& t : one.targets) {
        if (!answerWithoutProbe(t, a)) job.paths.push_back(t.path);
    }
    if (job.paths.empty()) return std::nullopt;
    return probes.submit(std::move(job));
}

// Probes what work names and writes every row as soon as the order allows;
// the exit status as the format has it.
int probeAll(const cli::ProbeArgs& a, const Work& work,
             std::shared_ptr<dq::DriveQueryServiceFactory> factory,
             std::shared_ptr<Journal> journal, cli::Output& out) {
    Pieces pieces(a.format, out);
    auto writer = cli::makeWriter(a.format, pieces.stream(), a.thresholds);
    writer->begin();
    // Nothing is probed for output that cannot be written.
    if (!pieces.passOn()) return writeError(out);

    const int jobs = jobsWithinDescriptors(a.jobs);
    if (jobs < a.jobs && a.verbose) {
        say("descriptors allow " + std::to_string(jobs) + " servers at once");
    }
    Waiting waiting(a.timeoutSeconds);
    engine::Engine probes(factory, jobs, [&waiting](engine::JobId) { waiting.poke(); });

    bool allAnswered = true;
    // A list's targets whose rows the writer keeps, alive until its end.
    std::deque<cli::Target> kept;
    // The target's row from its answer, or from none; false once the output failed.
    const auto write = [&](const cli::Target& target, std::optional<engine::JobId> job,
                           std::size_t place) {
        std::optional<engine::Answer> answer = answerWithoutProbe(target, a);
        Note note;
        if (!answer) {
            answer = waiting.answer(probes, *job, place);
            if (answer) note = journal->take(target.path);
        }
        if (!answer) {
            answer = engine::Answer(dq::makeError(
                dq::kPathFileAccessError, waiting.passed() ? "no reply in time" : "cancelled"));
        }
        const cli::Row row = judgedRow(target, *answer, note, a.thresholds);
        if (row.error && !row.absent) allAnswered = false;
        writer->row(row);
        return pieces.passOn();
    };

    if (work.given) {
        const cli::Plan& plan = *work.given;
        const Submitted jobsOf = submitAll(probes, plan, a);
        for (std::size_t t = 0; t < plan.targets.size(); ++t) {
            const std::size_t g = plan.targets[t].group;
            if (!write(plan.targets[t], jobsOf.jobOf[g], jobsOf.place[t])) {
                probes.cancel();
                return writeError(out);
            }
            if (t == jobsOf.lastOf[g] && jobsOf.jobOf[g]) probes.release(*jobsOf.jobOf[g]);
        }
    } else {
        // Jobs go in this far ahead of the rows, enough to keep every worker
        // busy while the paths of a list's far end are not yet made.
        const std::size_t ahead = 2 * static_cast<std::size_t>(jobs) + 256;
        // The Nagios and Prometheus writers keep every row until the end.
        const bool rowsKept =
            a.format == cli::Format::Nagios || a.format == cli::Format::Prometheus;
        std::deque<std::optional<engine::JobId>> window;  // the jobs of the servers next
        std::size_t submitted = 0;
        for (std::size_t e = 0; e < work.servers.size(); ++e) {
            for (; submitted < work.servers.size() && submitted < e + ahead; ++submitted)
                window.push_back(submitServer(probes, work.servers[submitted], a));
            const std::optional<engine::JobId> job = window.front();
            window.pop_front();
            cli::Plan one = cli::planList({work.servers[e]}, a.letters);
            std::size_t place = 0;
            for (cli::Target& made : one.targets) {
                made.group = e;
                const cli::Target& target = rowsKept ? kept.emplace_back(std::move(made)) : made;
                const bool probed = !answerWithoutProbe(target, a);
                if (!write(target, job, place)) {
                    probes.cancel();
                    return writeError(out);
                }
                if (probed) ++place;
            }
            if (job) probes.release(*job);
        }
    }
    writer->end();
    if (!pieces.passOn() || !out.commit()) {
        probes.cancel();
        return writeError(out);
    }
    if (auto s = writer->status()) return *s;
    return allAnswered ? 0 : 1;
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
    cli::Output stdoutSink = cli::Output::standardOutput();
    fillStandardDescriptors();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (cli::exporter::wanted(args)) return cli::exporter::run(args);
    const cli::ParsedArgs parsed = cli::parseArgs(args);
    if (parsed.help || parsed.version) {
        stdoutSink.write(parsed.help ? cli::usageText()
                                     : std::string("tarnwick-probe ") + TARNWICK_VERSION + "\n");
        return stdoutSink.commit() ? 0 : writeError(stdoutSink);
    }
    if (!parsed.args) return usageError(parsed.error, parsed.nagios, stdoutSink);
    const cli::ProbeArgs& a = *parsed.args;
    const bool nagios = a.format == cli::Format::Nagios;

    std::string error;
    const std::optional<Work> work = makeWork(a, error);
    if (!work) return usageError(error, nagios, stdoutSink);
    auto credentials = makeCredentials(a, error);
    if (!credentials) return usageError(error, nagios, stdoutSink);
    // A folder that cannot take the file fails before anything is probed.
    std::optional<cli::Output> file;
    if (a.output) file.emplace(cli::Output::replacing(*a.output));
    cli::Output& out = file ? *file : stdoutSink;
    if (out.failed()) {
        if (file) say("cannot write " + cli::field(*a.output) + ": " + out.error());
        return file ? kOutputFailed : writeError(out);
    }
    auto journal = std::make_shared<Journal>();
    auto factory = makeFactory(smbOptions(a, std::move(credentials)), journal, a.verbose);
    return probeAll(a, *work, std::move(factory), std::move(journal), out);
}
