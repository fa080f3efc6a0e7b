#include "markup/leading_number.h"

#include <QLocale>
#include <limits>
#include <string>

namespace tarnwick::markup {

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The text's characters with blanks, tabs and line feeds left out: they may
// stand anywhere, even inside the digits ("1 2 3" is 123).
class Cursor {
  public:
    explicit Cursor(const QString& text)
        : p_(reinterpret_cast<const char16_t*>(text.constData())), end_(p_ + text.size()) {
        skip();
    }
    [[nodiscard]] char16_t peek() const { return p_ < end_ ? *p_ : u'\0'; }
    void next() {
        ++p_;
        skip();
    }

  private:
    void skip() {
        while (p_ < end_ && (*p_ == u' ' || *p_ == u'\t' || *p_ == u'\n')) ++p_;
    }
    const char16_t* p_;
    const char16_t* end_;
};

double radixInteger(Cursor& c, int radix) {
    double v = 0;
    for (int d; (d = hexDigit(c.peek())) >= 0 && d < radix; c.next()) v = v * radix + d;
    return v;
}

}  // namespace

double LeadingNumber(const QString& text) {
    Cursor c(text);
    if (c.peek() == u'&') {
        c.next();
        const char16_t kind = c.peek();
        c.next();
        if (kind == u'H' || kind == u'h') return radixInteger(c, 16);
        if (kind == u'O' || kind == u'o') return radixInteger(c, 8);
        return 0;
    }

    // Gather the number without blanks, then convert it in one rounding.
    QVarLengthArray<char16_t, 64> number;
    if (c.peek() == u'+' || c.peek() == u'-') {
        if (c.peek() == u'-') number.append(u'-');
        c.next();
    }
    bool digits = false;
    for (; isDigit(c.peek()); c.next(), digits = true) number.append(c.peek());
    if (c.peek() == u'.') {
        if (!digits) number.append(u'0');  // ".5" as "0.5"
        number.append(u'.');
        for (c.next(); isDigit(c.peek()); c.next(), digits = true) number.append(c.peek());
    }
    if (!digits) return 0;

    if (c.peek() == u'e' || c.peek() == u'E') {
        // A bare "e" (no digits after it and its sign) ends the number.
        const qsizetype mantissa = number.size();
        number.append(u'e');
        c.next();
        if (c.peek() == u'+' || c.peek() == u'-') {
            number.append(c.peek());
            c.next();
        }
        bool exponent = false;
        for (; isDigit(c.peek()); c.next(), exponent = true) number.append(c.peek());
        if (!exponent) number.resize(mantissa);
    }

    // Qt's C locale reads the form exactly and gives inf on overflow and 0 on
    // underflow; strtod would follow the process locale's decimal point.
    static const QLocale kC = QLocale::c();
    return kC.toDouble(QStringView(number.constData(), number.size()));
}

float ToSingle(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace tarnwick::markup
