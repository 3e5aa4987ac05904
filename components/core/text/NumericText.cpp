/*
 * Turns typed or stored text into numbers without depending on the locale. Val reads a number at
 * the start and ignores what follows, while DecimalDigits refuses a text that holds anything but
 * digits.
 */
#include "text/NumericText.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace kovra {

double Val(const QString& value) {
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0;
    const qsizetype n = value.size();
    while (i < n && (value.at(i) == QLatin1Char(' ') || value.at(i) == QLatin1Char('\t') ||
                     value.at(i) == QLatin1Char('\r') || value.at(i) == QLatin1Char('\n')))
        ++i;
    bool negative = false;
    // The sign is taken by hand because from_chars accepts no leading plus.
    if (i < n && (value.at(i) == QLatin1Char('+') || value.at(i) == QLatin1Char('-')))
        negative = value.at(i++) == QLatin1Char('-');
    const qsizetype start = i;
    while (i < n && isDigit(value.at(i)))
        ++i;
    if (i < n && value.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(value.at(i)))
            ++i;
    }
    // from_chars, unlike strtod, ignores the locale that the application sets at start-up.
    const QByteArray number = value.mid(start, i - start).toLatin1();
    double result = 0.0;
    const auto [end, error] =
        std::from_chars(number.constData(), number.constData() + number.size(), result);
    // A lone "." or a value out of double's range also ends here as 0. An exponent is not scanned,
    // so "1e5" gives 1.
    if (error != std::errc() || end == number.constData())
        return 0.0;
    return negative ? -result : result;
}

std::optional<unsigned> DecimalDigits(QStringView text, unsigned limit) {
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Capping at each digit keeps the product from overflowing. With limit 65535, "99999" goes
        // 9, 99, 999, 9999, 65536, and further digits leave it at 65536.
        value =
            std::min<std::uint64_t>(value * 10 + (c.unicode() - u'0'), std::uint64_t{limit} + 1);
    }
    return static_cast<unsigned>(value);
}

} // namespace kovra
