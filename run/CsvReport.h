#pragma once

// The report file of a run: CSV as RFC 4180 defines it (commas, CRLF line ends, fields quoted
// where they hold a comma, a quote, a CR, an LF or a tab), in UTF-8 with a byte-order mark, which
// spreadsheets need to read accents.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace kovra {

// One field as RFC 4180 writes it: as it is, or inside quotes with every quote doubled.
QString CsvField(const QString& value);

// One record in UTF-8, its fields as CsvField writes them, ended by CR LF.
QByteArray CsvLine(const QStringList& fields);

// What a document begins with.
inline QByteArray CsvByteOrderMark() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

// The header and the rows, each row as many fields as the header.
QByteArray CsvDocument(const QStringList& header, const std::vector<QStringList>& rows);

// The folder of the reports: $XDG_DATA_HOME/velmora/informes, ~/.local/share when the variable
// is unset or empty.
QString ReportFolder();

// Writes the document as a new file at path, 0600, synced to the disk; raises FileAccess when
// the name is taken or the file cannot be written whole (nothing is left then).
void WriteNewFile(const QString& path, const QByteArray& document);

// Writes the document as informe-AAAAMMDD-HHMMSS.csv (with "-2", "-3" … before the extension
// when the name is taken), created 0600 in folder, which is created 0700 where it is missing.
// A file that exists is never touched. Returns the file's path; raises FileAccess saying why
// nothing was written.
QString WriteReport(const QString& folder, const QDateTime& localTime, const QByteArray& document);

} // namespace kovra
