#include "serverlist/list_text.h"

#include <cerrno>
#include <cstring>

#include "platform/native_file.h"

namespace tarnwick::serverlist {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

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

std::vector<ListLine> ParseList(std::string_view bytes, const std::optional<std::string>& codeset) {
    std::vector<ListLine> lines;
    std::string charset = codeset ? *codeset : LocaleCodeset();
    if (startsWith(bytes, kUtf8Mark)) {
        bytes.remove_prefix(kUtf8Mark.size());
        charset = "UTF-8";
    }
    std::size_t count = 0;
    ForEachLine(bytes, [&](std::string_view) { ++count; });
    lines.reserve(count);
    LineDecoder decoder(charset);
    ForEachLine(bytes, [&](std::string_view line) {
        lines.push_back(ParseListLine(decoder.decode(line)));
    });
    return lines;
}

std::optional<std::vector<ListLine>> ReadListFile(const std::string& path, std::string& reason) {
    const int fd = openForReading(path);
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ParseList(bytes);
}

}  // namespace tarnwick::serverlist
