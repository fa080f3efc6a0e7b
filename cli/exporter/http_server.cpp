#include "cli/exporter/http_server.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "cli/credentials.h"
#include "cli/exporter/basic_auth.h"
#include "cli/report.h"
#include "platform/drivequery/secret.h"

namespace tarnwick::cli::exporter {

namespace {

using Clock = std::chrono::steady_clock;

// The certificate and key of the web configuration, read again when either
// file changes; a pair that does not load leaves the one in use in place.
class CertificateFiles {
  public:
    bool load(const std::string& certFile, const std::string& keyFile, std::string& error) {
        std::lock_guard<std::mutex> lock(m_);
        certFile_ = certFile;
        keyFile_ = keyFile;
        return reloadLocked(error);
    }

    // For GnuTLS' handshake: the chain and key in use, renewed first when the
    // files changed (looked at once a second at most).
    int retrieve(gnutls_pcert_st** pcert, unsigned int* count, gnutls_privkey_t* key) {
        std::lock_guard<std::mutex> lock(m_);
        const auto now = Clock::now();
        if (now - lastLook_ >= std::chrono::seconds(1)) {
            lastLook_ = now;
            if (stampOf(certFile_) != certStamp_ || stampOf(keyFile_) != keyStamp_) {
                std::string error;
                if (!reloadLocked(error)) {
                    if (!complained_) say("keeps the certificate in use: " + error);
                    complained_ = true;
                } else {
                    say("certificate and key read again from " + certFile_ + " and " + keyFile_);
                }
            }
        }
        if (!current_) return -1;
        *pcert = current_->certs.data();
        *count = static_cast<unsigned int>(current_->certs.size());
        *key = current_->key;
        return 0;
    }

  private:
    struct Loaded {
        std::vector<gnutls_pcert_st> certs;
        gnutls_privkey_t key = nullptr;
        ~Loaded() {
            for (auto& c : certs) gnutls_pcert_deinit(&c);
            if (key != nullptr) gnutls_privkey_deinit(key);
        }
    };
    using Stamp = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

    static Stamp stampOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return {};
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }

    static bool samePublicKey(gnutls_pubkey_t a, gnutls_privkey_t key) {
        gnutls_pubkey_t b = nullptr;
        gnutls_datum_t da{}, db{};
        bool same = false;
        if (gnutls_pubkey_init(&b) == 0 && gnutls_pubkey_import_privkey(b, key, 0, 0) == 0 &&
            gnutls_pubkey_export2(a, GNUTLS_X509_FMT_DER, &da) == 0 &&
            gnutls_pubkey_export2(b, GNUTLS_X509_FMT_DER, &db) == 0)
            same = da.size == db.size && std::memcmp(da.data, db.data, da.size) == 0;
        gnutls_free(da.data);
        gnutls_free(db.data);
        if (b != nullptr) gnutls_pubkey_deinit(b);
        return same;
    }

    bool reloadLocked(std::string& error) {
        const Stamp certStamp = stampOf(certFile_);
        const Stamp keyStamp = stampOf(keyFile_);
        std::string certPem;
        std::string keyPem;
        if (!readWholeFile(certFile_, certPem, error) || !readWholeFile(keyFile_, keyPem, error))
            return false;
        auto loaded = std::make_shared<Loaded>();
        loaded->certs.resize(16);
        unsigned int n = static_cast<unsigned int>(loaded->certs.size());
        const gnutls_datum_t certData{reinterpret_cast<unsigned char*>(certPem.data()),
                                      static_cast<unsigned int>(certPem.size())};
        gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(keyPem.data()),
                               static_cast<unsigned int>(keyPem.size())};
        const int rc = gnutls_pcert_list_import_x509_raw(loaded->certs.data(), &n, &certData,
                                                         GNUTLS_X509_FMT_PEM, 0);
        loaded->certs.resize(rc == 0 ? n : 0);
        bool ok = rc == 0 && n > 0;
        if (!ok) error = certFile_ + ": no certificate GnuTLS can read";
        if (ok && (gnutls_privkey_init(&loaded->key) != 0 ||
                   gnutls_privkey_import_x509_raw(loaded->key, &keyData, GNUTLS_X509_FMT_PEM,
                                                  nullptr, 0) != 0)) {
            ok = false;
            error = keyFile_ + ": no private key GnuTLS can read";
        }
        if (ok && !samePublicKey(loaded->certs[0].pubkey, loaded->key)) {
            ok = false;
            error = keyFile_ + " is not the key of " + certFile_;
        }
        drivequery::wipeMemory(keyPem.data(), keyPem.size());
        if (!ok) return false;
        // A handshake that took the old pair may still use it for a while.
        if (current_) retired_.emplace_back(Clock::now(), std::move(current_));
        while (!retired_.empty() &&
               Clock::now() - retired_.front().first > std::chrono::minutes(10))
            retired_.erase(retired_.begin());
        current_ = std::move(loaded);
        certStamp_ = certStamp;
        keyStamp_ = keyStamp;
        complained_ = false;
        return true;
    }

    std::mutex m_;
    std::string certFile_;
    std::string keyFile_;
    Stamp certStamp_{};
    Stamp keyStamp_{};
    Clock::time_point lastLook_{};
    bool complained_ = false;
    std::shared_ptr<Loaded> current_;
    std::vector<std::pair<Clock::time_point, std::shared_ptr<Loaded>>> retired_;
};

// GnuTLS' callback has no argument of its own: one exporter per process.
CertificateFiles gCertificates;

int retrieveCertificate(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*,
                        int, gnutls_pcert_st** pcert, unsigned int* count, gnutls_privkey_t* key) {
    return gCertificates.retrieve(pcert, count, key);
}

void logFromServer(void*, const char* format, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, ap);
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    say("http: " + field(line));
}

std::string clientOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "?";
    const sockaddr* sa = info->client_addr;
    const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST];
    if (getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

}  // namespace

struct HttpServer::Impl {
    // One request from its headers to its answer.
    struct Exchange {
        enum class Stage { Start, Checking, Allowed, Refused, Handling };
        std::mutex m;
        MHD_Connection* connection = nullptr;
        Stage stage = Stage::Start;
        bool suspended = false;      // guarded by m
        std::optional<Reply> reply;  // guarded by m
        // Resumes the connection if it waits; with m held.
        void wake() {
            if (suspended) {
                suspended = false;
                MHD_resume_connection(connection);
            }
        }
    };
    using Held = std::shared_ptr<Exchange>;

    // A connection until its request's headers are in.
    struct Tracked {
        MHD_socket fd = MHD_INVALID_SOCKET;
        Clock::time_point deadline;
        bool waiting = true;  // for a request's headers
        bool cut = false;
    };

    HttpSettings settings;
    Handler handler;
    std::unique_ptr<BasicAuth> auth;
    MHD_Daemon* daemon = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> unauthorized{0};

    std::mutex liveM;
    std::set<Held> live;  // requests begun and not completed; guarded by liveM

    std::mutex trackM;
    std::unordered_map<MHD_Connection*, Tracked> tracked;  // guarded by trackM
    std::condition_variable reaperWake;
    bool reaperStop = false;  // guarded by trackM
    std::thread reaper;

    // Cuts the connections whose request headers are late; the library closes
    // them as it reads the end.
    void reap() {
        std::unique_lock<std::mutex> lock(trackM);
        while (!reaperStop) {
            const auto now = Clock::now();
            for (auto& [c, t] : tracked) {
                if (t.waiting && !t.cut && t.deadline <= now) {
                    (void)::shutdown(t.fd, SHUT_RDWR);
                    t.cut = true;
                }
            }
            reaperWake.wait_for(lock, std::chrono::milliseconds(250));
        }
    }

    static void onConnection(void* cls, MHD_Connection* c, void**,
                             MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(self->trackM);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            Tracked t;
            t.fd = info != nullptr ? info->connect_fd : MHD_INVALID_SOCKET;
            t.deadline = Clock::now() + self->settings.headerDeadline;
            t.waiting = t.fd != MHD_INVALID_SOCKET;
            self->tracked[c] = t;
        } else {
            self->tracked.erase(c);
        }
    }

    void awaitingHeaders(MHD_Connection* c, bool waiting) {
        std::lock_guard<std::mutex> lock(trackM);
        auto it = tracked.find(c);
        if (it == tracked.end()) return;
        it->second.waiting = waiting;
        it->second.deadline = Clock::now() + settings.headerDeadline;
    }

    static void onCompleted(void* cls, MHD_Connection* c, void** context,
                            MHD_RequestTerminationCode) {
        auto* self = static_cast<Impl*>(cls);
        auto* held = static_cast<Held*>(*context);
        *context = nullptr;
        if (held != nullptr) {
            std::lock_guard<std::mutex> lock(self->liveM);
            self->live.erase(*held);
        }
        delete held;
        // The next request on this connection has the same deadline.
        self->awaitingHeaders(c, true);
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                                const char*, const char*, size_t*, void** context) {
        auto* self = static_cast<Impl*>(cls);
        if (*context == nullptr) {
            auto held = std::make_shared<Exchange>();
            held->connection = c;
            {
                std::lock_guard<std::mutex> lock(self->liveM);
                self->live.insert(held);
            }
            *context = new Held(held);
            self->awaitingHeaders(c, false);
        }
        return self->advance(c, url, method, *static_cast<Held*>(*context));
    }

    static MHD_Result queue(MHD_Connection* c, const Reply& r) {
        MHD_Response* response = MHD_create_response_from_buffer(
            r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.type.c_str());
        const MHD_Result q = MHD_queue_response(c, r.status, response);
        MHD_destroy_response(response);
        return q;
    }

    MHD_Result refuseLogon(MHD_Connection* c) {
        ++unauthorized;
        static const char kBody[] = "Unauthorized\n";
        MHD_Response* r = MHD_create_response_from_buffer(
            sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
        if (r == nullptr) return MHD_NO;
        const MHD_Result q = MHD_queue_basic_auth_fail_response(c, "tarnwick-probe", r);
        MHD_destroy_response(r);
        return q;
    }

    // What client_auth_type asks of the client's certificate.
    bool clientCertificateAccepted(MHD_Connection* c) const {
        if (!settings.tls) return true;
        const ClientAuth type = settings.tls->clientAuth;
        if (type == ClientAuth::None || type == ClientAuth::Request) return true;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (info == nullptr || info->tls_session == nullptr) return false;
        auto session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned int n = 0;
        const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &n);
        if (peers == nullptr || n == 0) return type == ClientAuth::VerifyIfGiven;
        if (type == ClientAuth::RequireAny) return true;
        unsigned int status = 0;
        return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS &&
               status == 0;
    }

    MHD_Result advance(MHD_Connection* c, const char* url, const char* method, const Held& ex) {
        std::unique_lock<std::mutex> lock(ex->m);
        if (ex->reply) return queue(c, *ex->reply);
        if (stopping) return queue(c, Reply{503, "text/plain", "The exporter is stopping\n"});
        const std::string verb = method;
        switch (ex->stage) {
            case Exchange::Stage::Checking:
            case Exchange::Stage::Handling:
                return MHD_YES;
            case Exchange::Stage::Refused:
                return refuseLogon(c);
            case Exchange::Stage::Start:
                if (verb != "GET" && verb != "HEAD")
                    return queue(c, Reply{405, "text/plain", "GET only\n"});
                if (!clientCertificateAccepted(c)) {
                    ++unauthorized;
                    return queue(c, Reply{403, "text/plain",
                                          "A client certificate this exporter trusts is needed\n"});
                }
                if (auth) {
                    char* password = nullptr;
                    char* user = MHD_basic_auth_get_username_password(c, &password);
                    std::string u = user != nullptr ? user : "";
                    std::string p = password != nullptr ? password : "";
                    const bool given = user != nullptr && password != nullptr;
                    if (password != nullptr) {
                        drivequery::wipeMemory(password, std::strlen(password));
                        MHD_free(password);
                    }
                    if (user != nullptr) MHD_free(user);
                    if (!given) return refuseLogon(c);
                    if (!auth->remembered(u, p)) {
                        ex->stage = Exchange::Stage::Checking;
                        ex->suspended = true;
                        MHD_suspend_connection(c);
                        lock.unlock();
                        auth->check(clientOf(c), u, std::move(p), [ex](bool ok) {
                            std::lock_guard<std::mutex> l(ex->m);
                            ex->stage = ok ? Exchange::Stage::Allowed : Exchange::Stage::Refused;
                            ex->wake();
                        });
                        return MHD_YES;
                    }
                    drivequery::wipeMemory(p.data(), p.size());
                }
                [[fallthrough]];
            case Exchange::Stage::Allowed:
                break;
        }
        ex->stage = Exchange::Stage::Handling;
        Request request;
        request.method = verb;
        request.path = url;
        MHD_get_connection_values(
            c, MHD_GET_ARGUMENT_KIND,
            [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                static_cast<Request*>(cls)->arguments.emplace_back(key, value ? value : "");
                return MHD_YES;
            },
            &request);
        if (const char* t = MHD_lookup_connection_value(c, MHD_HEADER_KIND,
                                                        "X-Prometheus-Scrape-Timeout-Seconds"))
            request.scrapeTimeout = t;
        lock.unlock();
        handler(request, [ex](Reply r) {
            std::lock_guard<std::mutex> l(ex->m);
            if (ex->reply) return;
            ex->reply = std::move(r);
            ex->wake();
        });
        lock.lock();
        if (ex->reply) return queue(c, *ex->reply);
        // Waits for its answer without a thread.
        ex->suspended = true;
        MHD_suspend_connection(c);
        return MHD_YES;
    }

    void answerWaiting() {
        std::vector<Held> snapshot;
        {
            std::lock_guard<std::mutex> lock(liveM);
            snapshot.assign(live.begin(), live.end());
        }
        for (const Held& ex : snapshot) {
            std::lock_guard<std::mutex> lock(ex->m);
            if (!ex->reply) ex->reply = Reply{503, "text/plain", "The exporter is stopping\n"};
            ex->wake();
        }
    }
};

HttpServer::HttpServer(HttpSettings settings, Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    impl_->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error) {
    Impl& s = *impl_;
    const HttpSettings& set = s.settings;
    if (set.tls && !gCertificates.load(set.tls->certFile, set.tls->keyFile, error)) {
        error = "the certificate and key were refused: " + error;
        return false;
    }
    if (!set.users.empty()) s.auth = std::make_unique<BasicAuth>(set.users);

    sockaddr_storage where{};
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    bool bound = false;
    if (!set.address.empty()) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(set.port);
        if (const int rc = getaddrinfo(set.address.c_str(), port.c_str(), &hints, &found);
            rc != 0) {
            error = "--listen: " + field(set.address) + ": " + gai_strerror(rc);
            return false;
        }
        std::memcpy(&where, found->ai_addr, found->ai_addrlen);
        if (found->ai_family == AF_INET6) flags |= MHD_USE_IPv6;
        freeaddrinfo(found);
        bound = true;
    } else {
        flags |= MHD_USE_DUAL_STACK;
    }
    if (set.tls) flags |= MHD_USE_TLS;

    std::vector<MHD_OptionItem> opts;
    opts.push_back(
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&logFromServer), nullptr});
    opts.push_back({MHD_OPTION_THREAD_POOL_SIZE, 2, nullptr});
    opts.push_back({MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(set.connections), nullptr});
    opts.push_back(
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(set.perClient), nullptr});
    opts.push_back(
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(set.idleTimeout.count()), nullptr});
    opts.push_back(
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::onConnection), &s});
    opts.push_back(
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::onCompleted), &s});
    if (bound) opts.push_back({MHD_OPTION_SOCK_ADDR, 0, &where});
    if (set.tls) {
        opts.push_back(
            {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(set.tls->priorities.c_str())});
        opts.push_back(
            {MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&retrieveCertificate)});
        if (!set.tls->clientCaPem.empty())
            opts.push_back(
                {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(set.tls->clientCaPem.c_str())});
    }
    opts.push_back({MHD_OPTION_END, 0, nullptr});

    const auto startWith = [&](unsigned f) {
        return MHD_start_daemon(f, static_cast<std::uint16_t>(set.port), nullptr, nullptr,
                                &Impl::onRequest, &s, MHD_OPTION_ARRAY, opts.data(),
                                MHD_OPTION_END);
    };
    s.daemon = startWith(flags);
    if (s.daemon == nullptr && (flags & MHD_USE_DUAL_STACK) == MHD_USE_DUAL_STACK) {
        // No IPv6 on this host: every IPv4 address then.
        s.daemon = startWith(flags & ~static_cast<unsigned>(MHD_USE_DUAL_STACK));
    }
    if (s.daemon == nullptr) {
        error = "cannot listen on " + field(set.address.empty() ? "*" : set.address) + ":" +
                std::to_string(set.port);
        return false;
    }
    s.reaper = std::thread([&s] { s.reap(); });
    return true;
}

int HttpServer::port() const {
    if (impl_->daemon == nullptr) return impl_->settings.port;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : impl_->settings.port;
}

void HttpServer::stop() {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) return;
    if (s.auth) s.auth->stop();
    if (s.daemon != nullptr) {
        s.answerWaiting();
        MHD_stop_daemon(s.daemon);
        s.daemon = nullptr;
    }
    if (s.reaper.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s.trackM);
            s.reaperStop = true;
        }
        s.reaperWake.notify_all();
        s.reaper.join();
    }
}

std::uint64_t HttpServer::unauthorized() const { return impl_->unauthorized; }

}  // namespace tarnwick::cli::exporter
