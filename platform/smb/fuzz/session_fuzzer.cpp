// A whole probe of two shares, the server's byte stream taken from the input:
// anonymous logons (no security library), every reply through the session's
// checks, then the logoff.
#include "platform/smb/fuzz/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    auto client = fuzzClient(data, size);
    for (const char* share : {"C$", "X$"}) (void)client->probe(fuzzPath(share));
    return 0;
}
