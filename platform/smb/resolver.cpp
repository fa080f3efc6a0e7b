#include "platform/smb/resolver.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::smb {

namespace {

using Addresses = Expected<std::vector<SocketAddress>>;

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Addresses> result;
};

// One getaddrinfo() for TCP; numericOnly answers only for a literal address,
// without asking any name service.
Addresses lookup(const std::string& host, const std::string& service, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = (numericOnly ? AI_NUMERICHOST : 0) | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    errno = 0;
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return lookupFailure(rc, errno);
    std::vector<SocketAddress> out;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<socklen_t>(ai->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return out;
}

}  // namespace

Expected<std::vector<SocketAddress>> resolveHost(const std::string& host, std::uint16_t port,
                                                 Deadline deadline,
                                                 const std::atomic<bool>& cancelled) {
    if (!socketsReady()) return fail(FailureKind::Io, "sockets are not available");
    const std::string service = std::to_string(port);
    Addresses numeric = lookup(host, service, true);
    if (numeric.ok() && !numeric.value().empty()) return numeric;

    auto state = std::make_shared<Lookup>();
    try {
        std::thread([state, host, service] {
            nameResolverThread();
            Addresses found = lookup(host, service, false);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result.emplace(std::move(found));
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fail(FailureKind::Io, "no thread for name resolution");
    }

    std::unique_lock<std::mutex> lock(state->mutex);
    // Woken every few milliseconds to see cancel, which has no handle on this wait.
    const auto slice = std::chrono::milliseconds(20);
    while (!state->result) {
        if (cancelled.load()) return fail(FailureKind::Cancelled);
        auto now = Clock::now();
        if (now >= deadline)
            return Failure{FailureKind::Resolve, 0, "name resolution timed out",
                           ConnectError::TimedOut};
        state->done.wait_for(lock, std::min<Clock::duration>(slice, deadline - now));
    }
    if (state->result->ok() && state->result->value().empty())
        return fail(FailureKind::Resolve, "no address");
    return std::move(*state->result);
}

}  // namespace tarnwick::smb
