#pragma once
// Reshapes a ticket cache the way real ones go wrong, through the Kerberos
// library itself.

#include <string>

namespace tarnwick::kerberos::testing {

// Gets a ticket for the service (e.g. "cifs/dc1.tarnwick.test@TARNWICK.TEST")
// with the cache's ticket-granting ticket, then stores it back with one byte of
// its encrypted part flipped: a ticket the server cannot read, as one issued
// under an older key would be. Returns "" or what went wrong.
[[nodiscard]] std::string damageServiceTicket(const std::string& ccache,
                                              const std::string& service);

}  // namespace tarnwick::kerberos::testing
