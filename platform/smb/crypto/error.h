#pragma once
// The crypto layer's failures as values: a small closed set, no exceptions.
// Fallible calls return Status (nothing else to give) or Result<T>.

#include "platform/expected.h"

namespace tarnwick::smb::crypto {

enum class Error {
    InvalidKey,            // empty, or the wrong length for the algorithm
    InvalidArgument,       // a nonce, tag, output or length the algorithm cannot take
    ShortMessage,          // fewer bytes than the header needs
    BadProtocolId,         // not the header the call expects
    SizeMismatch,          // a length field disagrees with the bytes present
    UnsupportedFlags,      // a transform header that is not plainly "encrypted"
    AuthenticationFailed,  // the tag or signature does not match
    RandomFailure,         // no nonce could be had
    Internal,              // the crypto library refused the operation
};

// A stable name for logs and error details, e.g. "AuthenticationFailed".
[[nodiscard]] const char* errorName(Error e) noexcept;

using Status = tarnwick::Status<Error>;
template <typename T>
using Result = tarnwick::Expected<T, Error>;

}  // namespace tarnwick::smb::crypto
