#pragma once
// The texts of a drive row's value columns, as pure functions of the byte
// counts the drive query service reports.

#include <QString>

#include "platform/drivequery/drive_query.h"

namespace tarnwick::scan {

// (free / total) x 100 in the pattern "#00.0": at least two integer digits,
// one decimal, written with decimalPoint ("07.5", "45.0", "100.0").
// A total of 0 fails with 11 "Division by zero".
[[nodiscard]] drivequery::Result<QString> FormatPercentFree(double freeBytes, double totalBytes,
                                                            const QString& decimalPoint);

// Whole megabytes, rounded down, followed by "MB" ("1536MB"). Exact for any
// byte count a drive can report, many terabytes included.
[[nodiscard]] QString FormatMegabytes(long double bytes);

}  // namespace tarnwick::scan
