#pragma once
// The pages a Secret lives in, from the system: locked where it allows it,
// left out of core dumps. One implementation per platform.

#include <cstddef>

namespace tarnwick::drivequery {

// At least size bytes in whole pages, zeroed; size becomes the amount mapped.
// nullptr when the system gives none.
[[nodiscard]] void* secretPages(std::size_t& size);

// Unlocks and returns pages from secretPages(); the caller has wiped them.
void releaseSecretPages(void* p, std::size_t size);

}  // namespace tarnwick::drivequery
