#include "cli/run.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "cli/credentials.h"
#include "cli/probe_setup.h"
#include "cli/report.h"
#include "platform/fanout/fanout.h"
#include "platform/smb/ntstatus.h"
#include "platform/smb/session.h"
#include "serverlist/list_text.h"

namespace tarnwick::cli {

namespace dq = drivequery;

void Journal::add(const std::string& path, Note n) {
    std::lock_guard<std::mutex> lock(m_);
    notes_[path].push_back(std::move(n));
}

Note Journal::take(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = notes_.find(path);
    if (it == notes_.end() || it->second.empty()) return Note{};
    Note n = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) notes_.erase(it);
    return n;
}

std::shared_ptr<dq::DriveQueryServiceFactory> smbFactory(smb::SmbOptions options,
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
            say(field(a.path) + ": round trips " + std::to_string(a.roundTrips));
        } else if (a.flightIndex == 0) {
            auto parsed = smb::parseSharePath(a.path);
            say(field(parsed.ok() ? parsed.value().hostAsWritten : a.path) + ": round trips " +
                std::to_string(a.roundTrips) + " for " + std::to_string(a.flightSize) + " shares");
        }
    };
    if (verbose) {
        options.onSessionEnd = [](const smb::SessionSummary& s) {
            if (!s.logon) {
                say(field(s.host) + ": no logon");
                return;
            }
            say(field(s.host) + ": logon " + smb::logonName(*s.logon) + ", dialect " +
                (s.dialect ? smb::dialectName(*s.dialect) : "?") + (s.signing ? ", signed" : "") +
                (s.encrypted ? ", encrypted" : ""));
        };
    }
    return std::make_shared<smb::SmbDriveQueryFactory>(std::move(options));
}

int writeError(const Output& out) {
    say("write error: " + out.error());
    return kOutputFailed;
}

int usageError(const std::string& what, bool nagios, Output& out) {
    say(field(what));
    if (nagios) {
        out.write("TARNWICK UNKNOWN - " + field(what) + "\n");
        if (!out.commit()) writeError(out);
        return 3;
    }
    std::fputs("Try 'tarnwick-probe --help'.\n", stderr);
    return 2;
}

std::optional<Work> makeWork(const ProbeArgs& a, std::string& error) {
    Work work;
    if (a.list) {
        auto entries = readListEntries(*a.list, error);
        if (!entries) return std::nullopt;
        work.servers = std::move(*entries);
        return work;
    }
    if (!a.hosts.empty()) {
        auto entries = hostEntries(a.hosts, error);
        if (!entries) return std::nullopt;
        work.servers = std::move(*entries);
        return work;
    }
    work.given = planPaths(a.paths, error);
    if (!work.given) return std::nullopt;
    return work;
}

namespace {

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
// without dropping the answers that came in meanwhile. At the deadline the
// engine starts no more probes and answers every path still to come as late.
class Waiting {
  public:
    explicit Waiting(std::optional<double> seconds) {
        if (seconds) {
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(*seconds));
        }
    }
    // Called before each wait for an answer (what is ready goes out first).
    std::function<void()> beforeWait;
    // From the engine's workers.
    void poke() {
        std::lock_guard<std::mutex> lock(m_);
        ++changes_;
        cv_.notify_all();
    }
    // The answer for path k of job id, "no reply in time" once the deadline
    // came first; nullopt when the answer never comes.
    std::optional<fanout::Answer> answer(fanout::Engine& probes, fanout::JobId id, std::size_t k) {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            const std::uint64_t seen = changes_;
            lock.unlock();
            // Answers that come quickly never leave time to wait: the clock
            // is looked at for each of them.
            (void)passed(probes);
            fanout::Taken taken = probes.tryTake(id, k);
            if (!taken.pending) return std::move(taken.answer);
            if (beforeWait) beforeWait();
            lock.lock();
            const auto changed = [&] { return changes_ != seen; };
            if (!deadline_) {
                cv_.wait(lock, changed);
            } else if (!cv_.wait_until(lock, *deadline_, changed)) {
                lock.unlock();
                (void)passed(probes);
            }
        }
    }
    // Whether the deadline has come; the first to see it expires the engine.
    [[nodiscard]] bool passed(fanout::Engine& probes) {
        std::unique_lock<std::mutex> lock(m_);
        if (passed_) return true;
        if (!deadline_ || std::chrono::steady_clock::now() < *deadline_) return false;
        passed_ = true;
        lock.unlock();
        probes.expire(drivequery::noReplyInTime());
        return true;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t changes_ = 0;
    bool passed_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Each piece a writer makes, in the locale's character set for the formats
// people read, passed on before the run waits for an answer, or once enough
// has gathered: rows that are there already go out in few writes.
class Pieces {
  public:
    Pieces(Format format, Output& out) : out_(out) {
        if (!facts(format).utf8Only) toLocale_ = serverlist::Utf8ToLocale();
    }
    std::ostream& stream() { return stream_; }
    // false once the output failed.
    bool passOn() {
        std::string& text = piece_.text;
        if (toLocale_ && !text.empty())
            held_ += toLocale_->convert(text);
        else if (held_.empty())
            held_.swap(text);
        else
            held_ += text;
        text.clear();
        if (held_.size() >= kGathered) return flush();
        return !out_.failed();
    }
    // Writes what was passed on; false once the output failed.
    bool flush() {
        if (held_.empty()) return !out_.failed();
        const bool written = out_.write(held_);
        held_.clear();
        return written;
    }

  private:
    // A piece's bytes, appended in place. A writer that makes many megabytes
    // at once (at its end) flushes its stream after whole lines, and they are
    // passed on then.
    class Piece final : public std::streambuf {
      public:
        explicit Piece(Pieces& owner) : owner_(owner) {}
        std::string text;

      protected:
        int sync() override { return owner_.passOn() ? 0 : -1; }
        int overflow(int c) override {
            if (c != traits_type::eof()) text += static_cast<char>(c);
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }

      private:
        Pieces& owner_;
    };

    static constexpr std::size_t kGathered = 64 * 1024;
    Output& out_;
    Piece piece_{*this};
    std::ostream stream_{&piece_};
    std::string held_;
    std::unique_ptr<serverlist::Transcoder> toLocale_;
};

// The plan's jobs in the engine: one a server, holding the paths that need
// probing; the others have their answer already.
struct Submitted {
    std::vector<std::optional<fanout::Answer>> preset;  // a target's answer without a probe
    std::vector<std::size_t> place;                     // a target's index within its job
    std::vector<std::optional<fanout::JobId>> jobOf;    // a group's job, if it has one
    std::vector<std::size_t> lastOf;                    // a group's last target
};

Submitted submitAll(fanout::Engine& probes, const Plan& plan, const ProbeArgs& a) {
    Submitted s;
    s.preset.resize(plan.targets.size());
    s.place.resize(plan.targets.size());
    s.jobOf.resize(plan.groups.size());
    s.lastOf.resize(plan.groups.size());
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
        for (const std::size_t t : plan.groups[g].targets) s.lastOf[g] = std::max(s.lastOf[g], t);
        fanout::Job job = jobFor(plan, plan.groups[g], a, &s.preset, &s.place);
        if (!job.paths.empty()) s.jobOf[g] = probes.submit(std::move(job));
    }
    return s;
}

// A target's row from its answer and what the service noted of it, judged
// against the thresholds.
Row judgedRow(const Target& target, const fanout::Answer& answer, const Note& note,
              const Thresholds& thresholds) {
    Row row = makeRow(target, answer);
    row.seconds = note.seconds;
    if (row.error) {
        row.absent = target.fromLetters && note.noSuchShare;
        if (thresholds.any() && !row.absent) row.state = thresholds.judge(*row.error);
    } else if (thresholds.any()) {
        row.state = thresholds.judge(row.freeBytes, row.totalBytes, row.fileSystem);
    }
    return row;
}

// Submits a server's job ahead of its rows; nullopt when every letter has
// its answer without a probe.
std::optional<fanout::JobId> submitServer(fanout::Engine& probes, const ListEntry& server,
                                          const ProbeArgs& a) {
    const Plan one = planList({server}, a.letters);
    fanout::Job job = jobFor(one, one.groups[0], a);
    if (job.paths.empty()) return std::nullopt;
    return probes.submit(std::move(job));
}

}  // namespace

int probeAll(const ProbeArgs& a, const Work& work,
             std::shared_ptr<dq::DriveQueryServiceFactory> factory,
             std::shared_ptr<Journal> journal, Output& out) {
    Pieces pieces(a.format, out);
    auto writer = makeWriter(a.format, pieces.stream(), a.thresholds);
    writer->begin();
    // Nothing is probed for output that cannot be written.
    if (!pieces.passOn() || !pieces.flush()) return writeError(out);

    const int jobs = jobsWithinDescriptors(a.jobs);
    if (jobs < a.jobs && a.verbose) {
        say("descriptors allow " + std::to_string(jobs) + " servers at once");
    }
    Waiting waiting(a.timeoutSeconds);
    waiting.beforeWait = [&pieces] { (void)pieces.flush(); };
    fanout::Engine probes(factory, jobs, [&waiting](fanout::JobId) { waiting.poke(); });

    bool allAnswered = true;
    // A list's targets whose rows the writer keeps, alive until its end.
    std::deque<Target> kept;
    // The target's row from its answer, or from none.
    const auto rowOf = [&](const Target& target, std::optional<fanout::JobId> job,
                           std::size_t place) {
        std::optional<fanout::Answer> answer = answerWithoutProbe(target, a);
        Note note;
        // A list entry past the deadline has no job: it is not probed.
        if (!answer && job) {
            answer = waiting.answer(probes, *job, place);
            if (answer) note = journal->take(target.path);
        }
        if (!answer) {
            answer = fanout::Answer(
                waiting.passed(probes)
                    ? dq::noReplyInTime()
                    : dq::makeError(dq::kPathFileAccessError, "cancelled", dq::Cause::Local));
        }
        return judgedRow(target, *answer, note, a.thresholds);
    };
    // false once the output failed.
    const auto emit = [&](const Row& row) {
        if (row.error && !row.absent) allAnswered = false;
        writer->row(row);
        return pieces.passOn();
    };

    if (work.given) {
        const Plan& plan = *work.given;
        const Submitted jobsOf = submitAll(probes, plan, a);
        for (std::size_t t = 0; t < plan.targets.size(); ++t) {
            const std::size_t g = plan.targets[t].group;
            if (!emit(rowOf(plan.targets[t], jobsOf.jobOf[g], jobsOf.place[t]))) {
                probes.cancel();
                return writeError(out);
            }
            if (t == jobsOf.lastOf[g] && jobsOf.jobOf[g]) probes.release(*jobsOf.jobOf[g]);
        }
    } else {
        // Jobs go in this far ahead of the rows, enough to keep every worker
        // busy while the paths of a list's far end are not yet made; farther
        // by the jobs that wait aside for a busy host, so that the hosts
        // after it are reached, but never beyond `far`.
        const std::size_t ahead = 2 * static_cast<std::size_t>(jobs) + 256;
        const std::size_t far = 8 * ahead;
        const bool targetsKept = facts(a.format).keepsTargets;
        std::deque<std::optional<fanout::JobId>> window;  // the jobs of the servers next
        std::size_t submitted = 0;
        for (std::size_t e = 0; e < work.servers.size(); ++e) {
            // Past the deadline nothing is probed any more: no job goes in.
            const bool late = waiting.passed(probes);
            for (; !late && submitted < work.servers.size() &&
                   (submitted < e + ahead ||
                    (submitted < e + far && submitted < e + ahead + probes.asideJobs()));
                 ++submitted)
                window.push_back(submitServer(probes, work.servers[submitted], a));
            // An entry never submitted fails as a whole, with no reply in
            // time: one letter makes its row.
            const bool submittedEntry = !window.empty();
            std::optional<fanout::JobId> job;
            if (submittedEntry) {
                job = window.front();
                window.pop_front();
            }
            Plan one = planList({work.servers[e]}, submittedEntry || a.letters.empty()
                                                       ? a.letters
                                                       : std::vector<int>{a.letters.front()});
            std::size_t place = 0;
            std::vector<Row> rows;
            for (Target& target : one.targets) {
                target.group = e;
                const bool probed = !answerWithoutProbe(target, a);
                rows.push_back(rowOf(target, job, place));
                if (probed) ++place;
            }
            // A server that failed as a whole is written as one row.
            for (Row& row : serverRows(std::move(rows))) {
                // No writer keeps a letter the server has no share for, nor
                // the letters a whole server's row stands for.
                if (targetsKept && !row.absent) row.target = &kept.emplace_back(*row.target);
                if (!emit(row)) {
                    probes.cancel();
                    return writeError(out);
                }
            }
            if (job) probes.release(*job);
        }
    }
    writer->end();
    if (!pieces.passOn() || !pieces.flush() || !out.commit()) {
        probes.cancel();
        return writeError(out);
    }
    if (auto s = writer->status()) return *s;
    return allAnswered ? 0 : 1;
}

int runProbes(const ProbeArgs& a, Output& standardOutput, const FactoryMaker& makeFactory) {
    const bool nagios = a.format == Format::Nagios;
    std::string error;
    const std::optional<Work> work = makeWork(a, error);
    if (!work) return usageError(error, nagios, standardOutput);
    auto credentials = makeCredentials(a, error);
    if (!credentials) return usageError(error, nagios, standardOutput);
    // A folder that cannot take the file fails before anything is probed.
    std::optional<Output> file;
    if (a.output) file.emplace(Output::replacing(*a.output));
    Output& out = file ? *file : standardOutput;
    if (out.failed()) {
        if (file) say("cannot write " + field(*a.output) + ": " + out.error());
        return file ? kOutputFailed : writeError(out);
    }
    std::shared_ptr<AuthMap> map;
    if (a.authMap) {
        map = readAuthMap(a, credentials, work->servers, error);
        if (!map) return usageError(error, nagios, standardOutput);
    }
    auto journal = std::make_shared<Journal>();
    smb::SmbOptions options = map ? smbOptions(a, map, map) : smbOptions(a, std::move(credentials));
    auto factory = makeFactory ? makeFactory(std::move(options), journal)
                               : smbFactory(std::move(options), journal, a.verbose);
    return probeAll(a, *work, std::move(factory), std::move(journal), out);
}

}  // namespace tarnwick::cli
