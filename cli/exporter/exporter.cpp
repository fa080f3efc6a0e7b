#include "cli/exporter/exporter.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/credentials.h"
#include "cli/exporter/discovery.h"
#include "cli/exporter/http_server.h"
#include "cli/exporter/prober.h"
#include "cli/exporter/server_list.h"
#include "cli/exporter/web_config.h"
#include "cli/numbers.h"
#include "cli/probe_cli.h"
#include "cli/probe_setup.h"
#include "cli/report.h"
#include "platform/smb/smb_drive_query.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace tarnwick::cli::exporter {

namespace dq = drivequery;

namespace {}  // namespace

std::chrono::milliseconds scrapeBudget(const char* timeoutHeader, std::optional<double> cap) {
    double seconds = cap.value_or(kDefaultBudgetSeconds);
    // Prometheus writes the timeout in plain decimal: anything else, and zero,
    // is as no header; a timeout past the longest -t is that.
    const std::optional<double> header =
        timeoutHeader == nullptr
            ? std::nullopt
            : parseDecimalNumber(timeoutHeader, 0, std::numeric_limits<double>::max());
    if (header && *header > 0) {
        const double timeout = std::min(*header, kMaxTimeout);
        // Room for the answer to reach Prometheus: a tenth, at least a quarter
        // second, never more than half.
        const double margin = std::min(std::max(0.25, timeout * 0.1), timeout * 0.5);
        seconds = std::min(timeout - margin, cap.value_or(timeout));
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

namespace {

bool sameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const ListEntry* findEntry(const std::vector<ListEntry>& entries, const std::string& target) {
    if (target.empty()) return nullptr;
    for (const ListEntry& e : entries)
        if (!e.address.empty() && e.name == target) return &e;
    for (const ListEntry& e : entries)
        if (!e.address.empty() && sameAscii(e.address, target)) return &e;
    return nullptr;
}

namespace {

// Forwards to the tool's credentials and counts refused logons; without a
// password given at the start it has none to hand out, so nothing ever asks.
class ExporterCredentials final : public dq::CredentialProvider {
  public:
    ExporterCredentials(std::shared_ptr<dq::CredentialProvider> given,
                        std::atomic<std::uint64_t>& failed)
        : given_(std::move(given)), failed_(failed) {}
    std::optional<dq::Credentials> knownCredentials(const std::string& host) override {
        return given_ ? given_->knownCredentials(host) : std::nullopt;
    }
    std::optional<dq::Credentials> credentialsFor(const std::string& host) override {
        return given_ ? given_->credentialsFor(host) : std::nullopt;
    }
    void logonResult(const std::string& host, const dq::Credentials& used,
                     dq::LogonOutcome outcome) override {
        if (outcome == dq::LogonOutcome::Refused || outcome == dq::LogonOutcome::Ended) ++failed_;
        if (given_) given_->logonResult(host, used, outcome);
    }

  private:
    std::shared_ptr<dq::CredentialProvider> given_;
    std::atomic<std::uint64_t>& failed_;
};

constexpr std::array<double, 10> kBuckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

struct Metrics {
    std::atomic<std::uint64_t> succeeded{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> timedOut{0};
    std::atomic<std::uint64_t> shared{0};
    std::atomic<std::uint64_t> refusedTargets{0};
    std::atomic<std::uint64_t> failedLogons{0};
    std::mutex m;
    std::array<std::uint64_t, kBuckets.size()> buckets{};  // guarded by m; not cumulative
    std::uint64_t count = 0;                               // guarded by m
    double sum = 0;                                        // guarded by m

    void observe(double seconds) {
        std::lock_guard<std::mutex> lock(m);
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            if (seconds <= kBuckets[i]) {
                ++buckets[i];
                break;
            }
        }
        ++count;
        sum += seconds;
    }
};

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the one opendir holds
}

// Virtual and resident size in bytes, -1 each when unknown.
std::pair<long, long> memoryBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident)) return {-1, -1};
    const long page = sysconf(_SC_PAGESIZE);
    return {pages * page, resident * page};
}

// When the process started, in seconds since the epoch, as the client
// libraries give it: its start in clock ticks after boot (/proc/self/stat)
// plus the boot time (/proc/stat); -1 when unknown.
double startTimeSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    // Field 22 (starttime); fields counted from 3 (state) after the name.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return -1;
        if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    std::ifstream proc("/proc/stat");
    unsigned long long boot = 0;
    for (std::string key; proc >> key;) {
        if (key == "btime") {
            if (!(proc >> boot)) return -1;
            break;
        }
        std::getline(proc, key);
    }
    const long hz = sysconf(_SC_CLK_TCK);
    if (boot == 0 || hz <= 0) return -1;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hz);
}

// The exporter's answers: a probe of a server of the list, its own series,
// a page; the HTTP server in front calls it for every request it lets in.
class Exporter {
  public:
    Exporter(ProbeArgs args, std::shared_ptr<ServerList> list, std::shared_ptr<Metrics> metrics,
             std::shared_ptr<dq::DriveQueryServiceFactory> factory)
        : args_(std::move(args)),
          list_(std::move(list)),
          metricsOwner_(std::move(metrics)),
          metrics_(*metricsOwner_),
          prober_(std::move(factory), args_.jobs) {}

    // For the count of refused requests in the own series.
    void servedBy(const HttpServer* http) { http_ = http; }

    void handle(const Request& r, const HttpServer::Respond& respond) {
        if (r.path == "/probe") return probe(r, respond);
        if (r.path == "/metrics") return respond(Reply{MHD_HTTP_OK, kExposition, ownMetrics()});
        if (r.path == "/sd")
            return respond(
                Reply{MHD_HTTP_OK, "application/json", discoveryJson(*list_->entries())});
        if (r.path == "/") return respond(Reply{MHD_HTTP_OK, "text/html; charset=utf-8", page()});
        respond(Reply{MHD_HTTP_NOT_FOUND, "text/plain", "Not found\n"});
    }

  private:
    void probe(const Request& r, const HttpServer::Respond& respond) {
        const auto refuse = [&](unsigned status, const char* text) {
            respond(Reply{status, "text/plain", text});
        };
        std::optional<std::string> target;
        std::optional<std::string> lettersText;
        for (const auto& [k, v] : r.arguments) {
            if (k == "target") {
                if (target) return refuse(MHD_HTTP_BAD_REQUEST, "one target\n");
                target = v;
            } else if (k == "letters") {
                lettersText = v;
            }
        }
        if (!target) return refuse(MHD_HTTP_BAD_REQUEST, "no target given\n");
        // The list in force now; a reload meanwhile leaves this scrape's server as it was.
        const std::shared_ptr<const Entries> entries = list_->entries();
        const ListEntry* entry = findEntry(*entries, *target);
        if (entry == nullptr) {
            // Never probed: only the list's servers get the exporter's logon.
            ++metrics_.refusedTargets;
            if (args_.verbose) say("not in the list, refused: " + field(*target));
            return refuse(MHD_HTTP_NOT_FOUND, "target not in the list\n");
        }
        std::vector<int> letters = args_.letters;
        if (lettersText && !lettersText->empty()) {
            auto l = parseLetters(*lettersText);
            if (!l)
                return refuse(MHD_HTTP_BAD_REQUEST,
                              "letters takes letters C to Z, as C-Z or CDEFG\n");
            letters = *l;
        }
        const auto budget = scrapeBudget(r.scrapeTimeout ? r.scrapeTimeout->c_str() : nullptr,
                                         args_.timeoutSeconds);
        auto probe = std::make_shared<Planned>();
        probe->plan = planList({*entry}, letters);
        const Plan& plan = probe->plan;
        std::string key = entry->address + "|";
        // What needs no probe has its answer now; the rest are probed.
        probe->preset.resize(plan.targets.size());
        probe->place.resize(plan.targets.size());
        fanout::Job job;
        if (!plan.groups.empty())
            job = jobFor(plan, plan.groups[0], args_, &probe->preset, &probe->place);
        for (int l : letters) key += static_cast<char>('C' + l);
        if (job.paths.empty())
            return respond(Reply{MHD_HTTP_OK, kExposition, answerText(*entry, *probe, {}, false)});
        prober_.start(key, std::move(job), Prober::Clock::now() + budget,
                      [this, entries, entry, probe, respond](std::shared_ptr<const Outcome> outcome,
                                                             bool shared) {
                          respond(Reply{MHD_HTTP_OK, kExposition,
                                        answerText(*entry, *probe, *outcome, shared)});
                      });
    }

    // A scrape's plan and the answers some of its paths have without a probe.
    struct Planned {
        Plan plan;
        std::vector<std::optional<fanout::Answer>> preset;
        std::vector<std::size_t> place;  // of each probed path in the probe's job
    };

    std::string answerText(const ListEntry& entry, const Planned& probe, const Outcome& outcome,
                           bool shared) {
        const Plan& plan = probe.plan;
        std::vector<Row> answered;
        for (std::size_t t = 0; t < plan.targets.size(); ++t) {
            std::optional<fanout::Answer> a = probe.preset[t];
            if (!a && probe.place[t] < outcome.answers.size()) a = outcome.answers[probe.place[t]];
            // A letter the server has no share for is absent, as in list mode.
            answered.push_back(
                makeRow(plan.targets[t], a ? *a : fanout::Answer(dq::noReplyInTime())));
            answered.back().seconds = outcome.seconds / static_cast<double>(std::max<std::size_t>(
                                                            1, plan.targets.size()));
        }
        // The rows as list mode writes them: a server that failed as a whole is one.
        const std::vector<Row> rows = serverRows(std::move(answered));
        bool allAnswered = true;
        for (const Row& r : rows) {
            if (r.error && !r.absent) allAnswered = false;
        }
        if (shared) {
            ++metrics_.shared;
        } else {
            metrics_.observe(outcome.seconds);
            ++(outcome.timedOut ? metrics_.timedOut
               : allAnswered    ? metrics_.succeeded
                                : metrics_.failed);
        }
        if (args_.verbose) {
            say(field(entry.name) + ": " + (outcome.timedOut ? "no reply in time" : "probed") +
                " in " + number(outcome.seconds) + " s" + (shared ? ", shared" : ""));
            for (const Row& r : rows)
                if (r.error && !r.absent) say(field(r.path()) + ": " + r.errorText());
        }

        std::ostringstream out;
        auto writer = makeWriter(Format::Prometheus, out, Thresholds{});
        writer->begin();
        for (const Row& r : rows) writer->row(r);
        writer->end();
        return out.str();
    }

    std::string ownMetrics() {
        std::ostringstream o;
        const auto family = [&](const char* name, const char* type, const char* help) {
            o << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
        };
        family("tarnwick_exporter_build_info", "gauge", "The exporter's version.");
        o << "tarnwick_exporter_build_info{version=\"" << promLabelValue(TARNWICK_VERSION)
          << "\"} 1\n";
        family("tarnwick_exporter_probes_total", "counter", "Probes of servers by how they ended.");
        o << "tarnwick_exporter_probes_total{outcome=\"success\"} " << metrics_.succeeded << "\n"
          << "tarnwick_exporter_probes_total{outcome=\"failure\"} " << metrics_.failed << "\n"
          << "tarnwick_exporter_probes_total{outcome=\"timeout\"} " << metrics_.timedOut << "\n";
        family("tarnwick_exporter_shared_probes_total", "counter",
               "Scrapes answered by joining a probe of the same server already in flight.");
        o << "tarnwick_exporter_shared_probes_total " << metrics_.shared << "\n";
        family("tarnwick_exporter_probe_duration_seconds", "histogram",
               "Time of each probe of a server, logon and every share.");
        {
            std::lock_guard<std::mutex> lock(metrics_.m);
            std::uint64_t cumulative = 0;
            for (std::size_t i = 0; i < kBuckets.size(); ++i) {
                cumulative += metrics_.buckets[i];
                o << "tarnwick_exporter_probe_duration_seconds_bucket{le=\"" << number(kBuckets[i])
                  << "\"} " << cumulative << "\n";
            }
            o << "tarnwick_exporter_probe_duration_seconds_bucket{le=\"+Inf\"} " << metrics_.count
              << "\n"
              << "tarnwick_exporter_probe_duration_seconds_sum " << number(metrics_.sum) << "\n"
              << "tarnwick_exporter_probe_duration_seconds_count " << metrics_.count << "\n";
        }
        family("tarnwick_exporter_probes_in_flight", "gauge", "Probes running now.");
        o << "tarnwick_exporter_probes_in_flight " << prober_.inFlight() << "\n";
        family("tarnwick_exporter_failed_logons_total", "counter",
               "Logons a server refused with the exporter's credentials.");
        o << "tarnwick_exporter_failed_logons_total " << metrics_.failedLogons << "\n";
        family("tarnwick_list_reload_success", "gauge",
               "1 when the list was read the last time it was, 0 when that read was refused.");
        o << "tarnwick_list_reload_success " << (list_->lastReloadSucceeded() ? 1 : 0) << "\n";
        family("tarnwick_list_reload_last_success_timestamp_seconds", "gauge",
               "When the list in force was read, since the unix epoch.");
        o << "tarnwick_list_reload_last_success_timestamp_seconds "
          << number(list_->lastSuccessUnixSeconds()) << "\n";
        family("tarnwick_list_servers", "gauge", "Servers in the list in force.");
        o << "tarnwick_list_servers " << list_->entries()->size() << "\n";
        family("tarnwick_exporter_refused_targets_total", "counter",
               "Scrapes refused because their target is not in the list.");
        o << "tarnwick_exporter_refused_targets_total " << metrics_.refusedTargets << "\n";
        family("tarnwick_exporter_unauthorized_requests_total", "counter",
               "Requests refused for want of a valid basic authentication.");
        o << "tarnwick_exporter_unauthorized_requests_total " << (http_ ? http_->unauthorized() : 0)
          << "\n";
        rusage use{};
        if (getrusage(RUSAGE_SELF, &use) == 0) {
            family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
            o << "process_cpu_seconds_total "
              << number(static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                        static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6)
              << "\n";
        }
        // The process series as Prometheus' client libraries export them.
        if (const double start = startTimeSeconds(); start >= 0) {
            family("process_start_time_seconds", "gauge",
                   "Start time of the process since unix epoch in seconds.");
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", start);  // whole digits, as %g would not
            o << "process_start_time_seconds " << text << "\n";
        }
        if (const auto [virt, rss] = memoryBytes(); rss >= 0) {
            family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
            o << "process_virtual_memory_bytes " << virt << "\n";
            family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
            o << "process_resident_memory_bytes " << rss << "\n";
        }
        if (const int fds = openDescriptors(); fds >= 0) {
            family("process_open_fds", "gauge", "Number of open file descriptors.");
            o << "process_open_fds " << fds << "\n";
        }
        if (rlimit lim{}; getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
            family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
            o << "process_max_fds " << lim.rlim_cur << "\n";
        }
        return o.str();
    }

    static std::string page() {
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>tarnwick-probe "
               "exporter</title></head>\n<body><h1>tarnwick-probe exporter</h1>\n"
               "<p>Version " TARNWICK_VERSION
               ".</p>\n<ul><li><a href=\"/metrics\">/metrics</a>: the exporter's own "
               "series</li>\n<li>/probe?target=NAME[&amp;letters=C-Z]: the drives of a server of "
               "the list</li>\n<li><a href=\"/sd\">/sd</a>: the list for Prometheus' HTTP "
               "service discovery</li></ul>\n<form action=\"/probe\"><input name=\"target\" "
               "placeholder=\"server\"> <input type=\"submit\" value=\"Probe\"></form>\n"
               "</body></html>\n";
    }

    static constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

    ProbeArgs args_;
    std::shared_ptr<ServerList> list_;
    std::shared_ptr<Metrics> metricsOwner_;
    Metrics& metrics_;
    const HttpServer* http_ = nullptr;
    // Last: its callbacks use the members above until it is gone.
    Prober prober_;
};

int usage(const std::string& what) {
    std::fprintf(stderr, "tarnwick-probe: %s\nTry 'tarnwick-probe --help'.\n", what.c_str());
    return 2;
}

// The descriptor limit as high as the hard limit allows: each probe holds a
// socket and each scrape a connection. Returns the limit then in force.
rlim_t raiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &lim);
        (void)getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur;
}

// Where and how to serve. Connections are bounded by the descriptors left
// beside the probes; one client address may hold a connection for each
// server of the list (a Prometheus scrapes each at most once at a time)
// and a few more, but never half of them all.
HttpSettings httpSettings(const ProbeArgs& a, WebConfig web, std::size_t servers) {
    HttpSettings h;
    h.address = a.listen->address;
    h.port = a.listen->port;
    h.tls = std::move(web.tls);
    h.users = std::move(web.users);
    const rlim_t descriptors = raiseDescriptorLimit();
    const rlim_t reserved = 64 + 2 * static_cast<rlim_t>(a.jobs);
    const rlim_t room = descriptors > reserved + 64 ? descriptors - reserved : 64;
    h.connections = static_cast<unsigned>(std::min<rlim_t>(4096, room));
    h.perClient = static_cast<unsigned>(
        std::min<std::size_t>(h.connections / 2, std::max<std::size_t>(64, servers + 16)));
    return h;
}

// Signals go to the thread that waits for them, none to the server's threads.
sigset_t blockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

// Reads the list again; a list that cannot be used leaves the one in force.
void reloadList(ServerList& list, AuthMap* map) {
    std::string error;
    if (!list.reload(error)) {
        say("list not reloaded, the one in force stays: " + field(error));
        return;
    }
    const auto entries = list.entries();
    if (map != nullptr)
        for (const ListEntry& e : *entries) map->name(e.name, e.address);
    say("list reloaded: " + std::to_string(entries->size()) + " servers");
}

// Until SIGTERM or SIGINT: SIGHUP, or a change of the file seen within a
// second, reads the list again.
void serveUntilStop(const sigset_t& signals, ServerList& list, AuthMap* map) {
    const timespec second{1, 0};
    for (;;) {
        const int sig = sigtimedwait(&signals, nullptr, &second);
        if (sig == SIGTERM || sig == SIGINT) break;
        if (sig == SIGHUP || (sig < 0 && list.changed())) reloadList(list, map);
    }
    // Whatever the exporter is doing then (a probe whose name lookup cannot be
    // cut, say), it is gone within a second.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        std::_Exit(0);
    }).detach();
}

}  // namespace

int run(const ProbeArgs& a) {
    // Few threads wait here; an arena each only kept freed memory.
    (void)mallopt(M_ARENA_MAX, 2);
    std::string error;
    auto list = std::make_shared<ServerList>(*a.list);
    if (!list->reload(error)) return usage(error);
    const std::shared_ptr<const Entries> entries = list->entries();
    WebConfig web;
    if (a.webConfig) {
        auto w = readWebConfig(*a.webConfig, error);
        if (!w) return usage("web configuration refused: " + error);
        web = std::move(*w);
    }
    std::shared_ptr<ProbeCredentials> given = makeCredentials(a, error);
    if (!error.empty()) return usage(error);

    const sigset_t stop = blockStopSignals();
    std::shared_ptr<AuthMap> map;
    if (a.authMap) {
        map = readAuthMap(a, given, *entries, error);
        if (!map) return usage(error);
    }
    auto metrics = std::make_shared<Metrics>();
    const smb::SmbOptions options = smbOptions(
        a,
        std::make_shared<ExporterCredentials>(
            map ? std::shared_ptr<dq::CredentialProvider>(map) : given, metrics->failedLogons),
        map);
    const bool tls = web.tls.has_value();
    const bool logons = !web.users.empty();
    HttpSettings settings = httpSettings(a, std::move(web), entries->size());
    auto exporter = std::make_unique<Exporter>(
        a, list, metrics, std::make_shared<smb::SmbDriveQueryFactory>(options));
    HttpServer http(std::move(settings), [&exporter](const Request& r, HttpServer::Respond done) {
        exporter->handle(r, done);
    });
    exporter->servedBy(&http);
    if (!http.start(error)) {
        say(error);
        return 1;
    }
    const ListenAddress& listen = *a.listen;
    say("listening on " + (listen.address.empty() ? std::string("*") : listen.address) + ":" +
        std::to_string(http.port()) + (tls ? " (TLS)" : "") +
        (logons ? ", basic authentication" : ""));

    serveUntilStop(stop, *list, map.get());
    http.stop();
    exporter.reset();
    return 0;
}

}  // namespace tarnwick::cli::exporter
