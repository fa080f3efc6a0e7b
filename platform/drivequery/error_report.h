#pragma once
// Error reports keep the classic numbering the windows show: one table,
// here, for every failure of the drive query service.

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

struct ErrorReport {
    int number = 0;
    std::string description;

    // "76 Path not found"
    [[nodiscard]] std::string text() const;
    bool operator==(const ErrorReport& o) const {
        return number == o.number && description == o.description;
    }
};

// The standard report for a number; detail, when given, goes in brackets
// after the description: "Path/File access error (STATUS_IO_TIMEOUT)".
[[nodiscard]] ErrorReport makeError(int number, const std::string& detail = std::string());

}  // namespace tarnwick::drivequery
