#pragma once
// The 64-byte SMB2 message header: constants, encoder and pure decoder.

#include <array>
#include <cstdint>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSignatureOffset = 48;
constexpr std::size_t kSignatureSize = 16;

enum class Command : std::uint16_t {
    Negotiate = 0x0000,
    SessionSetup = 0x0001,
    Logoff = 0x0002,
    TreeConnect = 0x0003,
    TreeDisconnect = 0x0004,
    Create = 0x0005,
    Close = 0x0006,
    Ioctl = 0x000B,
    QueryInfo = 0x0010,
};

[[nodiscard]] const char* commandName(Command c);

namespace hdrflags {
constexpr std::uint32_t kServerToRedir = 0x00000001;
constexpr std::uint32_t kAsync = 0x00000002;
constexpr std::uint32_t kRelated = 0x00000004;
constexpr std::uint32_t kSigned = 0x00000008;
}  // namespace hdrflags

struct Header {
    std::uint16_t creditCharge = 0;
    std::uint32_t status = 0;  // requests: channel sequence, always 0 here
    Command command = Command::Negotiate;
    std::uint16_t credits = 0;  // requested (request) or granted (response)
    std::uint32_t flags = 0;
    std::uint32_t nextCommand = 0;
    std::uint64_t messageId = 0;
    std::uint64_t asyncId = 0;  // only with hdrflags::kAsync
    std::uint32_t treeId = 0;
    std::uint64_t sessionId = 0;
    std::array<std::uint8_t, kSignatureSize> signature{};
};

// Appends a sync header (the signature zeroed; signing fills it later).
void encodeHeader(Writer& w, const Header& h);

// Decodes the header at the start of one message: protocol id 0xFE 'SMB',
// structure size 64. The message may be longer (the body follows).
[[nodiscard]] Expected<Header> decodeHeader(ByteView message);

}  // namespace tarnwick::smb
