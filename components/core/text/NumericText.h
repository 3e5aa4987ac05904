#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kovra {

// Basic's Val: blanks skipped, then an optional sign, digits and one decimal point, up to the
// first other character; 0 when there is no number.
double Val(const QString& value);

// A text of ASCII decimal digits alone (leading zeros allowed; no sign, point or blank) as its
// value; nullopt when it is empty or holds anything else. A value above limit reads as limit + 1,
// however many digits it has, so that no length wraps it round to a small one (limit below
// UINT_MAX).
std::optional<unsigned> DecimalDigits(QStringView text, unsigned limit);

} // namespace kovra
