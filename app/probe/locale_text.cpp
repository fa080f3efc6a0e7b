#include "app/probe/locale_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace tarnwick::probecli {

namespace {

iconv_t asIconv(void* cd) { return static_cast<iconv_t>(cd); }

bool unchanged(const std::string& codeset) {
    return codeset.empty() || codeset == "UTF-8" || codeset == "utf8" || codeset == "UTF8" ||
           codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
}

// Bytes of the UTF-8 character that starts with b (1 for a stray byte).
std::size_t utf8Length(unsigned char b) {
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC2 && b < 0xE0) return 2;
    return 1;
}

}  // namespace

LocaleEncoder::LocaleEncoder(const std::string& codeset) {
    if (unchanged(codeset)) return;
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

LocaleEncoder::~LocaleEncoder() {
    if (cd_ != nullptr) iconv_close(asIconv(cd_));
}

std::string LocaleEncoder::encode(std::string_view utf8) {
    if (cd_ == nullptr) return std::string(utf8);
    iconv(asIconv(cd_), nullptr, nullptr, nullptr, nullptr);
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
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
        // A character the set lacks, or a broken one: '?' in its place.
        const std::size_t skip =
            std::min(inLeft, utf8Length(static_cast<unsigned char>(*in)));
        in += skip;
        inLeft -= skip;
        if (written == out.size()) out.resize(out.size() * 2);
        out[written++] = '?';
        iconv(asIconv(cd_), nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = out.data() + written;
    std::size_t outLeft = out.size() - written;
    iconv(asIconv(cd_), nullptr, nullptr, &outPtr, &outLeft);
    written = static_cast<std::size_t>(outPtr - out.data());
    out.resize(written);
    return out;
}

}  // namespace tarnwick::probecli
