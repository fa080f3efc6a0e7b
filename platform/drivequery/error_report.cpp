#include "platform/drivequery/error_report.h"

namespace tarnwick::drivequery {

namespace {
const char* describe(int number) {
    switch (number) {
        case kDivisionByZero:
            return "Division by zero";
        case kCantCreateObject:
            return "Can't create object";
        case kPermissionDenied:
            return "Permission denied";
        case kDiskNotReady:
            return "Disk not ready";
        case kPathFileAccessError:
            return "Path/File access error";
        case kPathNotFound:
            return "Path not found";
        default:
            return "Application-defined or object-defined error";
    }
}
}  // namespace

std::string ErrorReport::text() const { return std::to_string(number) + " " + description; }

ErrorReport makeError(int number, const std::string& detail, Cause cause) {
    std::string d = describe(number);
    if (!detail.empty()) d += " (" + detail + ")";
    return ErrorReport{number, d, cause};
}

ErrorReport noReplyInTime() {
    return makeError(kPathFileAccessError, "no reply in time", Cause::NoAnswer);
}

}  // namespace tarnwick::drivequery
