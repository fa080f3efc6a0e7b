// The one-flight path of a server's shares, the server's byte stream taken
// from the input: probeMany's logon, every share's TREE_CONNECT and queries
// in one burst (or two, where the chain does not serve), endAll; then a
// second run on the same client (a new connection, as after endAll).
// Anonymous logons, so no security library is involved.
#include "platform/smb/fuzz/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    auto client = fuzzClient(data, size);
    (void)client->probeMany({fuzzPath("C$"), fuzzPath("D$"), fuzzPath("X$")});
    (void)client->probeMany({fuzzPath("C$"), fuzzPath("E$")});
    return 0;
}
