#pragma once
// Error reports keep the classic numbering the windows show: one table,
// here, for every failure of the drive query service.

#include <cstdint>
#include <string>

namespace tarnwick::drivequery {

enum ErrorNumber : int {
    kDivisionByZero = 11,
    kCantCreateObject = 429,
    kPermissionDenied = 70,
    kDiskNotReady = 71,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
};

// What kind of failure a report stands for, where the number does not tell:
// 76 is a share the server does not have as well as a server nothing answers
// at. Tools that monitor servers tell them apart; the windows show the number
// and the description alone.
enum class Cause : std::uint8_t {
    Unspecified,
    NoSuchShare,  // the server answered that the share does not exist
    NoSuchName,   // the host name does not resolve
    Refused,      // the connection was refused
    NoRoute,      // no route to the host or to its network
    Unreachable,  // any other failure to connect
    NoAnswer,     // nothing answered in time: the connection, or a reply
    Denied,       // the logon or the access was refused
    Local,        // this machine's own failure: resources, its security library, a cancel
};

struct ErrorReport {
    int number = 0;
    std::string description;
    Cause cause = Cause::Unspecified;  // not part of the text, nor of equality

    // "76 Path not found"
    [[nodiscard]] std::string text() const;
    bool operator==(const ErrorReport& o) const {
        return number == o.number && description == o.description;
    }
};

// The standard report for a number; detail, when given, goes in brackets
// after the description: "Path/File access error (STATUS_IO_TIMEOUT)".
[[nodiscard]] ErrorReport makeError(int number, const std::string& detail = std::string(),
                                    Cause cause = Cause::Unspecified);

// "75 Path/File access error (no reply in time)": a path that had no answer
// before its bound.
[[nodiscard]] ErrorReport noReplyInTime();

}  // namespace tarnwick::drivequery
