#pragma once
// Finds copies of a password anywhere in the test process's own memory
// (through /proc/self/mem), noting whether each lies in pages left out of
// core dumps, which is where secrets live.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::smb::testing {

struct Region {
    std::uintptr_t start = 0, end = 0;
    bool readable = false, writable = false, excludedFromDumps = false;
    std::string name;
};

inline std::vector<Region> regions() {
    std::vector<Region> out;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!out.empty()) out.back().excludedFromDumps = line.find(" dd") != std::string::npos;
            continue;
        }
        std::istringstream in(line);
        std::string range, perms;
        if (!(in >> range >> perms) || range.find('-') == std::string::npos) continue;
        if (perms.size() != 4) continue;
        Region r;
        r.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        r.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        r.readable = perms[0] == 'r';
        r.writable = perms[1] == 'w';
        std::string offset, dev, inode;
        in >> offset >> dev >> inode;
        std::getline(in, r.name);
        out.push_back(r);
    }
    return out;
}

// Finds every copy of the needles in readable memory, outside [skip, skip+n).
class Scanner {
  public:
    explicit Scanner(const std::string& password) {
        size_ = 1 << 20;
        buf_ = static_cast<std::uint8_t*>(mmap(nullptr, size_ + 4096, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The needles live in the scanner's own pages, which it skips.
        needles_.emplace_back(buf_ + size_, password.size());
        std::memcpy(buf_ + size_, password.data(), password.size());
        std::uint8_t* wide = buf_ + size_ + 256;
        for (std::size_t i = 0; i < password.size(); ++i) {
            wide[2 * i] = static_cast<std::uint8_t>(password[i]);
            wide[2 * i + 1] = 0;
        }
        needles_.emplace_back(wide, password.size() * 2);
        fd_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    }
    ~Scanner() {
        ::close(fd_);
        munmap(buf_, size_ + 4096);
    }
    struct Hit {
        std::uintptr_t at;
        bool inDumpFreePages;
        bool writable;
    };
    std::vector<Hit> find(std::uintptr_t skip, std::size_t skipLength) {
        std::vector<Hit> hits;
        const auto self = reinterpret_cast<std::uintptr_t>(buf_);
        for (const Region& r : regions()) {
            if (!r.readable || r.name.find("[vvar") != std::string::npos ||
                r.name.find("[vsyscall]") != std::string::npos) {
                continue;
            }
            for (std::uintptr_t at = r.start; at < r.end; at += size_ - 256) {
                const std::size_t want = std::min<std::uintptr_t>(size_, r.end - at);
                ssize_t n = ::pread(fd_, buf_, want, static_cast<off_t>(at));
                if (n <= 0) break;
                for (const auto& [needle, len] : needles_) {
                    for (std::size_t i = 0; i + len <= static_cast<std::size_t>(n); ++i) {
                        if (buf_[i] != needle[0] || std::memcmp(buf_ + i, needle, len) != 0)
                            continue;
                        const std::uintptr_t a = at + i;
                        if (a >= skip && a < skip + skipLength) continue;
                        // The scanner's own pages (which the kernel may have
                        // merged with a neighbouring mapping).
                        if (a >= self && a < self + size_ + 4096) continue;
                        if (!hits.empty() && hits.back().at == a) continue;
                        hits.push_back(Hit{a, r.excludedFromDumps, r.writable});
                    }
                }
                if (static_cast<std::size_t>(n) < want) break;
            }
        }
        return hits;
    }
    // Overwrites copies left behind before the case (the test's own reading
    // of the farm's description).
    void zap(const std::vector<Hit>& hits, std::size_t length) {
        for (const Hit& h : hits) {
            if (h.writable && !h.inDumpFreePages)
                std::memset(reinterpret_cast<void*>(h.at), 0, length);
        }
    }

  private:
    std::uint8_t* buf_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> needles_;
    int fd_ = -1;
};

}  // namespace tarnwick::smb::testing
