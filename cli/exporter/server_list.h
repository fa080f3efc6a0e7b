#pragma once
// The exporter's server list, read at start and again on SIGHUP or when its
// file changes. A new list that cannot be read or breaks a bound leaves the
// one in force as it was; scrapes hold the list they started with, so no
// probe in flight loses its server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/targets.h"

namespace tarnwick::cli::exporter {

using Entries = std::vector<ListEntry>;

class ServerList {
  public:
    explicit ServerList(std::string path) : path_(std::move(path)) {}

    // Reads the file; true when its entries are now in force, else error says
    // why and the list in force (none before the first success) stays.
    [[nodiscard]] bool reload(std::string& error);
    // Reads it again only when it changed since the last attempt (its size,
    // time, or the file itself, as an editor's save replaces it).
    [[nodiscard]] bool changed() const;

    // The entries in force; never null once a reload succeeded. Any thread.
    [[nodiscard]] std::shared_ptr<const Entries> entries() const;
    // For tarnwick_list_reload_success and ..._last_success_timestamp_seconds.
    [[nodiscard]] bool lastReloadSucceeded() const;
    [[nodiscard]] double lastSuccessUnixSeconds() const;
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Stamp& o) const {
            return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
        }
    };
    [[nodiscard]] std::optional<Stamp> stamp() const;

    const std::string path_;
    mutable std::mutex m_;
    std::shared_ptr<const Entries> entries_;
    std::optional<Stamp> tried_;  // the file as the last attempt found it
    bool lastOk_ = false;
    double lastSuccess_ = 0;
};

}  // namespace tarnwick::cli::exporter
