#pragma once

// A run's report file read back: the rows RunReport writes, checked field by field, so that an
// undo acts only on a file that is one of ours.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

struct ReportRow {
    // The line of the file where the row starts (the header is line 1); a quoted field may span
    // lines.
    int line = 0;
    QString database;
    QString table;
    QString sourceEngine;
    QString targetEngine;
    bool marked = false;
    QString forecast;
    QString reasons;
    QString result;
    int code = 0;
    QString message;
    std::optional<qint64> milliseconds;
};

// What makes a file not one of our reports, and where.
struct ReportFormatError {
    int line = 0;
    QString why;
    // "línea N: why".
    QString Text() const;
};

// The largest file taken: far beyond a report of a server's every table.
inline constexpr qint64 kLargestReport = 64 * 1024 * 1024;

// The rows of a report document (UTF-8, with or without its byte-order mark; CRLF or LF line
// ends; RFC 4180 quoting). Raises ReportFormatError at the first line that a report of ours
// would not hold: another header, a field too many or too few, a quote out of place, a value
// that is none of the column's.
std::vector<ReportRow> ReadReport(const QByteArray& document);

} // namespace velmora
