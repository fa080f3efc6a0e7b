// Windows: the locale's character set is the ANSI code page (CP932 on a
// Japanese system), and conversions go through UTF-16 with the system's own
// tables in place of iconv.
#include <windows.h>

#include <cctype>
#include <string>

#include "serverlist/charset.h"

namespace tarnwick::serverlist {

namespace {

// "UTF-8", "CP932", "windows-1252" … as a code page number; 0 when unknown.
UINT codePageOf(const std::string& name) {
    std::string n;
    for (unsigned char c : name) n.push_back(static_cast<char>(std::toupper(c)));
    if (n == "UTF-8" || n == "UTF8" || n == "CP65001") return CP_UTF8;
    std::string digits;
    if (n.rfind("CP", 0) == 0)
        digits = n.substr(2);
    else if (n.rfind("WINDOWS-", 0) == 0)
        digits = n.substr(8);
    else if (n == "SHIFT_JIS" || n == "SJIS")
        return 932;
    else if (n == "ASCII" || n == "US-ASCII")
        return 20127;
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const UINT cp = static_cast<UINT>(std::stoul(digits));
    CPINFO info;
    return GetCPInfo(cp, &info) ? cp : 0;
}

}  // namespace

std::string LocaleCodeset() {
    const UINT cp = GetACP();
    return cp == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(cp);
}

bool IsUtf8Compatible(const std::string& codeset) {
    return codeset.empty() || codePageOf(codeset) == CP_UTF8 || codePageOf(codeset) == 20127;
}

std::unique_ptr<Transcoder> Transcoder::open(const std::string& from, const std::string& to) {
    const UINT source = codePageOf(from);
    const UINT target = codePageOf(to);
    if (source == 0 || target == 0) return nullptr;
    // The two code pages travel in the handle's place.
    auto* pair = new UINT[2]{source, target};
    return std::unique_ptr<Transcoder>(new Transcoder(pair, source == CP_UTF8, target == CP_UTF8));
}

Transcoder::~Transcoder() { delete[] static_cast<UINT*>(cd_); }

std::string Transcoder::convert(std::string_view text) {
    const UINT source = static_cast<UINT*>(cd_)[0];
    const UINT target = static_cast<UINT*>(cd_)[1];
    if (text.empty()) return {};
    // Undecodable bytes become U+FFFD on the way in (the system's own rule
    // for a code page) ...
    const int wideLen =
        MultiByteToWideChar(source, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wideLen <= 0) return toUtf8_ ? "\xEF\xBF\xBD" : "?";
    std::wstring wide(static_cast<std::size_t>(wideLen), L'\0');
    MultiByteToWideChar(source, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        wideLen);
    // ... and what the target lacks becomes '?' on the way out.
    if (target != CP_UTF8) {
        for (wchar_t& c : wide)
            if (c == 0xFFFD) c = L'?';
    }
    const int outLen =
        WideCharToMultiByte(target, 0, wide.data(), wideLen, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(outLen, 0)), '\0');
    if (outLen > 0)
        WideCharToMultiByte(target, 0, wide.data(), wideLen, out.data(), outLen, nullptr, nullptr);
    return out;
}

}  // namespace tarnwick::serverlist
