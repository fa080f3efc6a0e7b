// A whole probe of two shares, the server's byte stream taken from the input:
// anonymous logons (no security library), every reply through the session's
// checks, then the logoff.
#include <cstddef>
#include <cstdint>

#include "platform/smb/memory_transport.h"
#include "platform/smb/ntlmssp.h"
#include "platform/smb/smb_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::smb;
    SmbOptions options;
    options.kerberos = false;
    options.makeAuthenticator = [](LogonKind, const std::string&,
                                   const tarnwick::drivequery::Credentials*) {
        return makeAnonymousAuthenticator();
    };
    auto transport = std::make_unique<MemoryTransport>(nullptr);
    transport->preload(ByteView(data, size));
    SmbClient client(options, std::move(transport));
    for (const char* share : {"C$", "X$"}) {
        SharePath p;
        p.host = p.hostAsWritten = "fuzz";
        p.share = share;
        (void)client.probe(p);
    }
    return 0;
}
