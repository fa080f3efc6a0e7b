#pragma once
// Finds copies of a password anywhere in the test process's own memory,
// noting whether each lies in the pages where secrets live: on Linux pages
// left out of core dumps (read through /proc/self/mem), on Windows locked
// pages (walked with VirtualQuery, read with ReadProcessMemory).

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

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
    bool readable = false, writable = false;
    bool secretPages = false;  // Linux: left out of core dumps (Windows asks per page)
    std::string name;
};

#ifdef _WIN32
inline std::vector<Region> regions() {
    std::vector<Region> out;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    auto at = reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress);
    const auto last = reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION m{};
    while (at < last && VirtualQuery(reinterpret_cast<void*>(at), &m, sizeof m) == sizeof m) {
        Region r;
        r.start = reinterpret_cast<std::uintptr_t>(m.BaseAddress);
        r.end = r.start + m.RegionSize;
        const DWORD access = m.Protect & 0xFF;
        r.readable = m.State == MEM_COMMIT && (m.Protect & PAGE_GUARD) == 0 &&
                     access != PAGE_NOACCESS && access != 0;
        r.writable = access == PAGE_READWRITE || access == PAGE_WRITECOPY ||
                     access == PAGE_EXECUTE_READWRITE || access == PAGE_EXECUTE_WRITECOPY;
        out.push_back(r);
        if (r.end <= at) break;
        at = r.end;
    }
    return out;
}

// Whether the page at a is locked into memory (VirtualLock), as secrets are.
inline bool lockedPage(std::uintptr_t a) {
    PSAPI_WORKING_SET_EX_INFORMATION w{};
    w.VirtualAddress = reinterpret_cast<void*>(a);
    if (!QueryWorkingSetEx(GetCurrentProcess(), &w, sizeof w)) return false;
    return w.VirtualAttributes.Valid && w.VirtualAttributes.Locked;
}
#else
inline std::vector<Region> regions() {
    std::vector<Region> out;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!out.empty()) out.back().secretPages = line.find(" dd") != std::string::npos;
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
#endif

// Finds every copy of the needles in readable memory, outside [skip, skip+n).
class Scanner {
  public:
    explicit Scanner(const std::string& password) {
        size_ = 1 << 20;
#ifdef _WIN32
        buf_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, size_ + 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
        buf_ = static_cast<std::uint8_t*>(mmap(nullptr, size_ + 4096, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        fd_ = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
#endif
        // The needles live in the scanner's own pages, which it skips.
        needles_.emplace_back(buf_ + size_, password.size());
        std::memcpy(buf_ + size_, password.data(), password.size());
        std::uint8_t* wide = buf_ + size_ + 256;
        for (std::size_t i = 0; i < password.size(); ++i) {
            wide[2 * i] = static_cast<std::uint8_t>(password[i]);
            wide[2 * i + 1] = 0;
        }
        needles_.emplace_back(wide, password.size() * 2);
    }
    ~Scanner() {
#ifdef _WIN32
        VirtualFree(buf_, 0, MEM_RELEASE);
#else
        ::close(fd_);
        munmap(buf_, size_ + 4096);
#endif
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    struct Hit {
        std::uintptr_t at;
        bool inSecretPages;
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
                const long n = read(at, want);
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
#ifdef _WIN32
                        const bool secret = lockedPage(a);
#else
                        const bool secret = r.secretPages;
#endif
                        hits.push_back(Hit{a, secret, r.writable});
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
            if (h.writable && !h.inSecretPages)
                std::memset(reinterpret_cast<void*>(h.at), 0, length);
        }
    }

  private:
    // Bytes read from the process's own memory at address at into buf_.
    long read(std::uintptr_t at, std::size_t want) {
#ifdef _WIN32
        SIZE_T n = 0;
        if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(at), buf_, want,
                               &n))
            return n > 0 ? static_cast<long>(n) : -1;
        return static_cast<long>(n);
#else
        return static_cast<long>(::pread(fd_, buf_, want, static_cast<off_t>(at)));
#endif
    }

    std::uint8_t* buf_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> needles_;
    int fd_ = -1;
};

}  // namespace tarnwick::smb::testing
