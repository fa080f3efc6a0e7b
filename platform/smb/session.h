#pragma once
// One SMB2/3 connection and its logon: NEGOTIATE, SESSION_SETUP, signing and
// encryption as the session needs them, TREE_CONNECT, the compound query of a
// share root, TREE_DISCONNECT and LOGOFF. It checks every reply it reads and
// never trusts a length it was given. Single-threaded; cancel through the
// transport.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/smb/auth.h"
#include "platform/smb/bytes.h"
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

struct SessionStats {
    std::uint64_t roundTrips = 0;  // waits for a reply after sending
    std::uint64_t messagesSent = 0;
    std::uint64_t framesReceived = 0;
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
    // that refused it is asked in two bursts from then on. Not for a
    // negotiation still to confirm (unconfirmed()): its check needs a tree
    // first.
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

    [[nodiscard]] Dialect dialect() const { return dialect_; }
    [[nodiscard]] bool loggedOn() const { return sessionId_ != 0; }
    [[nodiscard]] std::optional<LogonKind> logonKind() const { return logonKind_; }
    [[nodiscard]] bool signing() const { return signing_; }
    // A 3.0/3.0.2 negotiation that was not (or could not be) confirmed yet.
    [[nodiscard]] bool unconfirmed() const { return needsValidation(); }
    [[nodiscard]] bool encryptingAll() const { return encryptAll_; }
    [[nodiscard]] const SessionStats& stats() const { return stats_; }

  private:
    struct Request {
        Command command;
        std::uint32_t treeId = 0;
        bool related = false;
        Bytes body;  // written after the 64-byte header
        bool background = false;
    };
    struct Reply {
        Header header;
        Bytes message;
        bool wasEncrypted = false;
    };

    // One frame: its requests (a compound when more than one), sealed or not.
    struct Flight {
        std::vector<Request> requests;
        bool encrypt = false;
    };
    // Builds one flight's frame, prefix included, and notes its requests as sent.
    [[nodiscard]] Expected<Bytes> buildFrame(const Flight& flight, std::vector<std::uint64_t>& ids);
    // Sends the frames in as few writes as the credits allow (one when they
    // suffice) and returns each frame's message ids.
    [[nodiscard]] Expected<std::vector<std::vector<std::uint64_t>>> sendBurst(
        std::vector<Flight> flights);
    [[nodiscard]] Expected<Tree> connected(const Reply& r);
    [[nodiscard]] Expected<ShareFacts> rootFacts(const std::vector<Reply>& replies);
    // CREATE of the share root, the three QUERY_INFOs and CLOSE, the later
    // ones related; treeId as the requests are to carry it.
    [[nodiscard]] std::vector<Request> queryChain(std::uint32_t treeId, bool relatedFirst) const;
    // Sends the requests as one frame (a compound when more than one) and
    // returns their message ids. encrypt: seal the frame for the session.
    [[nodiscard]] Expected<std::vector<std::uint64_t>> send(std::vector<Request> requests,
                                                            bool encrypt);
    // Reads frames until every id in ids has its final reply.
    [[nodiscard]] Status await(const std::vector<std::uint64_t>& ids, Deadline deadline);
    [[nodiscard]] Status readFrame(Deadline deadline);
    [[nodiscard]] Status accept(ByteView message, bool wasEncrypted);
    [[nodiscard]] Status checkSignature(const Header& h, ByteView message, bool wasEncrypted) const;
    [[nodiscard]] Reply takeReply(std::uint64_t id);
    // One request, one reply.
    [[nodiscard]] Expected<Reply> exchange(Request request, bool encrypt);
    [[nodiscard]] Status deriveKeys(const crypto::PreauthHash& preauth,
                                    const crypto::SecretBytes& sessionKey);
    [[nodiscard]] Status poisoned(Failure f);
    [[nodiscard]] Deadline replyDeadline() const;
    [[nodiscard]] Status sendLogoff();
    // FSCTL_VALIDATE_NEGOTIATE_INFO on a 3.0/3.0.2 signed session, once.
    [[nodiscard]] Status validateNegotiation(const Tree& tree);
    [[nodiscard]] bool needsValidation() const;
    [[nodiscard]] Request validationRequest(const Tree& tree) const;
    [[nodiscard]] Status checkValidation(const Reply& r);
    [[nodiscard]] Bytes buildMessage(const Request& r, std::uint64_t messageId,
                                     std::uint32_t nextCommand) const;

    Transport& transport_;
    SessionOptions options_;
    SessionStats stats_;
    bool negotiated_ = false;
    Dialect dialect_ = Dialect::Smb202;
    std::uint16_t serverSecurityMode_ = 0;
    std::uint32_t serverCapabilities_ = 0;
    std::array<std::uint8_t, 16> serverGuid_{};
    NegotiateRequest offer_;  // what was sent, for the validation
    bool negotiationValidated_ = false;
    bool chainRefused_ = false;  // TREE_CONNECT may not head a related chain here
    Cipher cipher_ = Cipher::None;
    crypto::PreauthHash connectionPreauth_;

    std::uint64_t nextMessageId_ = 0;
    std::uint32_t credits_ = 1;
    bool sentSinceWait_ = false;
    unsigned strayBreaks_ = 0;
    Bytes lastRequest_;              // the last single message sent, for the preauth hash
    std::optional<Failure> broken_;  // the stream is unusable after this

    std::uint64_t sessionId_ = 0;
    std::optional<LogonKind> logonKind_;
    bool signing_ = false;
    bool encryptAll_ = false;
    crypto::SessionKeys keys_;

    struct Pending {
        Command command = Command::Negotiate;
        bool background = false;  // nobody waits for it; its reply is dropped
        bool sealed = false;      // sent encrypted: the reply must be too
        std::uint64_t sessionId = 0;
        unsigned interims = 0;  // STATUS_PENDING answers seen
    };
    std::map<std::uint64_t, Pending> outstanding_;  // sent, no final reply yet
    std::map<std::uint64_t, Reply> replies_;        // final replies not yet taken
};

}  // namespace tarnwick::smb
