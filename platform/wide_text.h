#pragma once
// Text between UTF-8, in which the programs keep every string, and the UTF-16
// of Windows' wide-character calls; the system's messages in UTF-8.

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <string_view>

namespace tarnwick {

// UTF-8 to UTF-16, and back; text that is no valid UTF-8 (or UTF-16) gets
// U+FFFD where it is broken.
[[nodiscard]] inline std::wstring wideFromUtf8(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

[[nodiscard]] inline std::string utf8FromWide(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

// The system's message for a Win32, Winsock or security status code, without
// its final full stop; empty when the system has none.
[[nodiscard]] inline std::string systemMessage(DWORD code) {
    wchar_t buf[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, sizeof buf / sizeof buf[0], nullptr);
    std::wstring text(buf, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return utf8FromWide(text);
}

// systemMessage(), or "error N" when the system has none.
[[nodiscard]] inline std::string windowsErrorText(DWORD code) {
    std::string text = systemMessage(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace tarnwick

#endif
