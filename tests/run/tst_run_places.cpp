// Where a run with several sessions sends each row, through the window, against stand-ins whose
// statements end at once: one session is enough then, every statement names its table in full,
// and a failed request refuses its database's rows only.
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
    QTest::addColumn<QStringList>("rows");   // "db.table", every one marked
    QTest::addColumn<int>("failingRequest"); // the request that fails, from 1; 0 for none
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("attempts"); // "database|table" as each statement names them

    QTest::newRow("one session serves every database")
        << 2 << QStringList{"A.t1", "B.t2", "A.t3"} << 0 << 1
        << QStringList{"A|t1", "B|t2", "A|t3"};
    QTest::newRow("no session is opened that nothing waits for")
        << 3 << QStringList{"A.t1", "B.t2", "C.t3", "A.t4", "B.t5"} << 0 << 1
        << QStringList{"A|t1", "B|t2", "C|t3", "A|t4", "B|t5"};
    QTest::newRow("a failed first request refuses its database only")
        << 2 << QStringList{"A.t1", "A.t2", "B.t3", "A.t4"} << 1 << 2
        << QStringList{"B|t3", "A|t4"};
}

void TstRunPlaces::placeOfEachRow() {
    QFETCH(int, sessions);
    QFETCH(QStringList, rows);
    QFETCH(int, failingRequest);
    QFETCH(int, requests);
    QFETCH(QStringList, attempts);

    QStringList sent;
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onAbrirBdD = [&](const QString& database) {
        QVERIFY(database.isEmpty());
        if (bases->requests.size() == failingRequest)
            throw testing_support::DatabaseError(QStringLiteral("Too many connections"), 1040);
    };
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.onExecute = [&](const FakeConnection&, const QString& statement) {
            sent << statement.section(QLatin1Char('`'), 1, 1) + QLatin1Char('|') +
                        statement.section(QLatin1Char('`'), 3, 3);
        };
    };
    RunWindow window(bases, nullptr, sessions);
    QList<GridRow> grid;
    for (const QString& row : rows)
        grid << GridRow{row.section(QLatin1Char('.'), 0, 0), row.section(QLatin1Char('.'), 1)};
    window.fill(grid);
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(bases->requests.size(), requests);
    QCOMPARE(sent, attempts);
    QCOMPARE(window.ui.beeps, int(rows.size() - attempts.size()));
}

QTEST_MAIN(TstRunPlaces)
#include "tst_run_places.moc"
