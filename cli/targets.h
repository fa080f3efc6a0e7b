#pragma once
// What tarnwick-probe probes: share paths in every form an administrator
// types, or the servers of a server list with their letters.

#include <optional>
#include <string>
#include <vector>

#include "platform/smb/share_path.h"

namespace tarnwick::cli {

// A host that may go to a resolver: an IPv4 address in dotted-quad form, an
// IPv6 address, or a host name whose labels are letters, digits, '-' and '_'
// (1 to 63 of them) and whose last label is not all digits. So "1.2.3.4.5",
// "127.1" and "0x7f.0.0.1" are refused rather than looked up by name.
[[nodiscard]] bool plausibleHost(const smb::SharePath& path);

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
    std::size_t group = 0;                // the server's group in the plan
    // Made from a server and its letters (--list, -H): a letter that has no
    // share is no failure.
    bool fromLetters = false;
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

// Hosts given with -H as list entries without names; error names the first
// that is not a plausible host.
[[nodiscard]] std::optional<std::vector<ListEntry>> hostEntries(
    const std::vector<std::string>& hosts, std::string& error);

// Hosts given with -H, each with the letters; error names the first that is
// not a plausible host.
[[nodiscard]] std::optional<Plan> planHosts(const std::vector<std::string>& hosts,
                                            const std::vector<int>& letters, std::string& error);

}  // namespace tarnwick::cli
