#pragma once

#include <QString>

namespace velmora::Terminal {

// Messages go to standard error, data to standard output, both in UTF-8.
void Message(const QString& line);
void Data(const QByteArray& bytes);
bool ErrorIsTerminal();
bool InputIsTerminal();
bool OutputIsTerminal();
// The terminal's width in columns, 80 when it does not say.
int Columns();
// A message's line breaks as the terminal takes them: a CR LF or a lone CR becomes an LF.
QString Lines(const QString& text);

} // namespace velmora::Terminal
