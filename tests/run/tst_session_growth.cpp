// How many sessions a run keeps, against rates the test makes up: tables end at the given rate for
// each count of sessions in turn, by a clock that the test moves.
#include "run/SessionGrowth.h"

#include <QList>
#include <QTest>

#include <cmath>

using velmora::SessionGrowth;

namespace {

// Feeds each count its rate (tables a second, each table of bytesPerTable) until the growth asks
// for another count or settles; the count wanted at the end.
int grow(SessionGrowth& growth, const QList<double>& rates, std::int64_t bytesPerTable = -1,
         const QList<std::int64_t>& bytesPerCount = {}) {
    double now = 0;
    for (int at = 0; at < rates.size() && !growth.Settled(); ++at) {
        const int count = at + 1;
        if (growth.Wanted() != count)
            break;
        growth.AtWork(count, std::llround(now));
        const std::int64_t bytes = bytesPerCount.isEmpty() ? bytesPerTable : bytesPerCount[at];
        for (int table = 0; table < 10000 && growth.Wanted() == count && !growth.Settled();
             ++table) {
            now += 1000.0 / rates[at];
            growth.Ended(bytes, std::llround(now));
        }
        // The session asked for comes: the next window opens.
    }
    return growth.Wanted();
}

} // namespace

class TstSessionGrowth : public QObject {
    Q_OBJECT
private slots:
    void followsTheRate_data();
    void followsTheRate();
    void refusedSessionHoldsTheCount();
    void longTablesTakeASessionEach();
    void nothingMeasuredBesideALongTable();
    void aChangeOfCountStartsTheWindowAgain();
};

void TstSessionGrowth::followsTheRate_data() {
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<QList<double>>("rates"); // tables a second with 1, 2, … sessions
    QTest::addColumn<QList<qint64>>("bytes"); // of each table, per count; empty: unknown
    QTest::addColumn<int>("wanted");

    const QList<qint64> unknown;
    QTest::newRow("rates that rise reach the ceiling")
        << 4 << QList<double>{100, 150, 200, 260} << unknown << 4;
    QTest::newRow("a rate that falls gives the second session up")
        << 8 << QList<double>{100, 90} << unknown << 1;
    QTest::newRow("a rise, then a fall, keeps the count that raised it")
        << 8 << QList<double>{100, 160, 150} << unknown << 2;
    QTest::newRow("a wobble within the margin is no rise")
        << 8 << QList<double>{100, 101} << unknown << 1;
    QTest::newRow("a rise just past the margin is") << 2 << QList<double>{100, 103} << unknown << 2;
    QTest::newRow("rising and falling by turns stops at the first fall")
        << 8 << QList<double>{100, 130, 120, 200} << unknown << 2;
    QTest::newRow("one session is all a ceiling of one allows")
        << 1 << QList<double>{100} << unknown << 1;
    // Fewer, larger tables end: as many tables a second, but more bytes.
    QTest::newRow("bytes a second that rise count as a rise")
        << 4 << QList<double>{100, 100} << QList<qint64>{1000, 2000} << 3;
    QTest::newRow("neither tables nor bytes rise")
        << 4 << QList<double>{100, 100} << QList<qint64>{1000, 1000} << 1;
}

void TstSessionGrowth::followsTheRate() {
    QFETCH(int, ceiling);
    QFETCH(QList<double>, rates);
    QFETCH(QList<qint64>, bytes);
    QFETCH(int, wanted);

    SessionGrowth growth(ceiling);
    QList<std::int64_t> perCount(bytes.cbegin(), bytes.cend());
    QCOMPARE(grow(growth, rates, -1, perCount), wanted);
    QVERIFY(growth.Settled() || wanted == static_cast<int>(rates.size()) + 1);
}

// MAX_USER_CONNECTIONS or the server's limit: no further session is asked for after a refusal.
void TstSessionGrowth::refusedSessionHoldsTheCount() {
    SessionGrowth growth(4);
    QCOMPARE(grow(growth, {100}), 2);
    growth.Refused(1);
    QCOMPARE(growth.Wanted(), 1);
    QVERIFY(growth.Settled());
    growth.AtWork(1, 5000);
    for (std::int64_t ms = 5010; ms < 6000; ms += 10)
        growth.Ended(-1, ms);
    QCOMPARE(growth.Wanted(), 1);
}

// A long table wants a session of its own beside those of the long tables in progress, within
// the ceiling, measured or not; a short one wants the measured count beside them, so that it
// does not wait behind a long one, and the surplus closes once they end.
void TstSessionGrowth::longTablesTakeASessionEach() {
    SessionGrowth growth(3);
    QCOMPARE(grow(growth, {100, 90}), 1);
    growth.AtWork(1, 9000); // the second closed
    growth.LongTableNext(true);
    QCOMPARE(growth.Wanted(), 1); // the idle session takes it
    growth.LongRunning(1, 9000);
    QCOMPARE(growth.Wanted(), 2);
    growth.LongRunning(2, 9000);
    QCOMPARE(growth.Wanted(), 3);
    growth.LongRunning(3, 9000);
    QCOMPARE(growth.Wanted(), 3);
    // Long tables that end before another long one leave their sessions open for it.
    growth.LongRunning(1, 9000);
    QCOMPARE(growth.Kept(), 3);
    growth.LongRunning(3, 9000);
    growth.LongTableNext(false);
    growth.LongRunning(2, 9000);
    QCOMPARE(growth.Wanted(), 3);
    growth.LongRunning(0, 9000);
    QCOMPARE(growth.Wanted(), 1);
    QCOMPARE(growth.Kept(), 1);
}

// Nothing is measured while a long table is in progress: its end would count as a short one's.
void TstSessionGrowth::nothingMeasuredBesideALongTable() {
    SessionGrowth growth(4);
    growth.AtWork(1, 0);
    growth.LongRunning(1, 0);
    for (std::int64_t ms = 1; ms < 1000; ++ms)
        growth.Ended(-1, ms);
    QCOMPARE(growth.Wanted(), 2); // the long one's and the measured one
    QVERIFY(!growth.Settled());
}

// Tables that ended while another count was at work say nothing of the count measured.
void TstSessionGrowth::aChangeOfCountStartsTheWindowAgain() {
    SessionGrowth growth(4);
    QCOMPARE(grow(growth, {100}), 2);
    growth.AtWork(2, 1000);
    // Nearly a window at a fast rate, then a session lost: those tables are not counted.
    const std::int64_t lostAt = 1000 + SessionGrowth::kWindowMs - 1;
    for (std::int64_t ms = 1001; ms <= lostAt; ++ms)
        growth.Ended(-1, ms);
    growth.AtWork(1, lostAt);
    growth.AtWork(2, 1060);
    QCOMPARE(growth.Wanted(), 2);
    // 2 sessions at 95 tables a second: no rise on 100.
    for (double ms = 1060; growth.Wanted() == 2 && !growth.Settled() && ms < 5000;) {
        ms += 1000.0 / 95;
        growth.Ended(-1, static_cast<std::int64_t>(ms));
    }
    QCOMPARE(growth.Wanted(), 1);
    QVERIFY(growth.Settled());
}

QTEST_APPLESS_MAIN(TstSessionGrowth)
#include "tst_session_growth.moc"
