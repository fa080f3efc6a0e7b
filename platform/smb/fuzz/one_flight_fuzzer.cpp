// The one-flight path of a server's shares, the server's byte stream taken
// from the input: probeMany's logon, every TREE_CONNECT in one burst, every
// share's query compound in one burst, endAll; then a second run on the same
// client (a new connection, as after endAll). Anonymous logons, so no
// security library is involved.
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
    auto paths = [](std::initializer_list<const char*> shares) {
        std::vector<SharePath> out;
        for (const char* share : shares) {
            SharePath p;
            p.host = p.hostAsWritten = "fuzz";
            p.share = share;
            out.push_back(p);
        }
        return out;
    };
    (void)client.probeMany(paths({"C$", "D$", "X$"}));
    (void)client.probeMany(paths({"C$", "E$"}));
    return 0;
}
