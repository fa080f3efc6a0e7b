#pragma once
// A client whose server is a fuzzed byte stream: every reply the client reads
// comes from data, anonymous logons only (no security library), no Kerberos.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/smb/memory_transport.h"
#include "platform/smb/ntlmssp.h"
#include "platform/smb/smb_client.h"

namespace tarnwick::smb {

// sent, if given, sees every buffer the client sends; onReply every reply it took.
inline std::unique_ptr<SmbClient> fuzzClient(const std::uint8_t* data, std::size_t size,
                                             MemoryTransport::Peer sent = {},
                                             std::function<void(Command, ByteView)> onReply = {}) {
    SmbOptions options;
    options.onReply = std::move(onReply);
    options.kerberos = false;
    options.makeAuthenticator = [](LogonKind, const std::string&,
                                   const tarnwick::drivequery::Credentials*) {
        return makeAnonymousAuthenticator();
    };
    auto transport = std::make_unique<MemoryTransport>(std::move(sent));
    transport->preload(ByteView(data, size));
    return std::make_unique<SmbClient>(options, std::move(transport));
}

// \\fuzz\share
inline SharePath fuzzPath(const char* share) {
    SharePath p;
    p.host = p.hostAsWritten = "fuzz";
    p.share = share;
    return p;
}

}  // namespace tarnwick::smb
