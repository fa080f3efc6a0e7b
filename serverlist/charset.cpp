#include "serverlist/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick::serverlist {

namespace {

iconv_t asIconv(void* cd) { return static_cast<iconv_t>(cd); }

bool isUtf8(const std::string& codeset) {
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

// Bytes of the UTF-8 character that starts with b (1 for a stray byte).
std::size_t utf8Length(unsigned char b) {
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC2 && b < 0xE0) return 2;
    return 1;
}

}  // namespace

std::string LocaleCodeset() {
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr ? std::string(cs) : std::string();
}

bool IsUtf8Compatible(const std::string& codeset) {
    // The names glibc gives its plain ASCII, which the C locale reports.
    return isUtf8(codeset) || codeset.empty() || codeset == "ANSI_X3.4-1968" ||
           codeset == "ASCII" || codeset == "US-ASCII" || codeset == "646";
}

std::unique_ptr<Transcoder> Transcoder::open(const std::string& from, const std::string& to) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::unique_ptr<Transcoder>(new Transcoder(cd, isUtf8(from), isUtf8(to)));
}

Transcoder::~Transcoder() { iconv_close(asIconv(cd_)); }

std::string Transcoder::convert(std::string_view text) {
    const std::string_view replacement = toUtf8_ ? "\xEF\xBF\xBD" : "?";
    iconv(asIconv(cd_), nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t written = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        const std::size_t r = iconv(asIconv(cd_), &in, &inLeft, &outPtr, &outLeft);
        written = static_cast<std::size_t>(outPtr - out.data());
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ, or EINVAL for a character cut off at the end: one
        // replacement for it, then on with the next one.
        const std::size_t skip =
            fromUtf8_ ? std::min(inLeft, utf8Length(static_cast<unsigned char>(*in))) : 1;
        in += skip;
        inLeft -= skip;
        if (out.size() - written < replacement.size()) out.resize(out.size() * 2);
        std::memcpy(out.data() + written, replacement.data(), replacement.size());
        written += replacement.size();
        iconv(asIconv(cd_), nullptr, nullptr, nullptr, nullptr);
    }
    // Back to the initial shift state.
    while (true) {
        char* outPtr = out.data() + written;
        std::size_t outLeft = out.size() - written;
        const std::size_t r = iconv(asIconv(cd_), nullptr, nullptr, &outPtr, &outLeft);
        written = static_cast<std::size_t>(outPtr - out.data());
        if (r == static_cast<std::size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    out.resize(written);
    return out;
}

}  // namespace tarnwick::serverlist
