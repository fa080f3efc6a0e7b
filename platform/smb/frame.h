#pragma once
// Direct-TCP framing (a 4-byte length before every message) and the split
// of a compound reply into its messages.

#include <cstdint>
#include <vector>

#include "platform/smb/bytes.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

constexpr std::size_t kFramePrefixSize = 4;
// Replies to a probe are small; anything larger is refused unread.
constexpr std::size_t kMaxFrameSize = 256 * 1024;

// The 4-byte prefix for a frame of the given length.
[[nodiscard]] Bytes framePrefix(std::size_t length);

// The length announced by a 4-byte prefix: the first byte must be zero
// (direct TCP) and the length at most kMaxFrameSize and not zero.
[[nodiscard]] Expected<std::size_t> decodeFramePrefix(ByteView prefix);

enum class FrameKind { Plain, Transform, Smb1, Other };
// What a frame holds, from its first four bytes.
[[nodiscard]] FrameKind frameKind(ByteView frame);

// The messages of a compound reply, each the view from its header to the next
// one (padding included, as the server signed it). NextCommand must be
// 8-aligned, leave room for a header, and stay inside the frame.
[[nodiscard]] Expected<std::vector<ByteView>> splitCompound(ByteView frame);

}  // namespace tarnwick::smb
