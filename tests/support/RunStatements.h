#pragma once

// The statements a conversion run sends, as the server must receive them, spelt out apart from
// the code that makes them.

#include "TestServer.h"

#include <QString>

namespace testing_support {

// The engine change for a table, named in full: a run's sessions have no default database.
inline QString alter(const QString& database, const QString& table,
                     const QString& engine = QStringLiteral("INNODB")) {
    return QStringLiteral("ALTER TABLE %1.%2 ENGINE=%3")
        .arg(quoteIdentifier(database), quoteIdentifier(table), engine);
}

// Whether the statement is the run's for a table of that name, in whichever database.
inline bool altersTable(const QString& statement, const QString& table) {
    return statement.startsWith(QStringLiteral("ALTER TABLE ")) &&
           statement.contains(QStringLiteral("`.") + quoteIdentifier(table) +
                              QStringLiteral(" ENGINE="));
}

} // namespace testing_support
