// Where a run with several sessions sends each row, against stand-ins whose statements end at
// once: a database's idle session takes its next row, a new database takes an empty place or
// else the session idle longest, and no statement ever reaches a session of another database.
#include "RunWindow.h"

#include <QTest>

using namespace run_tests;
using testing_support::FakeBasesDD;
using testing_support::FakeConnection;

class TstRunPlaces : public QObject {
    Q_OBJECT
private slots:
    void placeOfEachRow_data();
    void placeOfEachRow();
};

void TstRunPlaces::placeOfEachRow_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QStringList>("rows");        // "db.table", every one marked
    QTest::addColumn<QString>("refusedDatabase"); // whose connection request fails
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("attempts"); // "database of the connection|table"

    QTest::newRow("a database's session is kept for its next row")
        << 2 << QStringList{"A.t1", "B.t2", "A.t3"} << QString() << QStringList{"A", "B"}
        << QStringList{"A|t1", "B|t2", "A|t3"};
    QTest::newRow("three databases in three places")
        << 3 << QStringList{"A.t1", "B.t2", "C.t3", "A.t4", "B.t5"} << QString()
        << QStringList{"A", "B", "C"} << QStringList{"A|t1", "B|t2", "C|t3", "A|t4", "B|t5"};
    QTest::newRow("the session idle longest gives way")
        << 2 << QStringList{"A.t1", "B.t2", "A.t3", "C.t4", "A.t5", "B.t6"} << QString()
        << QStringList{"A", "B", "C", "B"}
        << QStringList{"A|t1", "B|t2", "A|t3", "C|t4", "A|t5", "B|t6"};
    QTest::newRow("a failed request in an empty place keeps the others")
        << 2 << QStringList{"A.t1", "B.t2", "B.t3", "A.t4"} << QStringLiteral("B")
        << QStringList{"A", "B"} << QStringList{"A|t1", "A|t4"};
    QTest::newRow("a failed request takes the place of the session it replaced")
        << 2 << QStringList{"A.t1", "C.t2", "B.t3", "A.t4", "C.t5"} << QStringLiteral("B")
        << QStringList{"A", "C", "B", "A"} << QStringList{"A|t1", "C|t2", "A|t4", "C|t5"};
}

void TstRunPlaces::placeOfEachRow() {
    QFETCH(int, sessions);
    QFETCH(QStringList, rows);
    QFETCH(QString, refusedDatabase);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, attempts);

    QStringList sent;
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onAbrirBdD = [&](const QString& database) {
        if (database == refusedDatabase)
            throw testing_support::DatabaseError("no such database " + database, 1049);
    };
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection& self, const QString& statement) {
            sent << self.database + QLatin1Char('|') + statement.section(QLatin1Char('`'), 1, 1);
        };
    };
    RunWindow window(bases, nullptr, sessions);
    QList<GridRow> grid;
    for (const QString& row : rows)
        grid << GridRow{row.section(QLatin1Char('.'), 0, 0), row.section(QLatin1Char('.'), 1)};
    window.fill(grid);
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(bases->requests, requests);
    QCOMPARE(sent, attempts);
    QCOMPARE(window.ui.beeps, int(rows.size() - attempts.size()));
}

QTEST_MAIN(TstRunPlaces)
#include "tst_run_places.moc"
