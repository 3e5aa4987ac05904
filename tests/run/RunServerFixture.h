#pragma once

// What the run's tests against the real server share: their small tables, the fixture's
// databases and users dropped by name prefix, and the closing message read back.

#include "Standins.h"
#include "TestServer.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace run_tests {

inline QString qualified(const QString& database, const QString& table) {
    return testing_support::quoteIdentifier(database) + QLatin1Char('.') +
           testing_support::quoteIdentifier(table);
}

// Two rows, enough to see a table converted and its contents kept.
inline void createTable(testing_support::AdminSession& admin, const QString& database,
                        const QString& table, const QString& engine = QStringLiteral("MyISAM")) {
    admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, nombre VARCHAR(20)) ENGINE=%2")
                   .arg(qualified(database, table), engine));
    admin.exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'uno'), (2, 'dos')")
                   .arg(qualified(database, table)));
}

// Every database whose name starts with prefix (a LIKE pattern, its underscores escaped), and
// the users named.
inline void dropFixture(testing_support::AdminSession& admin, const QString& prefixPattern,
                        std::initializer_list<QString> users) {
    const auto databases = admin.query(
        QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE "
                       "'%1%'")
            .arg(prefixPattern));
    for (const QStringList& row : databases)
        admin.exec(QStringLiteral("DROP DATABASE ") +
                   testing_support::quoteIdentifier(row.value(0)));
    for (const QString& user : users)
        admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user));
}

// The refused tables that the closing message names, "database.table" → the server's message.
inline QMap<QString, QString>
summarised(const testing_support::ScriptedUserInterface::Message& message) {
    QMap<QString, QString> named;
    const QStringList lines = message.prompt.split(QStringLiteral("\r\n"));
    for (const QString& line : lines.mid(3)) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0)
            named.insert(line.left(colon), line.mid(colon + 2));
    }
    return named;
}

} // namespace run_tests
