#pragma once
// The one table that turns every failure of a probe into the error report the
// windows show (number and description).

#include "platform/drivequery/error_report.h"
#include "platform/smb/failure.h"

namespace tarnwick::smb {

[[nodiscard]] drivequery::ErrorReport toReport(const Failure& failure);

}  // namespace tarnwick::smb
