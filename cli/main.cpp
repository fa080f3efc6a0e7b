// tarnwick-probe: how full each drive share is, for the paths given or for
// every server of a server list, many servers at once, in tab-separated,
// CSV, JSON Lines, Nagios or Prometheus form; or, with --listen, a
// Prometheus exporter for the servers of a list.

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <clocale>
#include <string>
#include <vector>

#include "cli/exporter/exporter.h"
#include "cli/output.h"
#include "cli/probe_cli.h"
#include "cli/run.h"
#include "platform/drivequery/process_guard.h"
#include "platform/wide_text.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace {

namespace cli = tarnwick::cli;

// A descriptor 0, 1 or 2 left closed by whoever started us would be the next
// socket's, and output meant for the terminal could go to a server.
void fillStandardDescriptors() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

int probeMain(const std::vector<std::string>& args) {
    tarnwick::drivequery::guardProcess();
    std::setlocale(LC_ALL, "");
#ifdef _WIN32
    // The text goes out in the ANSI code page, as it does into a file: the
    // console is told to show that one rather than its OEM page.
    SetConsoleOutputCP(GetACP());
#endif
    cli::Output stdoutSink = cli::Output::standardOutput();
    fillStandardDescriptors();
    const cli::ParsedArgs parsed = cli::parseArgs(args);
    if (parsed.help || parsed.version) {
        stdoutSink.write(parsed.help ? cli::usageText()
                                     : std::string("tarnwick-probe ") + TARNWICK_VERSION + "\n");
        return stdoutSink.commit() ? 0 : cli::writeError(stdoutSink);
    }
    if (!parsed.args) return cli::usageError(parsed.error, parsed.nagios, stdoutSink);
    if (parsed.args->listen) return cli::exporter::run(*parsed.args);
    return cli::runProbes(*parsed.args, stdoutSink);
}

}  // namespace

#ifdef _WIN32
// argv in the ANSI code page cannot hold every character of a path (a user's
// folder named in Japanese on a Western system, or the reverse): the wide
// command line can, and goes on as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(tarnwick::utf8FromWide(argv[i]));
    return probeMain(args);
}
#else
int main(int argc, char** argv) {
    return probeMain(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
