#pragma once
// The command line of tarnwick-probe, parsed apart from main() so that its
// rules can be tested.

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::probecli {

struct ProbeArgs {
    std::optional<std::string> user;  // as given: DOMAIN\USER, user@domain or user
    bool passwordStdin = false;
    bool verbose = false;
    std::vector<std::string> paths;
};

struct ParsedArgs {
    std::optional<ProbeArgs> args;  // nullopt: a usage error
    std::string error;              // what was wrong
    bool help = false;
};

[[nodiscard]] ParsedArgs parseArgs(const std::vector<std::string>& argv);
[[nodiscard]] const char* usageText();

// Splits DOMAIN\USER and user@domain; a bare name has no domain.
void splitUser(const std::string& given, std::string& domain, std::string& user);

// A value made safe for one tab-separated field: control characters
// (tabs and line ends included) become '?'.
[[nodiscard]] std::string field(const std::string& value);

}  // namespace tarnwick::probecli
