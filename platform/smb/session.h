#pragma once
// One SMB2/3 session over its connection: NEGOTIATE, the logon, the check of
// a 3.0/3.0.2 negotiation, and the share queries (TREE_CONNECT, the compound
// query of a share root, TREE_DISCONNECT, LOGOFF; share_queries.cpp). The
// connection (connection.h) frames, signs, seals and matches the messages.
// It checks every reply it reads and never trusts a length it was given.
// Single-threaded; cancel through the transport.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/smb/auth.h"
#include "platform/smb/bytes.h"
#include "platform/smb/connection.h"
#include "platform/smb/crypto/preauth_hash.h"
#include "platform/smb/crypto/session_keys.h"
#include "platform/smb/failure.h"
#include "platform/smb/fs_info.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/smb2_header.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

struct SessionOptions {
    std::chrono::milliseconds replyTimeout{5000};
    // No wait goes past this, whatever the reply bound leaves.
    Deadline until = Deadline::max();
    std::vector<Dialect> dialects{Dialect::Smb202, Dialect::Smb210, Dialect::Smb300,
                                  Dialect::Smb302, Dialect::Smb311};
    // Sees every reply message as it arrived (after decryption), e.g. to
    // capture a corpus. Optional.
    std::function<void(Command, ByteView)> onReply;
};

// A connected share.
struct Tree {
    std::uint32_t id = 0;
    bool encrypted = false;  // the share wants every message encrypted
};

// The facts one probe of a share root gives.
struct ShareFacts {
    DriveBytes bytes;
    std::string fileSystem;
    std::string volumeLabel;
};

// One share's TREE_CONNECT answer and, when the tree was connected, the
// facts its query compound gave.
struct ShareAnswer {
    Expected<Tree> tree;
    std::optional<Expected<ShareFacts>> facts;  // empty when the tree was not connected
};

class Session {
  public:
    // The transport must already be connected and outlive the session.
    Session(Transport& transport, SessionOptions options);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] Status negotiate();
    // One logon with the exchange of auth, replacing any earlier session.
    // Failing statuses (LOGON_FAILURE, ...) come back as FailureKind::Status.
    // firstToken is auth.start()'s result: the caller has already seen that
    // the exchange could begin.
    [[nodiscard]] Status logon(Authenticator& auth, Bytes firstToken);
    [[nodiscard]] Expected<Tree> treeConnect(const std::string& host, const std::string& share);
    // CREATE + QUERY_INFO x3 + CLOSE in one compound: one round trip.
    [[nodiscard]] Expected<ShareFacts> queryRoot(const Tree& tree);
    // Several shares at once: every TREE_CONNECT in one burst, answered in order.
    // confirmWithQueries: a 3.0/3.0.2 negotiation is confirmed in the next
    // queryRootMany's burst rather than at once.
    [[nodiscard]] std::vector<Expected<Tree>> treeConnectMany(
        const std::string& host, const std::vector<std::string>& shares,
        bool confirmWithQueries = false);
    // Each share's TREE_CONNECT heading its query compound in one related
    // chain, every chain in one burst: one round trip for all the shares.
    // Where the chain did not serve (a server that refuses it, a share that
    // wants encryption) the queries go again in a second burst, and a server
    // that refused it is asked in two bursts from then on, as is a session
    // whose negotiation is still to confirm (its check needs a tree first).
    [[nodiscard]] std::vector<ShareAnswer> connectAndQueryMany(
        const std::string& host, const std::vector<std::string>& shares);
    // Every tree's compound in one burst (as far as the credits go), in order.
    [[nodiscard]] std::vector<Expected<ShareFacts>> queryRootMany(const std::vector<Tree>& trees);
    // Sent without waiting; its reply is read with the next one.
    [[nodiscard]] Status treeDisconnect(const Tree& tree);
    // TREE_DISCONNECT of every tree and LOGOFF in one burst, waiting for none of
    // them: the session is over and the connection may be closed.
    [[nodiscard]] Status endAll(const std::vector<Tree>& trees);
    // Logs off and reads what is still outstanding, within the reply bound.
    [[nodiscard]] Status logoff();

    [[nodiscard]] Dialect dialect() const { return conn_.security().dialect; }
    [[nodiscard]] bool loggedOn() const { return conn_.security().sessionId != 0; }
    [[nodiscard]] std::optional<LogonKind> logonKind() const { return logonKind_; }
    [[nodiscard]] bool signing() const { return conn_.security().signing; }
    // A 3.0/3.0.2 negotiation that was not (or could not be) confirmed yet.
    [[nodiscard]] bool unconfirmed() const { return needsValidation(); }
    [[nodiscard]] bool encryptingAll() const { return encryptAll_; }
    [[nodiscard]] const SessionStats& stats() const { return conn_.stats(); }

  private:
    using Request = Connection::Request;
    using Reply = Connection::Reply;
    using Flight = Connection::Flight;

    // The SESSION_SETUP answer that ended a logon's legs with SUCCESS.
    struct FinalLeg {
        Reply reply;
        Bytes token;
        std::uint16_t sessionFlags = 0;
    };
    // The SESSION_SETUP legs until the server says SUCCESS, each server token
    // through auth; preauth takes in every leg but the last answer (3.1.1).
    [[nodiscard]] Expected<FinalLeg> logonLegs(Authenticator& auth, Bytes token,
                                               std::uint16_t securityMode,
                                               crypto::PreauthHash& preauth);
    // What the server's SUCCESS makes of the session: refused when a logon
    // that proves itself comes back guest or null or unproven, otherwise the
    // keys, the signature of the answer, and encryption as the server wants.
    [[nodiscard]] Status acceptLogon(Authenticator& auth, const FinalLeg& leg,
                                     const crypto::PreauthHash& preauth, bool proves);
    [[nodiscard]] Status deriveKeys(const crypto::PreauthHash& preauth,
                                    const crypto::SecretBytes& sessionKey);
    [[nodiscard]] Status sendLogoff();
    // FSCTL_VALIDATE_NEGOTIATE_INFO on a 3.0/3.0.2 signed session, once.
    [[nodiscard]] Status validateNegotiation(const Tree& tree);
    [[nodiscard]] bool needsValidation() const;
    [[nodiscard]] Request validationRequest(const Tree& tree) const;
    [[nodiscard]] Status checkValidation(const Reply& r);

    [[nodiscard]] Expected<Request> treeConnectRequest(const std::string& host,
                                                       const std::string& share) const;
    [[nodiscard]] Expected<Tree> connected(const Reply& r);
    // Poisons the session unless every reply from `from` on is on treeId;
    // chained: they followed the TREE_CONNECT that made it in one chain.
    [[nodiscard]] Status sameTree(const std::vector<Reply>& replies, std::size_t from,
                                  std::uint32_t treeId, bool chained);
    // The facts of a share's query compound, every reply of it on the tree
    // it was asked on.
    [[nodiscard]] Expected<ShareFacts> rootFacts(const std::vector<Reply>& replies,
                                                 std::uint32_t treeId, bool chained = false);
    // CREATE of the share root, the three QUERY_INFOs and CLOSE, the later
    // ones related; treeId as the requests are to carry it.
    [[nodiscard]] std::vector<Request> queryChain(std::uint32_t treeId, bool relatedFirst) const;
    [[nodiscard]] Status poisoned(Failure f) { return conn_.poisoned(std::move(f)); }

    Connection conn_;
    std::vector<Dialect> dialects_;
    std::uint16_t serverSecurityMode_ = 0;
    std::uint32_t serverCapabilities_ = 0;
    std::array<std::uint8_t, 16> serverGuid_{};
    NegotiateRequest offer_;  // what was sent, for the validation
    bool negotiationValidated_ = false;
    bool chainRefused_ = false;  // TREE_CONNECT may not head a related chain here
    crypto::PreauthHash connectionPreauth_;
    std::optional<LogonKind> logonKind_;
    bool encryptAll_ = false;
};

}  // namespace tarnwick::smb
