#include "platform/smb/crypto/error.h"

namespace tarnwick::smb::crypto {

const char* errorName(Error e) noexcept {
    switch (e) {
        case Error::InvalidKey:
            return "InvalidKey";
        case Error::InvalidArgument:
            return "InvalidArgument";
        case Error::ShortMessage:
            return "ShortMessage";
        case Error::BadProtocolId:
            return "BadProtocolId";
        case Error::SizeMismatch:
            return "SizeMismatch";
        case Error::UnsupportedFlags:
            return "UnsupportedFlags";
        case Error::AuthenticationFailed:
            return "AuthenticationFailed";
        case Error::RandomFailure:
            return "RandomFailure";
        case Error::Internal:
            return "Internal";
    }
    return "Unknown";
}

}  // namespace tarnwick::smb::crypto
