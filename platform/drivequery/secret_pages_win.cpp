#include <windows.h>

#include "platform/drivequery/secret.h"
#include "platform/drivequery/secret_pages.h"

namespace tarnwick::drivequery {

void wipeMemory(void* p, std::size_t n) {
    if (p != nullptr && n != 0) SecureZeroMemory(p, n);
}

void* secretPages(std::size_t& size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize != 0 ? info.dwPageSize : 4096;
    const std::size_t want = ((size + page - 1) / page) * page;
    void* p = VirtualAlloc(nullptr, want, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == nullptr) return nullptr;
    // Locked pages stay out of the page file; the working-set quota may refuse
    // it, and the rest still holds.
    (void)VirtualLock(p, want);
    size = want;
    return p;
}

void releaseSecretPages(void* p, std::size_t size) {
    (void)VirtualUnlock(p, size);
    (void)VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace tarnwick::drivequery
