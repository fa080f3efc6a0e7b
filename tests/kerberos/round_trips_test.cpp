// A ticket logon at the round-trip floor: through a relay that delays each
// frame, one path takes the TCP handshake, NEGOTIATE, the one SESSION_SETUP
// leg a ticket needs and one burst with the share's queries: 4 round trips.

#include <chrono>
#include <iostream>

#include "tests/kerberos/dc_case.h"
#include "tests/smb/relay.h"

namespace tarnwick::kerberos::testing {
namespace {

using RoundTrips = DcTest;

TEST_F(RoundTrips, OnePathWithATicketTakesFour) {
    ticket("tw_user");
    constexpr auto kDelay = std::chrono::milliseconds(50);
    // On the DC's own address, so that the name as written still names it.
    smb::testing::Relay relay(dc().address, 445, {}, dc().address, kDelay);
    const std::string path = "\\\\" + dc().host + ":" + std::to_string(relay.port()) + "\\C$";
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = runProgram({TARNWICK_PROBE, "--verbose", "--kerberos", "yes", path});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("logon kerberos"), std::string::npos) << r.err;
    relay.waitUntilClosed();
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(relay.roundTrips(), 4);
    std::cout << "one path with a ticket: " << relay.roundTrips() << " round trips, " << wall
              << " s at " << 2 * kDelay.count() << " ms a round trip\n";
}

}  // namespace
}  // namespace tarnwick::kerberos::testing
