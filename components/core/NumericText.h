#pragma once

#include <QString>

namespace kovra {

// Basic's Val: blanks skipped, then an optional sign, digits and one decimal point, up to the
// first other character; 0 when there is no number.
double Val(const QString& value);

} // namespace kovra
