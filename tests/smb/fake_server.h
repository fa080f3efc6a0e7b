#pragma once
// An in-process SMB2 server for one connection, enough to answer a probe:
// NEGOTIATE, a two-leg SESSION_SETUP, TREE_CONNECT, the compound query,
// TREE_DISCONNECT and LOGOFF. It signs and encrypts like a real server, and a
// hook may rewrite or drop any reply frame to script a misbehaving peer.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/drivequery/drive_query.h"
#include "platform/smb/auth.h"
#include "platform/smb/bytes.h"
#include "platform/smb/crypto/preauth_hash.h"
#include "platform/smb/crypto/session_keys.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/smb2_header.h"

namespace tarnwick::smb::testing {

// The session key both sides agree on in these tests.
Bytes fixedSessionKey();

struct FakeServerConfig {
    Dialect dialect = Dialect::Smb311;
    Cipher cipher = Cipher::Aes128Gcm;  // 3.1.1's choice
    bool signReplies = true;            // sign once the session has a key
    std::uint16_t sessionFlags = 0;     // sessionflags::k...
    std::uint32_t shareFlags = 0;       // shareflags::k...
    std::uint32_t logonStatus = 0;      // the final SESSION_SETUP status of every logon
    bool allowGuest = true;             // guest and anonymous logons succeed (as guest)
    bool acceptKerberos = true;         // a Kerberos logon succeeds
    std::string password = "pw";        // what an NTLM logon must present
    std::set<std::string> guestDenied;  // shares that turn guests away (ACCESS_DENIED)
    std::map<std::string, std::uint32_t> treeStatus;  // share name -> failing status
    std::uint64_t totalUnits = 262144;
    std::uint64_t freeUnits = 65536;
    std::uint32_t sectorsPerUnit = 8;
    std::uint32_t bytesPerSector = 512;
    std::string fileSystem = "NTFS";
    std::string label = "SYSTEM";
    Dialect validatedDialect = Dialect::Smb202;  // what the IOCTL claims; 2.0.2: the real one
    std::uint32_t validateStatus = 0;            // a failing status for the IOCTL
};

class FakeServer {
  public:
    explicit FakeServer(FakeServerConfig config);

    // Takes what the client sent (any split of frames) and returns the bytes
    // the server answers with: the peer function of a MemoryTransport.
    Bytes onBytes(ByteView sent);

    // Rewrites a reply frame (prefix included) before it is sent; the command
    // is the first message's. Returning an empty buffer drops the reply.
    std::function<Bytes(Command, Bytes)> mutate;

    [[nodiscard]] int logons() const { return logons_; }
    [[nodiscard]] const std::vector<std::string>& logonKinds() const { return logonKinds_; }
    [[nodiscard]] int treeConnects() const { return treeConnects_; }
    [[nodiscard]] bool loggedOff() const { return loggedOff_; }
    // FSCTL_VALIDATE_NEGOTIATE_INFO requests answered.
    [[nodiscard]] int validations() const { return validations_; }

  private:
    struct Out {
        Header header;
        Bytes body;
    };
    Bytes handleFrame(ByteView frame);
    Out answer(const Header& h, ByteView message);
    Bytes seal(std::vector<Out> replies, bool encrypt);

    FakeServerConfig config_;
    Bytes pending_;
    crypto::PreauthHash preauth_;
    crypto::PreauthHash sessionPreauth_;
    crypto::SessionKeys keys_;
    bool keyed_ = false;
    int leg_ = 0;
    int logons_ = 0;
    std::vector<std::string> logonKinds_;  // as the client's tokens named them
    std::string pendingKind_;
    bool guestSession_ = false;
    int treeConnects_ = 0;
    bool loggedOff_ = false;
    int validations_ = 0;
    std::uint64_t sessionId_ = 0x0000400000000011ull;
    std::map<std::uint32_t, std::string> trees_;
    std::uint32_t nextTree_ = 5;
    Bytes lastRequest_;
};

// Reply bodies, as a server writes them (also used to make fuzz seeds).
Bytes negotiateReplyBody(Dialect dialect, std::uint16_t securityMode, Cipher cipher);
Bytes sessionSetupReplyBody(std::uint16_t flags, ByteView token);
Bytes treeConnectReplyBody(std::uint8_t shareType, std::uint32_t shareFlags);
Bytes createReplyBody();
Bytes queryInfoReplyBody(ByteView data);
Bytes closeReplyBody();
Bytes emptyReplyBody();
Bytes errorReplyBody();
Bytes validateNegotiateReplyBody(Dialect dialect);
Bytes fsFullSize(std::uint64_t total, std::uint64_t free, std::uint32_t spu, std::uint32_t bps);
Bytes fsAttribute(const std::string& name);
Bytes fsVolume(const std::string& label);

// One whole reply message: header (as a server fills it) and body.
Bytes replyMessage(Command command, std::uint32_t status, std::uint64_t messageId,
                   std::uint64_t sessionId, std::uint32_t treeId, ByteView body);

// An Authenticator that needs no security library: two legs whose tokens name
// the kind and the credentials, then the fixed session key (none for guest and
// anonymous). A Kerberos one fails to start unless withTicket.
// unproven: the server's final token fails the check (mutual authentication).
std::unique_ptr<Authenticator> makeFakeAuthenticator(LogonKind kind,
                                                     const drivequery::Credentials* credentials,
                                                     bool withTicket = false,
                                                     bool unproven = false);

}  // namespace tarnwick::smb::testing
