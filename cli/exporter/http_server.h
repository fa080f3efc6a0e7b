#pragma once
// The exporter's HTTP and TLS front: libmicrohttpd in epoll mode on a couple
// of threads, with every request that waits (for its bcrypt check or for its
// probe) suspended rather than holding a thread. Connections are bounded in
// all and per client address, a request's headers must be in within a short
// deadline however slowly they trickle, and an idle connection is closed soon.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/exporter/web_config.h"

namespace tarnwick::cli::exporter {

struct Reply {
    unsigned status = 200;
    std::string type = "text/plain";
    std::string body;
};

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> arguments;  // of the query, in order
    std::optional<std::string> scrapeTimeout;  // X-Prometheus-Scrape-Timeout-Seconds
};

struct HttpSettings {
    std::string address;  // empty: every address
    int port = 0;
    std::optional<TlsSettings> tls;
    std::map<std::string, std::string> users;  // basic authentication: user -> bcrypt hash
    // Connections in all, and from one client address: a client that takes all
    // its own leaves the others theirs.
    unsigned connections = 4096;
    unsigned perClient = 64;
    // From a connection's start or its last answer to a request's last header
    // line; and the most a connection may stay silent.
    std::chrono::seconds headerDeadline{10};
    std::chrono::seconds idleTimeout{10};
};

class HttpServer {
  public:
    // respond: once, from any thread, now or later.
    using Respond = std::function<void(Reply)>;
    using Handler = std::function<void(const Request&, Respond)>;

    HttpServer(HttpSettings settings, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts listening; false with error set when it cannot.
    [[nodiscard]] bool start(std::string& error);
    // The port listened on (the one chosen for port 0).
    [[nodiscard]] int port() const;
    // Stops taking checks and answers every request still waiting with 503,
    // then closes every connection. The handler is not called any more.
    void stop();

    // Requests refused for want of a valid basic authentication or client
    // certificate.
    [[nodiscard]] std::uint64_t unauthorized() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::cli::exporter
