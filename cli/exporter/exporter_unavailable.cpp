// The Windows build has no exporter: libmicrohttpd, libxcrypt and yaml-cpp
// have no MinGW builds here. --listen is still recognised, and refused plainly.
#include <cstdio>

#include "cli/exporter/exporter.h"

namespace tarnwick::cli::exporter {

int run(const ProbeArgs&) {
    std::fputs("tarnwick-probe: --listen is not available in the Windows build\n", stderr);
    return 2;
}

}  // namespace tarnwick::cli::exporter
