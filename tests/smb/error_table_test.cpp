// The one table from failures to the reports the windows show.

#include "platform/smb/error_table.h"

#include <gtest/gtest.h>

#include "platform/smb/ntstatus.h"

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
