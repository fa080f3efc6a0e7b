#pragma once
// A transport that sits between the client and a real server and lets a test
// rewrite each frame the server sends before the client reads it: the
// man in the middle that a logon must notice.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/smb/smb2_header.h"
#include "platform/smb/transport.h"

namespace tarnwick::kerberos::testing {

using smb::Bytes;

class TamperTransport final : public smb::Transport {
  public:
    // rewrite gets every server frame (without its 4-byte length) and may
    // change it in place, its length included. Called on the client's thread.
    using Rewrite = std::function<void(Bytes& frame)>;
    TamperTransport(std::unique_ptr<smb::Transport> inner, Rewrite rewrite)
        : inner_(std::move(inner)), rewrite_(std::move(rewrite)) {}

    [[nodiscard]] smb::Status connect(const std::string& host, std::uint16_t port,
                                      smb::Deadline deadline) override {
        return inner_->connect(host, port, deadline);
    }
    [[nodiscard]] smb::Status send(smb::ByteView bytes, smb::Deadline deadline) override {
        return inner_->send(bytes, deadline);
    }
    [[nodiscard]] smb::Status receive(std::uint8_t* out, std::size_t size,
                                      smb::Deadline deadline) override;
    void cancel() override { inner_->cancel(); }
    void close() override {
        pending_.clear();
        inner_->close();
    }

  private:
    std::unique_ptr<smb::Transport> inner_;
    Rewrite rewrite_;
    Bytes pending_;  // the rewritten frame, length first, not yet read
};

// Where things sit in one plain (unencrypted, single) SMB2 reply frame.
struct ReplyView {
    smb::Command command{};
    std::uint32_t status = 0;
    std::uint32_t flags = 0;
};
// The header fields of a plain SMB2 frame; nullopt for anything else.
[[nodiscard]] std::optional<ReplyView> plainReply(const Bytes& frame);

// SESSION_SETUP response fields, offsets from the frame's start.
constexpr std::size_t kSessionFlagsOffset = 64 + 2;
constexpr std::size_t kSecurityOffsetField = 64 + 4;
constexpr std::size_t kSecurityLengthField = 64 + 6;

// [offset, offset + size) of a part of a frame.
struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
};
// The security buffer of a SESSION_SETUP response frame.
[[nodiscard]] std::optional<Span> securityBuffer(const Bytes& frame);

// The parts of a SPNEGO negTokenResp (RFC 4178) that a server's final answer
// carries: the mechanism's own token (for Kerberos the AP-REP) and the
// checksum over the mechanism list. Spans are relative to the token given.
struct NegTokenResp {
    std::optional<Span> responseToken;
    std::optional<Span> mechListMic;
};
[[nodiscard]] std::optional<NegTokenResp> parseNegTokenResp(smb::ByteView token);

// Removes the security buffer from a SESSION_SETUP response frame.
void dropSecurityBuffer(Bytes& frame);

}  // namespace tarnwick::kerberos::testing
