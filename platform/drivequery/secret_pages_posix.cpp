#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/drivequery/secret.h"
#include "platform/drivequery/secret_pages.h"

namespace tarnwick::drivequery {

void wipeMemory(void* p, std::size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void* secretPages(std::size_t& size) {
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const std::size_t want = ((size + page - 1) / page) * page;
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    (void)madvise(p, want, MADV_DONTDUMP);
    (void)mlock(p, want);  // may be refused (RLIMIT_MEMLOCK): the rest still holds
    size = want;
    return p;
}

void releaseSecretPages(void* p, std::size_t size) {
    (void)munlock(p, size);
    (void)munmap(p, size);
}

}  // namespace tarnwick::drivequery
