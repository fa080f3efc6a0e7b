#pragma once
// Opening a file by its UTF-8 path for reading bytes as they are: on Windows
// through the wide-character call and in binary mode (no CR LF translation),
// never inherited by a child process.

#include <fcntl.h>

#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarnwick {

// A descriptor for read() and close(), or -1 with errno set.
[[nodiscard]] inline int openForReading(const std::string& path) {
#ifdef _WIN32
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
}

}  // namespace tarnwick
