#pragma once
// Winsock for the Windows build: started once per process before the first
// socket or name lookup, and its error codes as text.

#include <string>

namespace tarnwick::smb {

// WSAStartup once; false when Winsock cannot be had.
[[nodiscard]] bool winsockReady();

// The system's message for a Winsock or Win32 error code.
[[nodiscard]] std::string winsockErrorText(int err);

}  // namespace tarnwick::smb
