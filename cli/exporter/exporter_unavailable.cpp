// The Windows build has no exporter: libmicrohttpd, libxcrypt and yaml-cpp
// have no MinGW builds here. --listen is still recognised, and refused plainly.
#include <cstdio>

#include "cli/exporter/exporter.h"

namespace tarnwick::cli::exporter {

bool wanted(const std::vector<std::string>& argv) {
    for (const std::string& s : argv) {
        if (s == "--") return false;
        if (s == "--listen" || s.rfind("--listen=", 0) == 0) return true;
    }
    return false;
}

int run(const std::vector<std::string>&) {
    std::fputs("tarnwick-probe: --listen is not available in the Windows build\n", stderr);
    return 2;
}

}  // namespace tarnwick::cli::exporter
