#include "platform/smb/error_table.h"

#include "platform/smb/ntstatus.h"

namespace tarnwick::smb {

using drivequery::makeError;

namespace {

int numberForStatus(std::uint32_t status) {
    switch (status) {
        case ntstatus::kBadNetworkName:
        case ntstatus::kBadNetworkPath:
            return drivequery::kPathNotFound;
        case ntstatus::kAccessDenied:
        case ntstatus::kLogonFailure:
        case ntstatus::kAccountRestriction:
        case ntstatus::kWrongPassword:
        case ntstatus::kNoSuchUser:
        case ntstatus::kInvalidLogonHours:
        case ntstatus::kInvalidWorkstation:
        case ntstatus::kPasswordExpired:
        case ntstatus::kAccountDisabled:
        case ntstatus::kNetworkAccessDenied:
        case ntstatus::kLogonTypeNotGranted:
        case ntstatus::kAccountExpired:
        case ntstatus::kPasswordMustChange:
        case ntstatus::kAccountLockedOut:
        case ntstatus::kAuthenticationFirewallFailed:
            return drivequery::kPermissionDenied;
        case ntstatus::kNoMediaInDevice:
        case ntstatus::kDeviceNotReady:
        case ntstatus::kNoMedia:
        case ntstatus::kUnrecognizedMedia:
            return drivequery::kDiskNotReady;
        default:
            return drivequery::kPathFileAccessError;
    }
}

drivequery::Cause connectCause(const Failure& f) {
    switch (f.connect) {
        case ConnectError::Refused:
            return drivequery::Cause::Refused;
        case ConnectError::NoRoute:
            return drivequery::Cause::NoRoute;
        case ConnectError::TimedOut:
            return drivequery::Cause::NoAnswer;
        case ConnectError::Other:
            break;
    }
    return f.kind == FailureKind::Resolve ? drivequery::Cause::NoSuchName
                                          : drivequery::Cause::Unreachable;
}

drivequery::Cause causeOf(const Failure& f) {
    using drivequery::Cause;
    switch (f.kind) {
        case FailureKind::Resolve:
        case FailureKind::Unreachable:
            return connectCause(f);
        case FailureKind::Timeout:
            return Cause::NoAnswer;
        case FailureKind::NoCredentials:
        case FailureKind::Unproven:
            return Cause::Denied;
        case FailureKind::Status:
            if (f.status == ntstatus::kBadNetworkName) return Cause::NoSuchShare;
            return numberForStatus(f.status) == drivequery::kPermissionDenied ? Cause::Denied
                                                                              : Cause::Unspecified;
        case FailureKind::Io:
        case FailureKind::Auth:
        case FailureKind::Cancelled:
            return Cause::Local;
        default:
            return Cause::Unspecified;
    }
}

drivequery::ErrorReport reportOf(const Failure& f) {
    switch (f.kind) {
        case FailureKind::BadPath:
        case FailureKind::Resolve:
        case FailureKind::Unreachable:
            return makeError(drivequery::kPathNotFound);
        case FailureKind::NoCredentials:
        case FailureKind::Unproven:
            return makeError(drivequery::kPermissionDenied);
        case FailureKind::Status: {
            int number = numberForStatus(f.status);
            return number == drivequery::kPathFileAccessError
                       ? makeError(number, ntstatus::name(f.status))
                       : makeError(number);
        }
        case FailureKind::Timeout:
            return makeError(drivequery::kPathFileAccessError, "no reply in time");
        case FailureKind::Closed:
            return makeError(drivequery::kPathFileAccessError, "connection closed by the server");
        case FailureKind::Cancelled:
            return makeError(drivequery::kPathFileAccessError, "cancelled");
        case FailureKind::BadSignature:
            return makeError(drivequery::kPathFileAccessError, "reply signature does not match");
        case FailureKind::Malformed:
            return makeError(drivequery::kPathFileAccessError, "invalid reply: " + f.detail);
        case FailureKind::Io:
            return makeError(drivequery::kPathFileAccessError, "network error: " + f.detail);
        case FailureKind::Auth:
            return makeError(drivequery::kPathFileAccessError, "logon: " + f.detail);
        case FailureKind::Unsupported:
            break;
    }
    return makeError(drivequery::kPathFileAccessError, f.detail.empty() ? "failed" : f.detail);
}

}  // namespace

drivequery::ErrorReport toReport(const Failure& f) {
    drivequery::ErrorReport r = reportOf(f);
    r.cause = causeOf(f);
    return r;
}

Failure statusFailure(std::uint32_t status) {
    return Failure{FailureKind::Status, status, ntstatus::name(status)};
}

}  // namespace tarnwick::smb
