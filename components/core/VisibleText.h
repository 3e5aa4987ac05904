#pragma once

#include <QString>

namespace kovra {

// A name as the program shows it: every character that a label or a cell would turn into a line
// break, draw as nothing or let reorder the text around it becomes a visible symbol of its own
// (control characters below 32 and DEL as their Unicode pictures, a tab as ␉, the others as
// <U+XXXX>), so that a name can neither fake lines of its own nor look like another name.
QString VisibleText(const QString& text);

} // namespace kovra
