#pragma once
// NTSTATUS values this client acts on, and the one table of their names.

#include <cstdint>
#include <string>

namespace tarnwick::smb::ntstatus {

constexpr std::uint32_t kSuccess = 0x00000000;
constexpr std::uint32_t kPending = 0x00000103;
constexpr std::uint32_t kBufferOverflow = 0x80000005;
constexpr std::uint32_t kMoreProcessingRequired = 0xC0000016;
constexpr std::uint32_t kInvalidParameter = 0xC000000D;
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
constexpr std::uint32_t kWrongPassword = 0xC000006A;
constexpr std::uint32_t kNoSuchUser = 0xC0000064;
constexpr std::uint32_t kInvalidLogonHours = 0xC000006F;
constexpr std::uint32_t kInvalidWorkstation = 0xC0000070;
constexpr std::uint32_t kPasswordExpired = 0xC0000071;
constexpr std::uint32_t kAccountDisabled = 0xC0000072;
constexpr std::uint32_t kNetworkAccessDenied = 0xC00000CA;
constexpr std::uint32_t kLogonTypeNotGranted = 0xC000015B;
constexpr std::uint32_t kAccountExpired = 0xC0000193;
constexpr std::uint32_t kPasswordMustChange = 0xC0000224;
constexpr std::uint32_t kAccountLockedOut = 0xC0000234;
constexpr std::uint32_t kAuthenticationFirewallFailed = 0xC0000413;

// "STATUS_ACCESS_DENIED" for a known value, else "0xC0001234".
[[nodiscard]] std::string name(std::uint32_t status);

// True for the severity "error" and "warning" ranges: not a usable answer.
[[nodiscard]] inline bool isFailure(std::uint32_t status) { return (status >> 30) >= 2; }

}  // namespace tarnwick::smb::ntstatus
