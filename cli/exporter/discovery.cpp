#include "cli/exporter/discovery.h"

#include <set>

#include "cli/report.h"

namespace tarnwick::cli::exporter {

std::string discoveryJson(const std::vector<ListEntry>& entries) {
    std::string out = "[";
    std::set<std::string> seen;
    for (const ListEntry& e : entries) {
        const std::string& target = e.name.empty() ? e.address : e.name;
        if (target.empty() || !seen.insert(target).second) continue;
        if (out.size() > 1) out += ",";
        out += "\n{\"targets\":[" + jsonString(target) +
               "],\"labels\":{\"__meta_tarnwick_name\":" + jsonString(e.name) +
               ",\"__meta_tarnwick_address\":" + jsonString(e.address) + "}}";
    }
    out += out.size() > 1 ? "\n]\n" : "]\n";
    return out;
}

}  // namespace tarnwick::cli::exporter
