#pragma once

#include <QString>

namespace kovra {

// A name as the program shows it: every character that a label or a cell would turn into a line
// break, draw as nothing or let reorder the text around it is spelt out as <U+XXXX> (a tab as
// <U+0009>), so that a name can neither fake lines of its own nor hide a character.
QString VisibleText(const QString& text);

} // namespace kovra
