#include "serverlist/list_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/native_file.h"

namespace tarnwick::serverlist {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr const char* kTooLarge = "it is larger than 8 MiB, the limit for a server list";

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The length of the well-formed UTF-8 character at the start of s, or 0.
std::size_t utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(1) > 0x9F) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// UTF-8 is checked here rather than by iconv, which would also drop a
// byte-order mark at the start of every line.
std::string checkedUtf8(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    while (!line.empty()) {
        const std::size_t n = utf8Length(line);
        if (n == 0) {
            out += kReplacement;
            line.remove_prefix(1);
        } else {
            out.append(line.data(), n);
            line.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace

std::string_view CSVread::GetField(std::string_view line, int n) {
    const FieldSpan f = FieldBounds(line, n);
    return line.substr(f.begin, f.length);
}

ListLine ParseListLine(std::string_view line) {
    const FieldSpan t = TrimmedBounds(line);
    ListLine out;
    out.name = std::string(CSVread::GetField(line.substr(t.begin, t.length), 1));
    const std::string_view address = CSVread::GetField(line, 2);
    const FieldSpan a = TrimmedBounds(address);
    out.address = std::string(address.substr(a.begin, a.length));
    return out;
}

LineDecoder::LineDecoder(const std::string& codeset) : codeset_(codeset) {
    if (!IsUtf8Compatible(codeset_)) toUtf8_ = Transcoder::open(codeset_, "UTF-8");
    if (!toUtf8_) codeset_ = "UTF-8";
}

std::string LineDecoder::decode(std::string_view line) {
    return toUtf8_ ? toUtf8_->convert(line) : checkedUtf8(line);
}

std::string ListBoundPassed(std::string_view bytes) {
    if (bytes.size() > kMaxListBytes) return kTooLarge;
    std::size_t lines = 0;
    std::string why;
    ForEachLine(bytes, [&](std::string_view line) {
        if (!why.empty()) return;
        ++lines;
        if (line.size() > kMaxLineBytes)
            why = "line " + std::to_string(lines) +
                  " is longer than 64 KiB, the limit for a line of a server list";
        else if (lines > kMaxListLines)
            why = "it has more than 200,000 lines, the limit for a server list";
    });
    return why;
}

void ForEachListLine(std::string_view bytes, const std::optional<std::string>& codeset,
                     const std::function<void(ListLine&&)>& lineFound) {
    std::string charset = codeset ? *codeset : LocaleCodeset();
    if (startsWith(bytes, kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
        charset = "UTF-8";
    }
    LineDecoder decoder(charset);
    ForEachLine(bytes,
                [&](std::string_view line) { lineFound(ParseListLine(decoder.decode(line))); });
}

std::vector<ListLine> ParseList(std::string_view bytes, const std::optional<std::string>& codeset) {
    std::vector<ListLine> lines;
    std::size_t count = 0;
    ForEachLine(bytes, [&](std::string_view) { ++count; });
    lines.reserve(count);
    ForEachListLine(bytes, codeset, [&](ListLine&& line) { lines.push_back(std::move(line)); });
    return lines;
}

std::optional<std::string> ReadListBytes(const std::string& path, std::string& reason) {
#ifdef _WIN32
    const int fd = openForReading(path);
#else
    // Without O_NONBLOCK, opening a pipe waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
#endif
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        reason = std::move(why);
        ::close(fd);
        return std::nullopt;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if ((st.st_mode & S_IFMT) != S_IFREG) return fail("it is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxListBytes) return fail(kTooLarge);
    std::string bytes;
    // A file that grows while it is read (or says size 0, as /proc does) is
    // still read no further than one byte past the bound.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (bytes.size() <= kMaxListBytes) {
        const std::size_t room = kMaxListBytes + 1 - bytes.size();
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (std::string why = ListBoundPassed(bytes); !why.empty()) {
        reason = std::move(why);
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<ListLine>> ReadListFile(const std::string& path, std::string& reason) {
    const std::optional<std::string> bytes = ReadListBytes(path, reason);
    if (!bytes) return std::nullopt;
    return ParseList(*bytes);
}

}  // namespace tarnwick::serverlist
