// The one table from failures to the reports the windows show.

#include "platform/smb/error_table.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/smb/ntstatus.h"
#include "platform/smb/socket.h"

namespace tarnwick::smb {
namespace {

TEST(ErrorTable, EveryKindOfFailureHasItsReport) {
    struct Case {
        Failure failure;
        const char* text;
    };
    const Case cases[] = {
        {fail(FailureKind::BadPath, "malformed path"), "76 Path not found"},
        {fail(FailureKind::Resolve, "Name or service not known"), "76 Path not found"},
        {fail(FailureKind::Unreachable, "Connection refused"), "76 Path not found"},
        {statusFailure(ntstatus::kBadNetworkName), "76 Path not found"},
        {statusFailure(ntstatus::kBadNetworkPath), "76 Path not found"},
        {statusFailure(ntstatus::kLogonFailure), "70 Permission denied"},
        {statusFailure(ntstatus::kAccessDenied), "70 Permission denied"},
        {statusFailure(ntstatus::kAccountRestriction), "70 Permission denied"},
        {statusFailure(0xC0000072), "70 Permission denied"},  // account disabled
        {statusFailure(0xC0000234), "70 Permission denied"},  // locked out
        {fail(FailureKind::NoCredentials), "70 Permission denied"},
        {fail(FailureKind::Unproven, "Decrypt integrity check failed"), "70 Permission denied"},
        {statusFailure(ntstatus::kNoMediaInDevice), "71 Disk not ready"},
        {statusFailure(ntstatus::kDeviceNotReady), "71 Disk not ready"},
        {statusFailure(0xC000009A), "75 Path/File access error (STATUS_INSUFFICIENT_RESOURCES)"},
        {statusFailure(ntstatus::kNotSupported),
         "75 Path/File access error (STATUS_NOT_SUPPORTED)"},
        {statusFailure(0xC0DE0001), "75 Path/File access error (0xC0DE0001)"},
        {fail(FailureKind::Timeout, "timed out"), "75 Path/File access error (no reply in time)"},
        {fail(FailureKind::Closed), "75 Path/File access error (connection closed by the server)"},
        {fail(FailureKind::Cancelled), "75 Path/File access error (cancelled)"},
        {fail(FailureKind::BadSignature, "x"),
         "75 Path/File access error (reply signature does not match)"},
        {malformed("bad CREATE reply size"),
         "75 Path/File access error (invalid reply: bad CREATE reply size)"},
        {fail(FailureKind::Io, "Broken pipe"),
         "75 Path/File access error (network error: Broken pipe)"},
        {fail(FailureKind::Auth, "no session key"),
         "75 Path/File access error (logon: no session key)"},
        {fail(FailureKind::Unsupported, "the server answered in SMB1 only"),
         "75 Path/File access error (the server answered in SMB1 only)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toReport(c.failure).text(), c.text) << c.failure.detail;
    }
}

// The kind of each failure, which the reports' numbers do not tell apart (76
// is a share the server lacks and a server nothing answers at); the text stays.
TEST(ErrorTable, EveryFailureSaysWhatKindItIs) {
    using drivequery::Cause;
    struct Case {
        Failure failure;
        Cause cause;
    };
    const Case cases[] = {
        {unreachable(ConnectError::Refused, "Connection refused"), Cause::Refused},
        {unreachable(ConnectError::NoRoute, "No route to host"), Cause::NoRoute},
        {unreachable(ConnectError::TimedOut, "connect timed out"), Cause::NoAnswer},
        {unreachable(ConnectError::Other, "Permission denied"), Cause::Unreachable},
        {fail(FailureKind::Resolve, "Name or service not known"), Cause::NoSuchName},
        {Failure{FailureKind::Resolve, 0, "name resolution timed out", ConnectError::TimedOut},
         Cause::NoAnswer},
        {fail(FailureKind::Timeout, "timed out"), Cause::NoAnswer},
        {statusFailure(ntstatus::kBadNetworkName), Cause::NoSuchShare},
        {statusFailure(ntstatus::kBadNetworkPath), Cause::Unspecified},
        {statusFailure(ntstatus::kLogonFailure), Cause::Denied},
        {statusFailure(ntstatus::kAccessDenied), Cause::Denied},
        {fail(FailureKind::NoCredentials), Cause::Denied},
        {statusFailure(ntstatus::kNoMediaInDevice), Cause::Unspecified},
        {fail(FailureKind::Closed), Cause::Unspecified},
        {malformed("bad CREATE reply size"), Cause::Unspecified},
        {fail(FailureKind::Io, "Too many open files"), Cause::Local},
        {fail(FailureKind::Cancelled), Cause::Local},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toReport(c.failure).cause, c.cause) << c.failure.detail;
    }
    // The window's text is the same whatever the kind.
    EXPECT_EQ(toReport(unreachable(ConnectError::Refused, "x")).text(), "76 Path not found");
}

// What each system's connect errors say of the reason; a route that the
// system has none for cannot be had on loopback, so it is told here.
TEST(ErrorTable, TheSystemsConnectErrorsGiveTheReason) {
#ifdef _WIN32
    const int refused = WSAECONNREFUSED, noHost = WSAEHOSTUNREACH, noNet = WSAENETUNREACH,
              timedOut = WSAETIMEDOUT, other = WSAEACCES;
#else
    const int refused = ECONNREFUSED, noHost = EHOSTUNREACH, noNet = ENETUNREACH,
              timedOut = ETIMEDOUT, other = EACCES;
#endif
    EXPECT_EQ(classifyConnectError(refused), ConnectError::Refused);
    EXPECT_EQ(classifyConnectError(noHost), ConnectError::NoRoute);
    EXPECT_EQ(classifyConnectError(noNet), ConnectError::NoRoute);
    EXPECT_EQ(classifyConnectError(timedOut), ConnectError::TimedOut);
    EXPECT_EQ(classifyConnectError(other), ConnectError::Other);
}

TEST(ErrorTable, StatusNamesComeFromOneSortedTable) {
    EXPECT_EQ(ntstatus::name(0), "STATUS_SUCCESS");
    EXPECT_EQ(ntstatus::name(0xC000A100), "STATUS_INVALID_SIGNATURE");  // the last entry
    EXPECT_EQ(ntstatus::name(0xC00000CC), "STATUS_BAD_NETWORK_NAME");
    EXPECT_EQ(ntstatus::name(0xFFFFFFFF), "0xFFFFFFFF");
    EXPECT_TRUE(ntstatus::isFailure(ntstatus::kBufferOverflow));
    EXPECT_FALSE(ntstatus::isFailure(ntstatus::kPending));
}

}  // namespace
}  // namespace tarnwick::smb
