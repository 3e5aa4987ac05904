#pragma once

// The report as a workbook that spreadsheets open as it is: names as text cells (never a
// formula, whatever they begin with), numbers as numbers (no decimal separator to misread), and
// a first sheet that says which run it covers.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace velmora {

// What the first sheet tells of the run.
struct RunFacts {
    QString server;
    unsigned port = 0;
    QString account;
    QString direction; // "de MyISAM a InnoDB"
    int sessions = 1;
    QDateTime start;
    QDateTime end;
    QString version;
    // Each count with its words ("Tablas cambiadas", 12), in the sheet's order.
    std::vector<std::pair<QString, int>> counts;
};

// Writes the workbook as a new file at path, 0600: the sheet "Resumen" with the facts, then the
// sheet "Tablas" with the header (frozen, with a filter) and the rows; the fields of the columns
// in numberColumns that hold an integer are numbers, every other field is text. Raises FileAccess
// when the name is taken or the file cannot be written whole (nothing is left then).
void WriteWorkbook(const QString& path, const RunFacts& facts, const QStringList& header,
                   const std::vector<QStringList>& rows, const std::vector<int>& numberColumns);

} // namespace velmora
