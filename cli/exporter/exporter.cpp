#include "cli/exporter/exporter.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <openssl/evp.h>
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
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "cli/auth_file.h"
#include "cli/credentials.h"
#include "cli/exporter/prober.h"
#include "cli/exporter/web_config.h"
#include "cli/numbers.h"
#include "cli/probe_cli.h"
#include "cli/probe_setup.h"
#include "cli/report.h"
#include "platform/smb/gss_auth.h"
#include "platform/smb/smb_drive_query.h"
#include "serverlist/list_text.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace tarnwick::cli::exporter {

namespace dq = drivequery;

namespace {

bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

}  // namespace

std::chrono::milliseconds scrapeBudget(const char* timeoutHeader, std::optional<double> cap) {
    double seconds = cap.value_or(kDefaultBudgetSeconds);
    double header = 0;
    if (timeoutHeader != nullptr && parseNumber(timeoutHeader, header) && header > 0) {
        // Room for the answer to reach Prometheus: a tenth, at least a quarter
        // second, never more than half.
        const double margin = std::min(std::max(0.25, header * 0.1), header * 0.5);
        seconds = std::min(header - margin, cap.value_or(header));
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
    ExporterCredentials(std::shared_ptr<ProbeCredentials> given, std::atomic<std::uint64_t>& failed)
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
    std::shared_ptr<ProbeCredentials> given_;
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
    std::atomic<std::uint64_t> unauthorized{0};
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

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident)) return -1;
    return resident * sysconf(_SC_PAGESIZE);
}

class Server {
  public:
    Server(ProbeArgs args, std::vector<ListEntry> entries, WebConfig web,
           std::shared_ptr<Metrics> metrics, std::shared_ptr<dq::DriveQueryServiceFactory> factory)
        : args_(std::move(args)),
          entries_(std::move(entries)),
          web_(std::move(web)),
          metricsOwner_(std::move(metrics)),
          metrics_(*metricsOwner_),
          prober_(std::move(factory), args_.jobs) {}

    static MHD_Result handle(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char*, const char*, size_t*, void**) {
        return static_cast<Server*>(cls)->answer(c, url, method);
    }

  private:
    MHD_Result answer(MHD_Connection* c, const std::string& url, const std::string& method) {
        if (method != "GET" && method != "HEAD")
            return send(c, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain", "GET only\n");
        if (!web_.users.empty() && !authorized(c)) {
            ++metrics_.unauthorized;
            MHD_Response* r = MHD_create_response_from_buffer(
                13, const_cast<char*>("Unauthorized\n"), MHD_RESPMEM_PERSISTENT);
            const MHD_Result q = MHD_queue_basic_auth_fail_response(c, "tarnwick-probe", r);
            MHD_destroy_response(r);
            return q;
        }
        if (url == "/probe") return probe(c);
        if (url == "/metrics") return send(c, MHD_HTTP_OK, kExposition, ownMetrics());
        if (url == "/") return send(c, MHD_HTTP_OK, "text/html; charset=utf-8", page());
        return send(c, MHD_HTTP_NOT_FOUND, "text/plain", "Not found\n");
    }

    static MHD_Result send(MHD_Connection* c, unsigned status, const char* type,
                           const std::string& body) {
        MHD_Response* r = MHD_create_response_from_buffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (r == nullptr) return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        const MHD_Result q = MHD_queue_response(c, status, r);
        MHD_destroy_response(r);
        return q;
    }

    // Basic authentication against the bcrypt hashes. bcrypt is slow on
    // purpose, so a pair that matched is remembered by its digest only.
    bool authorized(MHD_Connection* c) {
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(c, &password);
        bool ok = false;
        if (user != nullptr && password != nullptr) {
            auto it = web_.users.find(user);
            const std::string& hash =
                it != web_.users.end() ? it->second : web_.users.begin()->second;
            const auto digest = digestOf(user, password, hash);
            {
                std::lock_guard<std::mutex> lock(authLock_);
                ok = it != web_.users.end() && matched_.count(digest) != 0;
            }
            if (!ok) {
                // An unknown user costs the same bcrypt as a known one.
                const bool match = bcryptMatches(hash, password);
                ok = match && it != web_.users.end();
                if (ok) {
                    std::lock_guard<std::mutex> lock(authLock_);
                    if (matched_.size() >= 64) matched_.clear();
                    matched_.insert(digest);
                }
            }
        }
        if (password != nullptr) {
            dq::wipeMemory(password, std::strlen(password));
            MHD_free(password);
        }
        if (user != nullptr) MHD_free(user);
        return ok;
    }

    static std::array<unsigned char, 32> digestOf(const char* user, const char* password,
                                                  const std::string& hash) {
        std::array<unsigned char, 32> out{};
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned int len = 0;
        const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                        EVP_DigestUpdate(ctx, user, std::strlen(user) + 1) == 1 &&
                        EVP_DigestUpdate(ctx, password, std::strlen(password) + 1) == 1 &&
                        EVP_DigestUpdate(ctx, hash.data(), hash.size()) == 1 &&
                        EVP_DigestFinal_ex(ctx, out.data(), &len) == 1;
        EVP_MD_CTX_free(ctx);
        // A failed digest matches nothing remembered: all ones is never stored.
        if (!ok) out.fill(0xFF);
        return out;
    }

    MHD_Result probe(MHD_Connection* c) {
        std::vector<std::pair<std::string, std::string>> params;
        MHD_get_connection_values(
            c, MHD_GET_ARGUMENT_KIND,
            [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                static_cast<decltype(params)*>(cls)->emplace_back(key, value ? value : "");
                return MHD_YES;
            },
            &params);
        std::optional<std::string> target;
        std::optional<std::string> lettersText;
        for (const auto& [k, v] : params) {
            if (k == "target") {
                if (target) return send(c, MHD_HTTP_BAD_REQUEST, "text/plain", "one target\n");
                target = v;
            } else if (k == "letters") {
                lettersText = v;
            }
        }
        if (!target) return send(c, MHD_HTTP_BAD_REQUEST, "text/plain", "no target given\n");
        const ListEntry* entry = findEntry(entries_, *target);
        if (entry == nullptr) {
            // Never probed: only the list's servers get the exporter's logon.
            ++metrics_.refusedTargets;
            if (args_.verbose) say("not in the list, refused: " + field(*target));
            return send(c, MHD_HTTP_NOT_FOUND, "text/plain", "target not in the list\n");
        }
        std::vector<int> letters = args_.letters;
        if (lettersText && !lettersText->empty()) {
            auto l = parseLetters(*lettersText);
            if (!l)
                return send(c, MHD_HTTP_BAD_REQUEST, "text/plain",
                            "letters takes letters C to Z, as C-Z or CDEFG\n");
            letters = *l;
        }
        const auto budget = scrapeBudget(
            MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"),
            args_.timeoutSeconds);
        return send(c, MHD_HTTP_OK, kExposition,
                    probeText(*entry, letters, Prober::Clock::now() + budget));
    }

    std::string probeText(const ListEntry& entry, const std::vector<int>& letters,
                          Prober::Clock::time_point deadline) {
        const Plan plan = planList({entry}, letters);
        fanout::Job job;
        std::string key = entry.address + "|";
        // What needs no probe has its answer now; the rest are probed.
        std::vector<std::optional<fanout::Answer>> preset(plan.targets.size());
        std::vector<std::size_t> place(plan.targets.size());
        if (!plan.groups.empty()) job.host = plan.groups[0].host;
        for (std::size_t t = 0; t < plan.targets.size(); ++t) {
            preset[t] = answerWithoutProbe(plan.targets[t], args_);
            if (preset[t]) continue;
            place[t] = job.paths.size();
            job.paths.push_back(plan.targets[t].path);
        }
        for (int l : letters) key += static_cast<char>('C' + l);
        bool shared = false;
        auto outcome = job.paths.empty() ? std::make_shared<const Outcome>()
                                         : prober_.probe(key, job, deadline, &shared);

        std::vector<Row> answered;
        for (std::size_t t = 0; t < plan.targets.size(); ++t) {
            std::optional<fanout::Answer> a = preset[t];
            if (!a && place[t] < outcome->answers.size()) a = outcome->answers[place[t]];
            // A letter the server has no share for is absent, as in list mode.
            answered.push_back(
                makeRow(plan.targets[t], a ? *a : fanout::Answer(dq::noReplyInTime())));
            answered.back().seconds = outcome->seconds / static_cast<double>(std::max<std::size_t>(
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
            metrics_.observe(outcome->seconds);
            ++(outcome->timedOut ? metrics_.timedOut
               : allAnswered     ? metrics_.succeeded
                                 : metrics_.failed);
        }
        if (args_.verbose) {
            say(field(entry.name) + ": " + (outcome->timedOut ? "no reply in time" : "probed") +
                " in " + number(outcome->seconds) + " s" + (shared ? ", shared" : ""));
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
        family("tarnwick_exporter_refused_targets_total", "counter",
               "Scrapes refused because their target is not in the list.");
        o << "tarnwick_exporter_refused_targets_total " << metrics_.refusedTargets << "\n";
        family("tarnwick_exporter_unauthorized_requests_total", "counter",
               "Requests refused for want of a valid basic authentication.");
        o << "tarnwick_exporter_unauthorized_requests_total " << metrics_.unauthorized << "\n";
        rusage use{};
        if (getrusage(RUSAGE_SELF, &use) == 0) {
            family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
            o << "process_cpu_seconds_total "
              << number(static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                        static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6)
              << "\n";
        }
        if (const long rss = residentBytes(); rss >= 0) {
            family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
            o << "process_resident_memory_bytes " << rss << "\n";
        }
        if (const int fds = openDescriptors(); fds >= 0) {
            family("process_open_fds", "gauge", "Open file descriptors.");
            o << "process_open_fds " << fds << "\n";
        }
        return o.str();
    }

    static std::string page() {
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>tarnwick-probe "
               "exporter</title></head>\n<body><h1>tarnwick-probe exporter</h1>\n"
               "<p>Version " TARNWICK_VERSION
               ".</p>\n<ul><li><a href=\"/metrics\">/metrics</a>: the exporter's own "
               "series</li>\n<li>/probe?target=NAME[&amp;letters=C-Z]: the drives of a server of "
               "the list</li></ul>\n<form action=\"/probe\"><input name=\"target\" "
               "placeholder=\"server\"> <input type=\"submit\" value=\"Probe\"></form>\n"
               "</body></html>\n";
    }

    static constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

    ProbeArgs args_;
    std::vector<ListEntry> entries_;
    WebConfig web_;
    std::shared_ptr<Metrics> metricsOwner_;
    Metrics& metrics_;
    Prober prober_;
    std::mutex authLock_;
    std::set<std::array<unsigned char, 32>> matched_;  // guarded by authLock_
};

void logFromServer(void*, const char* format, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    say("http: " + field(line));
}

int usage(const std::string& what) {
    std::fprintf(stderr, "tarnwick-probe: %s\nTry 'tarnwick-probe --help'.\n", what.c_str());
    return 2;
}

// The descriptor limit as high as the hard limit allows: each probe holds a
// socket and each scrape a connection.
void raiseDescriptorLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &lim);
    }
}

}  // namespace

int run(const ProbeArgs& a) {
    // The exporter's many threads mostly wait; with an arena each, memory freed
    // across them kept the resident size creeping up scrape after scrape.
    (void)mallopt(M_ARENA_MAX, 2);
    std::string error;
    auto entries = readListEntries(*a.list, error);
    if (!entries) return usage(error);

    WebConfig web;
    if (a.webConfig) {
        auto w = readWebConfig(*a.webConfig, error);
        if (!w) return usage("web configuration refused: " + error);
        web = std::move(*w);
    }

    std::shared_ptr<ProbeCredentials> given = makeCredentials(a, error);
    if (!error.empty()) return usage(error);

    raiseDescriptorLimit();
    // Signals go to the waiting thread below, none to the server's threads.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto metrics = std::make_shared<Metrics>();
    const smb::SmbOptions options =
        smbOptions(a, std::make_shared<ExporterCredentials>(given, metrics->failedLogons));
    auto server = std::make_unique<Server>(a, std::move(*entries), web, metrics,
                                           std::make_shared<smb::SmbDriveQueryFactory>(options));

    sockaddr_storage where{};
    socklen_t whereLen = 0;
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    const ListenAddress& listen = *a.listen;
    if (!listen.address.empty()) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(listen.port);
        if (const int rc = getaddrinfo(listen.address.c_str(), port.c_str(), &hints, &found);
            rc != 0)
            return usage("--listen: " + field(listen.address) + ": " + gai_strerror(rc));
        std::memcpy(&where, found->ai_addr, found->ai_addrlen);
        whereLen = found->ai_addrlen;
        if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
        freeaddrinfo(found);
    } else {
        flags |= MHD_USE_DUAL_STACK;
    }
    if (web.tls()) flags |= MHD_USE_TLS;

    std::vector<MHD_OptionItem> opts;
    opts.push_back(
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&logFromServer), nullptr});
    opts.push_back({MHD_OPTION_CONNECTION_LIMIT, 1024, nullptr});
    opts.push_back({MHD_OPTION_CONNECTION_TIMEOUT, 120, nullptr});
    opts.push_back({MHD_OPTION_THREAD_STACK_SIZE, 256 * 1024, nullptr});
    if (whereLen != 0) opts.push_back({MHD_OPTION_SOCK_ADDR, 0, &where});
    if (web.tls()) {
        opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(web.certPem.c_str())});
        opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(web.keyPem.c_str())});
    }
    opts.push_back({MHD_OPTION_END, 0, nullptr});

    MHD_Daemon* daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(listen.port), nullptr,
                                          nullptr, &Server::handle, server.get(), MHD_OPTION_ARRAY,
                                          opts.data(), MHD_OPTION_END);
    if (daemon == nullptr && (flags & MHD_USE_DUAL_STACK) == MHD_USE_DUAL_STACK) {
        // No IPv6 on this host: every IPv4 address then.
        flags &= ~static_cast<unsigned>(MHD_USE_DUAL_STACK);
        daemon = MHD_start_daemon(flags, static_cast<std::uint16_t>(listen.port), nullptr, nullptr,
                                  &Server::handle, server.get(), MHD_OPTION_ARRAY, opts.data(),
                                  MHD_OPTION_END);
    }
    if (daemon == nullptr) {
        say("cannot listen on " + field(listen.address.empty() ? "*" : listen.address) + ":" +
            std::to_string(listen.port) +
            (web.tls() ? " (or the certificate and key were refused)" : ""));
        return 1;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    say("listening on " + (listen.address.empty() ? std::string("*") : listen.address) + ":" +
        std::to_string(info != nullptr ? info->port : listen.port) + (web.tls() ? " (TLS)" : "") +
        (web.users.empty() ? "" : ", basic authentication"));

    int sig = 0;
    while (sigwait(&stop, &sig) != 0) {
    }
    MHD_stop_daemon(daemon);
    server.reset();
    return 0;
}

}  // namespace tarnwick::cli::exporter
