#pragma once

// What a data row of the window's grid holds, for the listing that writes it, the marks that
// change it and the run that reads it. Private to the window.

#include <QString>

#include <cstdint>

namespace velmora::GridRows {

// The grid's columns; row 0 is the header.
enum Column : std::int32_t {
    kNumberColumn = 0,   // the running number
    kDatabaseColumn = 1, // the database (schema) name
    kTableColumn = 2,    // the table name
    kMarkColumn = 3,     // the conversion mark
    kRowsColumn = 4,     // the catalogue's estimate of its rows
    kSizeColumn = 5,     // the catalogue's size, data and indexes
    kForecastColumn = 6, // the verdict in words, then what the last run did
    kColumnCount = 7,
};

// Only this text, compared exactly, marks a row for conversion; the marks write it or kUnmarked.
inline const QString kMarked = QStringLiteral("Sí");
inline const QString kUnmarked = QStringLiteral("No");

} // namespace velmora::GridRows
