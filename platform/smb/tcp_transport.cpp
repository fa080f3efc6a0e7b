#include "platform/smb/tcp_transport.h"

#include "platform/smb/resolver.h"

namespace tarnwick::smb {

Expected<std::unique_ptr<TcpTransport>> TcpTransport::create() {
    if (!socketsReady()) return fail(FailureKind::Io, "sockets are not available");
    return std::unique_ptr<TcpTransport>(new TcpTransport());
}

TcpTransport::~TcpTransport() { close(); }

Status TcpTransport::ensureWaker() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (const int err = waker_.ensure(); err != 0)
        return fail(FailureKind::Io, socketErrorText(err));
    // A cancel() that came while there was no waker.
    if (cancelled_) waker_.raise();
    return {};
}

void TcpTransport::cancel() {
    cancelled_ = true;
    std::lock_guard<std::mutex> lock(socketMutex_);
    waker_.raise();
    if (socket_ != kNoSocket) shutdownSocket(socket_);
}

void TcpTransport::close() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socket_ != kNoSocket) {
        closeSocket(socket_);
        socket_ = kNoSocket;
    }
}

Status TcpTransport::wait(bool forWrite, Deadline deadline, FailureKind onTimeout) {
    for (;;) {
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (Clock::now() >= deadline) return fail(onTimeout, "timed out");
        int err = 0;
        switch (waitForSocket(socket_, forWrite, waker_, deadline, err)) {
            case SocketWait::Ready:
                if (cancelled_) return fail(FailureKind::Cancelled);
                return {};
            case SocketWait::Woken:
                return fail(FailureKind::Cancelled);
            case SocketWait::Failed:
                return fail(FailureKind::Io, socketErrorText(err));
            case SocketWait::Pending:
                break;  // the checks above end it
        }
    }
}

Status TcpTransport::connect(const std::string& host, std::uint16_t port, Deadline deadline) {
    close();
    if (cancelled_) return fail(FailureKind::Cancelled);
    Status ready = ensureWaker();
    if (!ready.ok()) return ready;
    auto addresses = resolveHost(host, port, deadline, cancelled_);
    if (!addresses.ok()) return addresses.error();

    Failure last = fail(FailureKind::Unreachable, "no address");
    for (const SocketAddress& a : addresses.value()) {
        int err = 0;
        const SocketHandle s = openStreamSocket(a.storage.ss_family, err);
        if (s == kNoSocket) {
            if (outOfResources(err)) return fail(FailureKind::Io, socketErrorText(err));
            last = unreachable(classifyConnectError(err), socketErrorText(err));
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(socketMutex_);
            socket_ = s;
        }
        setNoDelay(s);
        err = startConnect(s, a);
        if (err != 0 && !connectInProgress(err)) {
            close();
            const SocketError kind = classifySocketError(err);
            // No descriptor, memory or local port left: nothing about the host.
            if (kind == SocketError::Starved || kind == SocketError::WouldBlock)
                return fail(FailureKind::Io, socketErrorText(err));
            last = unreachable(classifyConnectError(err), socketErrorText(err));
            continue;
        }
        if (err != 0) {
            Status ready = wait(true, deadline, FailureKind::Unreachable);
            if (!ready.ok()) {
                close();
                if (ready.error().kind == FailureKind::Cancelled) return ready;
                return unreachable(ConnectError::TimedOut, "connect timed out");
            }
            err = connectResult(s);
            if (err != 0) {
                last = unreachable(classifyConnectError(err), socketErrorText(err));
                close();
                continue;
            }
        }
        if (cancelled_) {
            close();
            return fail(FailureKind::Cancelled);
        }
        return {};
    }
    return last;
}

Status TcpTransport::transfer(std::size_t size, bool sending, Deadline deadline,
                              const std::function<long(std::size_t done, int& err)>& step) {
    if (cancelled_) return fail(FailureKind::Cancelled);
    if (socket_ == kNoSocket) return fail(FailureKind::Closed, "not connected");
    std::size_t done = 0;
    while (done < size) {
        int err = 0;
        const long n = step(done, err);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return cancelled_ ? fail(FailureKind::Cancelled) : fail(FailureKind::Closed);
        const SocketError kind = classifySocketError(err);
        if (kind == SocketError::Retry) continue;
        if (kind == SocketError::WouldBlock) {
            Status ready = wait(sending, deadline, FailureKind::Timeout);
            if (!ready.ok()) return ready;
            continue;
        }
        if (cancelled_) return fail(FailureKind::Cancelled);
        if (kind == SocketError::PeerGone) return fail(FailureKind::Closed);
        return fail(FailureKind::Io, socketErrorText(err));
    }
    return {};
}

Status TcpTransport::send(ByteView bytes, Deadline deadline) {
    return transfer(bytes.size(), true, deadline, [&](std::size_t done, int& err) {
        return sendSome(socket_, bytes.data() + done, bytes.size() - done, err);
    });
}

Status TcpTransport::receive(std::uint8_t* out, std::size_t size, Deadline deadline) {
    return transfer(size, false, deadline, [&](std::size_t done, int& err) {
        return receiveSome(socket_, out + done, size - done, err);
    });
}

}  // namespace tarnwick::smb
