#include "scan/drive_values.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/drivequery/percent.h"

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
    const auto rounded = drivequery::roundPercent(freeBytes, totalBytes);
    if (!rounded) return drivequery::makeError(drivequery::kDivisionByZero);
    if (!rounded->fits) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", rounded->percent);
        return QString::fromLatin1(buf).replace(QLatin1Char('.'), decimalPoint);
    }
    const unsigned long long tenths = rounded->tenths;
    const unsigned long long whole = tenths / 10;
    const int decimal = static_cast<int>(tenths % 10);

    QString digits = QString::number(whole);
    if (digits.size() < 2) digits.prepend(QString(2 - digits.size(), QLatin1Char('0')));
    QString text = digits + decimalPoint + QString::number(decimal);
    if (rounded->negative) text.prepend(QLatin1Char('-'));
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
