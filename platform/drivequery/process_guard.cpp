#include "platform/drivequery/process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tarnwick::drivequery {

void guardProcess() {
    const rlimit none{0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tarnwick::drivequery
