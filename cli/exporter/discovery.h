#pragma once
// GET /sd: the exporter's list as Prometheus' HTTP service discovery reads
// it, so that the list is written once and the scrape job follows it.

#include <string>
#include <vector>

#include "cli/targets.h"

namespace tarnwick::cli::exporter {

// One target group a server of the list: the target is the name that
// /probe?target= takes (the address where the list gives no name), with the
// entry's name and address as __meta_tarnwick_name and __meta_tarnwick_address.
// A name listed twice is one target, the first entry's, as /probe finds it.
[[nodiscard]] std::string discoveryJson(const std::vector<ListEntry>& entries);

}  // namespace tarnwick::cli::exporter
