#pragma once
// Keeps a process's memory, and the passwords in it, out of core dumps and
// away from other processes of the same user: no dumps, no ptrace attach.
// Called first thing in main by each program.

namespace tarnwick::drivequery {

void guardProcess();

}  // namespace tarnwick::drivequery
