#pragma once
// Files by their UTF-8 paths, whatever the system's code page: on Windows
// through the wide-character calls (the ANSI ones cannot name every file).
// Files are read as bytes (binary mode, no CR LF translation) and never
// inherited by a child process.

#include <fcntl.h>

#include <string>

#include "platform/wide_text.h"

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
    return ::_wopen(wideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
#endif
}

}  // namespace tarnwick
