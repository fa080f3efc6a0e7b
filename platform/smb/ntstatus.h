#pragma once
// NTSTATUS values this client acts on, and the one table of their names.

#include <cstdint>
#include <string>

namespace tarnwick::smb::ntstatus {

constexpr std::uint32_t kSuccess = 0x00000000;
constexpr std::uint32_t kPending = 0x00000103;
constexpr std::uint32_t kBufferOverflow = 0x80000005;
constexpr std::uint32_t kMoreProcessingRequired = 0xC0000016;
constexpr std::uint32_t kAccessDenied = 0xC0000022;
constexpr std::uint32_t kLogonFailure = 0xC000006D;
constexpr std::uint32_t kAccountRestriction = 0xC000006E;
constexpr std::uint32_t kBadNetworkName = 0xC00000CC;
constexpr std::uint32_t kBadNetworkPath = 0xC00000BE;
constexpr std::uint32_t kNotSupported = 0xC00000BB;
constexpr std::uint32_t kNoMediaInDevice = 0xC0000013;
constexpr std::uint32_t kDeviceNotReady = 0xC00000A3;
constexpr std::uint32_t kNoMedia = 0xC0000178;
constexpr std::uint32_t kUnrecognizedMedia = 0xC0000014;
constexpr std::uint32_t kNetworkSessionExpired = 0xC000035C;
constexpr std::uint32_t kUserSessionDeleted = 0xC0000203;

// "STATUS_ACCESS_DENIED" for a known value, else "0xC0001234".
[[nodiscard]] std::string name(std::uint32_t status);

// True for the severity "error" and "warning" ranges: not a usable answer.
[[nodiscard]] inline bool isFailure(std::uint32_t status) { return (status >> 30) >= 2; }

}  // namespace tarnwick::smb::ntstatus
