#pragma once
// The message layer of one SMB2/3 connection: framing and compounds, message
// ids and credits, signing and sealing what goes out, and matching every
// reply to its request once it has been checked (command, session, signature,
// encryption). The session above it sets the keys as its logon proceeds.
// Single-threaded; cancel through the transport.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/smb/bytes.h"
#include "platform/smb/crypto/session_keys.h"
#include "platform/smb/failure.h"
#include "platform/smb/negotiate.h"
#include "platform/smb/smb2_header.h"
#include "platform/smb/transport.h"

namespace tarnwick::smb {

struct ConnectionOptions {
    std::chrono::milliseconds replyTimeout{5000};
    // No wait goes past this, whatever the reply bound leaves.
    Deadline until = Deadline::max();
    // Sees every reply message as it arrived (after decryption). Optional.
    std::function<void(Command, ByteView)> onReply;
};

struct SessionStats {
    std::uint64_t roundTrips = 0;  // waits for a reply after sending
    std::uint64_t messagesSent = 0;
    std::uint64_t framesReceived = 0;
};

// What the connection signs, seals and checks with; the session's to set.
struct Security {
    bool negotiated = false;
    Dialect dialect = Dialect::Smb202;
    Cipher cipher = Cipher::None;
    std::uint64_t sessionId = 0;
    bool signing = false;
    crypto::SessionKeys keys;
};

class Connection {
  public:
    struct Request {
        Command command;
        std::uint32_t treeId = 0;
        bool related = false;
        Bytes body;               // written after the 64-byte header
        bool background = false;  // nobody waits for its reply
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

    // The transport must already be connected and outlive the connection.
    Connection(Transport& transport, ConnectionOptions options);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] Security& security() { return security_; }
    [[nodiscard]] const Security& security() const { return security_; }

    // Sends the requests as one frame and returns their message ids.
    [[nodiscard]] Expected<std::vector<std::uint64_t>> send(std::vector<Request> requests,
                                                            bool encrypt);
    // Sends the frames in as few writes as the credits allow (one when they
    // suffice) and returns each frame's message ids.
    [[nodiscard]] Expected<std::vector<std::vector<std::uint64_t>>> sendBurst(
        std::vector<Flight> flights);
    // Reads frames until every id in ids has its final reply.
    [[nodiscard]] Status await(const std::vector<std::uint64_t>& ids, Deadline deadline);
    // The final reply of id, which await() has seen arrive.
    [[nodiscard]] Reply takeReply(std::uint64_t id);
    // One request, one reply.
    [[nodiscard]] Expected<Reply> exchange(Request request, bool encrypt);
    // Reads until no request is outstanding.
    [[nodiscard]] Status drain(Deadline deadline);

    // Marks the stream unusable with f and returns it.
    [[nodiscard]] Status poisoned(Failure f);
    [[nodiscard]] const std::optional<Failure>& broken() const { return broken_; }
    [[nodiscard]] Deadline replyDeadline() const;
    // The last frame of a single message sent, for the preauth hash.
    [[nodiscard]] const Bytes& lastRequest() const { return lastRequest_; }
    [[nodiscard]] const SessionStats& stats() const { return stats_; }

  private:
    struct Pending {
        Command command = Command::Negotiate;
        bool background = false;  // nobody waits for it; its reply is dropped
        bool sealed = false;      // sent encrypted: the reply must be too
        std::uint64_t sessionId = 0;
        unsigned interims = 0;  // STATUS_PENDING answers seen
    };

    [[nodiscard]] Bytes buildMessage(const Request& r, std::uint64_t messageId) const;
    // Builds one flight's frame, prefix included, and notes its requests as sent.
    [[nodiscard]] Expected<Bytes> buildFrame(const Flight& flight, std::vector<std::uint64_t>& ids);
    [[nodiscard]] Status readFrame(Deadline deadline);
    [[nodiscard]] Status acceptAll(ByteView plain, bool wasEncrypted);
    [[nodiscard]] Status accept(ByteView message, bool wasEncrypted);
    [[nodiscard]] Status checkSignature(const Header& h, ByteView message, bool wasEncrypted) const;
    void noteWait();

    Transport& transport_;
    ConnectionOptions options_;
    SessionStats stats_;
    Security security_;
    std::uint64_t nextMessageId_ = 0;
    std::uint32_t credits_ = 1;
    bool sentSinceWait_ = false;
    unsigned strayBreaks_ = 0;
    Bytes lastRequest_;
    std::optional<Failure> broken_;                 // the stream is unusable after this
    std::map<std::uint64_t, Pending> outstanding_;  // sent, no final reply yet
    std::map<std::uint64_t, Reply> replies_;        // final replies not yet taken
};

}  // namespace tarnwick::smb
