#pragma once
// UTF-8 <-> UTF-16LE for names on the wire (share paths, labels, file
// system names).

#include <optional>
#include <string>

#include "platform/smb/bytes.h"

namespace tarnwick::smb {

// UTF-16LE of a UTF-8 text, or nullopt when the text is not valid UTF-8.
[[nodiscard]] std::optional<Bytes> utf8ToUtf16le(const std::string& text);

// UTF-8 of UTF-16LE bytes, or nullopt for an odd byte count. An unpaired
// surrogate becomes U+FFFD, so any even-sized input decodes.
[[nodiscard]] std::optional<std::string> utf16leToUtf8(ByteView bytes);

// True for an even byte count with every surrogate in a pair: text that a
// strict converter (iconv) takes.
[[nodiscard]] bool isStrictUtf16le(ByteView bytes);

}  // namespace tarnwick::smb
