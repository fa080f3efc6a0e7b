#include "platform/drivequery/percent.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::drivequery {

std::optional<PercentTenths> roundPercent(double freeBytes, double totalBytes) {
    if (totalBytes == 0.0) return std::nullopt;
    PercentTenths out;
    out.percent = (freeBytes / totalBytes) * 100.0;
    if (!std::isfinite(out.percent)) return std::nullopt;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(out.percent));  // d.dddddddddddddde+XX
    const std::string digits15 = std::string(1, buf[0]) + std::string(buf + 2, 14);
    const int kept = std::atoi(buf + 17) + 2;  // digits down to the tenths
    if (kept > 18) {
        out.fits = false;
        return out;
    }
    for (int i = 0; i < kept; ++i) out.tenths = out.tenths * 10 + (i < 15 ? digits15[i] - '0' : 0);
    if (kept >= 0 && kept < 15 && digits15[static_cast<std::size_t>(kept)] >= '5') ++out.tenths;
    out.negative = out.percent < 0 && out.tenths > 0;
    return out;
}

}  // namespace tarnwick::drivequery
