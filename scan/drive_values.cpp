#include "scan/drive_values.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::scan {

namespace {

// Decimal digits of a non-negative whole number held in a long double.
QString wholeDigits(long double v) {
    if (v < 18446744073709551616.0L) {
        return QString::number(static_cast<unsigned long long>(v));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0Lf", v);
    return QString::fromLatin1(buf);
}

}  // namespace

drivequery::Result<QString> FormatPercentFree(double freeBytes, double totalBytes,
                                              const QString& decimalPoint) {
    if (totalBytes == 0.0) return drivequery::makeError(drivequery::kDivisionByZero);
    const double percent = (freeBytes / totalBytes) * 100.0;
    if (!std::isfinite(percent)) return drivequery::makeError(drivequery::kDivisionByZero);

    // Tenths, rounded half away from zero on the value's 15 significant
    // digits, so that a percentage such as 7.45 rounds as the user reads it
    // and not as its nearest double (7.4499...) would.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(percent));  // d.dddddddddddddde+XX
    const std::string digits15 = std::string(1, buf[0]) + std::string(buf + 2, 14);
    const int exponent = std::atoi(buf + 17);
    const int kept = exponent + 2;  // digits down to the tenths
    if (kept > 18) {
        std::snprintf(buf, sizeof buf, "%.1f", percent);
        return QString::fromLatin1(buf).replace(QLatin1Char('.'), decimalPoint);
    }
    unsigned long long tenths = 0;
    for (int i = 0; i < kept; ++i) tenths = tenths * 10 + (i < 15 ? digits15[i] - '0' : 0);
    if (kept >= 0 && kept < 15 && digits15[static_cast<std::size_t>(kept)] >= '5') ++tenths;
    const unsigned long long whole = tenths / 10;
    const int decimal = static_cast<int>(tenths % 10);

    QString digits = QString::number(whole);
    if (digits.size() < 2) digits.prepend(QString(2 - digits.size(), QLatin1Char('0')));
    QString text = digits + decimalPoint + QString::number(decimal);
    if (percent < 0 && tenths > 0) text.prepend(QLatin1Char('-'));
    return text;
}

QString FormatMegabytes(long double bytes) {
    // Division by a power of two is exact, so floor() sees the true quotient.
    const long double mb = std::floor(bytes / 1024.0L / 1024.0L);
    if (!std::isfinite(mb)) return QStringLiteral("0MB");
    QString digits = mb < 0 ? QStringLiteral("-") + wholeDigits(-mb) : wholeDigits(mb);
    return digits + QStringLiteral("MB");
}

}  // namespace tarnwick::scan
