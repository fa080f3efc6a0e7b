#include "markup/leading_number.h"

#include <QLocale>
#include <limits>
#include <string>

namespace tarnwick::markup {

namespace {

bool skipped(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

double radixInteger(const std::u16string& s, std::size_t i, int radix) {
    double v = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0 || d >= radix) break;
        v = v * radix + d;
    }
    return v;
}

}  // namespace

double LeadingNumber(const QString& text) {
    // Blanks may stand anywhere, even inside the digits ("1 2 3" is 123).
    std::u16string s;
    s.reserve(static_cast<std::size_t>(text.size()));
    for (QChar c : text)
        if (!skipped(c)) s.push_back(c.unicode());

    std::size_t i = 0;
    if (s.size() >= 2 && s[0] == u'&') {
        if (s[1] == u'H' || s[1] == u'h') return radixInteger(s, 2, 16);
        if (s[1] == u'O' || s[1] == u'o') return radixInteger(s, 2, 8);
        return 0;
    }

    // Gather the number in plain ASCII, then convert it in one rounding.
    std::string ascii;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        if (s[i] == u'-') ascii.push_back('-');
        ++i;
    }
    bool digits = false;
    for (; i < s.size() && isDigit(s[i]); ++i, digits = true)
        ascii.push_back(static_cast<char>(s[i]));
    if (i < s.size() && s[i] == u'.') {
        ascii.push_back('.');
        for (++i; i < s.size() && isDigit(s[i]); ++i, digits = true)
            ascii.push_back(static_cast<char>(s[i]));
    }
    if (!digits) return 0;
    const std::size_t point = ascii.find('.');
    if (point == 0 || (point == 1 && ascii[0] == '-')) ascii.insert(point, 1, '0');

    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exponent.push_back(static_cast<char>(s[j++]));
        const std::size_t firstDigit = j;
        for (; j < s.size() && isDigit(s[j]); ++j) exponent.push_back(static_cast<char>(s[j]));
        if (j > firstDigit) ascii += exponent;  // a bare "e" ends the number
    }

    // Qt's C locale reads the ASCII form exactly and gives inf on overflow and
    // 0 on underflow; strtod would follow the process locale's decimal point.
    return QLocale::c().toDouble(
        QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size())));
}

float ToSingle(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace tarnwick::markup
