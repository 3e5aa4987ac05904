#pragma once

#include <QString>

namespace kovra {

// A text as a filter compares it: spelt out as the grid shows it (a tab is its symbol, so a name
// pasted with its tab and one typed from the grid both match), without accents, case-folded.
QString FoldedText(const QString& text);

} // namespace kovra
