#include <windows.h>

#include "platform/drivequery/process_guard.h"

namespace tarnwick::drivequery {

void guardProcess() {
    // No crash dialog or error-reporting dump of a memory that holds passwords,
    // and no DLL taken from the current folder.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    (void)SetDllDirectoryW(L"");
}

}  // namespace tarnwick::drivequery
