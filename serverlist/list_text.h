#pragma once
// The server list without a window: bytes to lines, lines to text in UTF-8,
// text to name and address. The window's reader and tarnwick-probe both read
// the list through this, so the two cannot disagree about a line.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serverlist/charset.h"

namespace tarnwick::serverlist {

// Calls lineFound with each line of bytes, in order, without its line end.
// CR LF, a lone CR and a lone LF each end a line; a line end at the very end
// makes no extra line. Line ends are the same bytes in every code page the
// list may be written in, so the bytes are split before they are decoded.
// Bytes is any contiguous view with size() and operator[] (std::string_view,
// QByteArrayView); slice(begin, length) makes the view of one line.
template <typename Bytes, typename Slice, typename LineFound>
void ForEachLineOf(const Bytes& bytes, Slice&& slice, LineFound&& lineFound) {
    const auto n = bytes.size();
    decltype(bytes.size()) start = 0;
    for (decltype(bytes.size()) i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        lineFound(slice(start, i - start));
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lineFound(slice(start, n - start));
}

template <typename LineFound>
void ForEachLine(std::string_view bytes, LineFound&& lineFound) {
    ForEachLineOf(
        bytes, [&](std::size_t b, std::size_t len) { return bytes.substr(b, len); }, lineFound);
}

// Where field n of a line lies: fields are separated by "," with no quoting;
// counted from 1; an empty field is empty, n beyond the last field gives the
// last field, and n < 1 the whole line. Text is any view of characters (UTF-8
// bytes or UTF-16 units: a comma is one unit in both).
struct FieldSpan {
    std::size_t begin = 0;
    std::size_t length = 0;
};

template <typename Text>
[[nodiscard]] FieldSpan FieldBounds(const Text& line, int n) {
    const auto size = static_cast<std::size_t>(line.size());
    // Positions are 1-based, 0 meaning "no comma".
    std::size_t pos = 0;
    std::size_t prev = 0;
    for (int i = 1; i <= n; ++i) {
        prev = pos;
        std::size_t found = 0;
        for (std::size_t k = pos; k < size; ++k) {
            if (line[k] == ',') {
                found = k + 1;
                break;
            }
        }
        pos = found;
        if (pos == 0) break;
    }
    if (pos == 0) pos = size + 1;
    return FieldSpan{prev, pos - prev - 1};
}

// Only spaces are trimmed; a tab is part of the text.
template <typename Text>
[[nodiscard]] FieldSpan TrimmedBounds(const Text& text) {
    std::size_t begin = 0;
    auto end = static_cast<std::size_t>(text.size());
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return FieldSpan{begin, end - begin};
}

// CSVread: the comma field splitter, the only parser of the list's lines.
namespace CSVread {
// Field n of line (see FieldBounds); lines of any length are read whole.
[[nodiscard]] std::string_view GetField(std::string_view line, int n);
}  // namespace CSVread

// What one line of the list gives, in UTF-8.
struct ListLine {
    std::string name;     // field 1 of the trimmed line, not trimmed again
    std::string address;  // field 2 of the line as read, trimmed
};
[[nodiscard]] ListLine ParseListLine(std::string_view utf8Line);

// Turns lines in one character set into UTF-8. A byte that is not text in
// that set becomes U+FFFD; no line reaches into the next. The plain C
// locale's ASCII counts as UTF-8, which is what such a list nearly always is.
class LineDecoder {
  public:
    explicit LineDecoder(const std::string& codeset);
    LineDecoder(const LineDecoder&) = delete;
    LineDecoder& operator=(const LineDecoder&) = delete;

    [[nodiscard]] std::string decode(std::string_view line);
    // The character set actually used: UTF-8 for plain ASCII, and when the one
    // asked for is not known.
    [[nodiscard]] const std::string& codeset() const { return codeset_; }

  private:
    std::string codeset_;
    std::unique_ptr<Transcoder> toUtf8_;  // none for UTF-8
};

// Bounds that no real list reaches. A list beyond one of them is refused
// whole, so that a wrong file (a log, a disk image) costs neither the memory
// nor the time it would take to show it.
inline constexpr std::size_t kMaxListBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;  // without its line end
inline constexpr std::size_t kMaxListLines = 200000;

// The first bound bytes passes, in words for a message ("" when none).
[[nodiscard]] std::string ListBoundPassed(std::string_view bytes);

// Calls lineFound with every line of the list in file order (blank lines
// included), decoded and split. A UTF-8 byte-order mark at the very start
// marks the file as UTF-8 whatever the locale and is dropped; a mark anywhere
// else is text. codeset is the locale's unless given.
void ForEachListLine(std::string_view bytes, const std::optional<std::string>& codeset,
                     const std::function<void(ListLine&&)>& lineFound);

// The whole list, as ForEachListLine gives it.
[[nodiscard]] std::vector<ListLine> ParseList(std::string_view bytes,
                                              const std::optional<std::string>& codeset = {});

// The bytes of a list file, within the bounds above; nullopt with reason set
// (the system's words, or the bound passed) when it cannot be opened or read,
// is no regular file (a pipe or a device is never waited on), or passes a
// bound.
[[nodiscard]] std::optional<std::string> ReadListBytes(const std::string& path,
                                                       std::string& reason);

// Reads and parses the file; nullopt with reason set when it cannot be read.
[[nodiscard]] std::optional<std::vector<ListLine>> ReadListFile(const std::string& path,
                                                                std::string& reason);

}  // namespace tarnwick::serverlist
