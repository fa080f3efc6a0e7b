#include "platform/smb/resolver.h"

#include <netdb.h>
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::smb {

namespace {

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    int err = 0;  // errno for EAI_SYSTEM
    std::vector<SocketAddress> addresses;
};

std::vector<SocketAddress> collect(addrinfo* list) {
    std::vector<SocketAddress> out;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = static_cast<socklen_t>(ai->ai_addrlen);
        out.push_back(a);
    }
    return out;
}

int lookup(const std::string& host, const std::string& port, int flags,
           std::vector<SocketAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc == 0) {
        out = collect(list);
        freeaddrinfo(list);
    }
    return rc;
}

}  // namespace

bool outOfResources(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
}

Expected<std::vector<SocketAddress>> resolveHost(const std::string& host, std::uint16_t port,
                                                 Deadline deadline,
                                                 const std::atomic<bool>& cancelled) {
    const std::string service = std::to_string(port);
    std::vector<SocketAddress> numeric;
    if (lookup(host, service, AI_NUMERICHOST, numeric) == 0 && !numeric.empty()) return numeric;

    auto state = std::make_shared<Lookup>();
    try {
        std::thread([state, host, service] {
            // A name of its own: it may outlive the probe that started it, and
            // must not pass for one of the engine's workers.
            pthread_setname_np(pthread_self(), "tw-resolve");
            std::vector<SocketAddress> found;
            errno = 0;
            int rc = lookup(host, service, 0, found);
            const int err = errno;
            std::lock_guard<std::mutex> lock(state->mutex);
            state->rc = rc;
            state->err = err;
            state->addresses = std::move(found);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fail(FailureKind::Io, "no thread for name resolution");
    }

    std::unique_lock<std::mutex> lock(state->mutex);
    // Woken every few milliseconds to see cancel, which has no handle on this wait.
    const auto slice = std::chrono::milliseconds(20);
    while (!state->finished) {
        if (cancelled.load()) return fail(FailureKind::Cancelled);
        auto now = Clock::now();
        if (now >= deadline) return fail(FailureKind::Resolve, "name resolution timed out");
        state->done.wait_for(lock, std::min<Clock::duration>(slice, deadline - now));
    }
    // Out of memory or descriptors here says nothing about the name.
    if (state->rc == EAI_MEMORY) return fail(FailureKind::Io, gai_strerror(state->rc));
    // glibc says "not known" when it could not open its files or sockets: the
    // errno left behind tells.
    const int err = state->err;
    const bool starved = outOfResources(err);
    if (state->rc == EAI_SYSTEM || (state->rc != 0 && starved)) {
        char buf[128];
        return fail(FailureKind::Io, strerror_r(state->err, buf, sizeof buf));
    }
    if (state->rc != 0) return fail(FailureKind::Resolve, gai_strerror(state->rc));
    if (state->addresses.empty()) return fail(FailureKind::Resolve, "no address");
    return std::move(state->addresses);
}

}  // namespace tarnwick::smb
