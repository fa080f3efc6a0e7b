#pragma once
// The small closed set of ways a probe fails, before it becomes an error
// report. Every layer returns these; error_table.h maps them to reports.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/expected.h"

namespace tarnwick::smb {

enum class FailureKind {
    BadPath,        // the path is not \\host\share
    Resolve,        // the host name does not resolve
    Unreachable,    // refused, unreachable, or no answer while connecting
    Timeout,        // connected, then no complete reply within the bound
    Closed,         // the peer closed the connection
    Io,             // a socket error after the connection was made
    Cancelled,      // cancel() was called
    Malformed,      // a reply that is not valid SMB2 or not what was asked
    BadSignature,   // a signed reply whose signature does not match
    Status,         // the server answered with a failing NTSTATUS
    NoCredentials,  // the server wants a logon and no credentials are given
    Unproven,       // the server did not prove who it is (mutual authentication)
    Auth,           // the local security library failed
    Unsupported,    // the server wants something this client does not do
};

// Why a connection could not be made, as the system said, for Unreachable
// and Resolve.
enum class ConnectError : std::uint8_t { Other, Refused, NoRoute, TimedOut };

struct Failure {
    FailureKind kind = FailureKind::Malformed;
    std::uint32_t status = 0;  // the NTSTATUS for FailureKind::Status
    std::string detail;        // what happened, for the report's brackets
    ConnectError connect = ConnectError::Other;

    [[nodiscard]] bool isStatus(std::uint32_t s) const {
        return kind == FailureKind::Status && status == s;
    }
};

[[nodiscard]] inline Failure fail(FailureKind kind, std::string detail = std::string()) {
    return Failure{kind, 0, std::move(detail)};
}
[[nodiscard]] inline Failure unreachable(ConnectError why, std::string detail) {
    return Failure{FailureKind::Unreachable, 0, std::move(detail), why};
}
[[nodiscard]] inline Failure malformed(std::string detail) {
    return Failure{FailureKind::Malformed, 0, std::move(detail)};
}
[[nodiscard]] Failure statusFailure(std::uint32_t status);

// A value or the failure that prevented it; Status has nothing else to give.
template <typename T>
using Expected = tarnwick::Expected<T, Failure>;
using Status = tarnwick::Status<Failure>;

}  // namespace tarnwick::smb
