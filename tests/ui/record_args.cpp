// Windows: notes the arguments it was started with in the file its first
// argument names, UTF-8, one a line, so that a test sees exactly what a
// launch handed over. Written aside and renamed, so a reader never sees half.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 2) return 2;
    std::string text;
    for (int i = 2; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, args[i], -1, utf8.data(), n, nullptr, nullptr);
        text += utf8 + "\n";
    }
    const std::wstring target = args[1];
    const std::wstring aside = target + L".part";
    FILE* f = _wfopen(aside.c_str(), L"wb");
    if (f == nullptr) return 3;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) return 4;
    return MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
