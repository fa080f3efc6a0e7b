#pragma once
// What tarnwick-probe probes: share paths in every form an administrator
// types, or the servers of a server list with their letters.

#include <optional>
#include <string>
#include <vector>

#include "platform/smb/share_path.h"

namespace tarnwick::cli {

// \\host\C$, //host/C$ or smb://host[:port]/C$ (a "%24" in the URL is "$"), as
// "\\host\C$"; nullopt when it is none of them or not a valid share path.
[[nodiscard]] std::optional<std::string> canonicalPath(const std::string& given);

// The drive letter of an administrative share ("C$" gives 'C'), or nothing.
[[nodiscard]] std::optional<char> driveLetter(const std::string& share);

// One line of output: the path as shown, and the server it belongs to.
struct Target {
    std::string path;                     // as shown in the Path column
    std::string server;                   // the list's name; empty for a given path
    std::optional<smb::SharePath> share;  // nullopt: the list's address makes no path
};

// One server's connection: its targets, in output order.
struct ServerGroup {
    std::string host;                  // as the path writes it, port included
    std::vector<std::size_t> targets;  // indexes into the targets, in order
};

struct Plan {
    std::vector<Target> targets;      // in output order
    std::vector<ServerGroup> groups;  // in the order their first target comes
};

// Given paths: one group per server (host and port), each path once in the
// output, in the order given. error names the first malformed path.
[[nodiscard]] std::optional<Plan> planPaths(const std::vector<std::string>& given,
                                            std::string& error);

struct ListEntry {
    std::string name;
    std::string address;
};
// The list's servers, each with the letters (0 = C) in order; an entry
// without an address (a blank line) names no server and is left out.
[[nodiscard]] Plan planList(const std::vector<ListEntry>& entries, const std::vector<int>& letters);

}  // namespace tarnwick::cli
