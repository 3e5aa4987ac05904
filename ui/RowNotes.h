#pragma once

// The tooltip of a grid row: its full names, what the catalogue says of its size, and the
// verdict with its reasons. Widget-free.

#include "run/VerdictRules.h"

#include <QString>

namespace velmora {

// The first lines of every row's tooltip: its full names, spelt out as the grid shows them.
QString NamesToolTip(const QString& database, const QString& table);

QString VerdictToolTip(const QString& database, const QString& table,
                       const kovra::CatalogueFacts& facts, const kovra::Verdict& verdict);

// "1,5 MB", "320 KB", "12 bytes".
QString SizeText(std::int64_t bytes);

} // namespace velmora
