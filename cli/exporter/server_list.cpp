/*
 * Keeps the entries of a server list file in memory and tells when the file differs from the last
 * one tried. A reload reads the file before taking the lock, then swaps in a new list whole, so a
 * caller still holding the old one keeps it intact. A failed reload leaves the previous entries in
 * place.
 */
#include "cli/exporter/server_list.h"

#include <sys/stat.h>

#include "cli/auth_file.h"
#include "serverlist/list_text.h"

namespace tarnwick::cli::exporter {

std::optional<ServerList::Stamp> ServerList::stamp() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    Stamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool ServerList::changed() const {
    const auto now = stamp();
    std::lock_guard<std::mutex> lock(m_);
    // With one side missing, only appearing or vanishing counts: never tried and still absent is
    // unchanged.
    if (!tried_ || !now) return tried_.has_value() != now.has_value();
    return !(*tried_ == *now);
}

bool ServerList::reload(std::string& error) {
    // Taken before the read, so a write during it makes changed() true again.
    const auto before = stamp();
    std::string reason;
    std::optional<std::vector<serverlist::ListLine>> lines;
    if (regularFile(path_, reason)) lines = serverlist::ReadListFile(path_, reason);
    std::lock_guard<std::mutex> lock(m_);
    // Recorded on failure too, so an unreadable file counts as changed only once its stamp
    // differs.
    tried_ = before;
    if (!lines) {
        error = "cannot read " + path_ + ": " + reason;
        lastOk_ = false;
        return false;
    }
    auto fresh = std::make_shared<Entries>();
    for (auto& l : *lines)
        if (!l.address.empty())
            fresh->push_back(ListEntry{std::move(l.name), std::move(l.address)});
    entries_ = std::move(fresh);
    lastOk_ = true;
    lastSuccess_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return true;
}

std::shared_ptr<const Entries> ServerList::entries() const {
    std::lock_guard<std::mutex> lock(m_);
    return entries_;
}

bool ServerList::lastReloadSucceeded() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastOk_;
}

double ServerList::lastSuccessUnixSeconds() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastSuccess_;
}

}  // namespace tarnwick::cli::exporter
