#include <winsock2.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/smb/resolver.h"
#include "platform/smb/winsock.h"

namespace tarnwick::smb {

namespace {

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    std::vector<SocketAddress> addresses;
};

int lookup(const std::string& host, const std::string& port, int flags,
           std::vector<SocketAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<socklen_t>(ai->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return 0;
}

}  // namespace

bool outOfResources(int err) {
    return err == WSAEMFILE || err == WSAENOBUFS || err == WSA_NOT_ENOUGH_MEMORY ||
           err == ERROR_NOT_ENOUGH_MEMORY;
}

Expected<std::vector<SocketAddress>> resolveHost(const std::string& host, std::uint16_t port,
                                                 Deadline deadline,
                                                 const std::atomic<bool>& cancelled) {
    if (!winsockReady()) return fail(FailureKind::Io, "Winsock is not available");
    const std::string service = std::to_string(port);
    std::vector<SocketAddress> numeric;
    if (lookup(host, service, AI_NUMERICHOST, numeric) == 0 && !numeric.empty()) return numeric;

    // getaddrinfo cannot be interrupted: the lookup may outlive this wait.
    auto state = std::make_shared<Lookup>();
    try {
        std::thread([state, host, service] {
            std::vector<SocketAddress> found;
            const int rc = lookup(host, service, 0, found);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->rc = rc;
            state->addresses = std::move(found);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fail(FailureKind::Io, "no thread for name resolution");
    }

    std::unique_lock<std::mutex> lock(state->mutex);
    const auto slice = std::chrono::milliseconds(20);
    while (!state->finished) {
        if (cancelled.load()) return fail(FailureKind::Cancelled);
        auto now = Clock::now();
        if (now >= deadline) return fail(FailureKind::Resolve, "name resolution timed out");
        state->done.wait_for(lock, std::min<Clock::duration>(slice, deadline - now));
    }
    if (outOfResources(state->rc)) return fail(FailureKind::Io, winsockErrorText(state->rc));
    if (state->rc != 0) return fail(FailureKind::Resolve, winsockErrorText(state->rc));
    if (state->addresses.empty()) return fail(FailureKind::Resolve, "no address");
    return std::move(state->addresses);
}

}  // namespace tarnwick::smb
