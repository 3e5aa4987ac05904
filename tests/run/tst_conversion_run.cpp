// The conversion run's rules without a window: which sessions are asked for, which statement goes
// over which, what a refusal, a lost session, a failed request and a stop leave, and what the
// observer is told, against stand-ins for the server.
#include "Standins.h"
#include "base/Error.h"
#include "run/ConversionRun.h"
#include "run/RunClock.h"
#include "run/RunObserver.h"
#include "run/RunPlan.h"
#include "run/RunReport.h"

#include <QTest>

#include <algorithm>
#include <set>

using testing_support::FakeBasesDD;
using testing_support::FakeConnection;
using velmora::ConversionRun;
using velmora::RunOutcome;
using velmora::RunPlan;
using velmora::TableResult;

namespace {

class StillClock final : public velmora::RunClock {
public:
    std::int64_t NowMs() const override { return 0; }
};

// Writes down what the run tells, one line an event; the wait's turns are counted, not written.
class RecordingObserver final : public velmora::RunObserver {
public:
    const velmora::RunClock& Clock() const override { return clock_; }
    void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& bytes) override {
        events << QStringLiteral("start %1 marked, %2 sizes").arg(marked).arg(bytes.size());
    }
    void RowStarted(const QString& database, const QString& table, std::int32_t place) override {
        events << QStringLiteral("row %1.%2 place %3").arg(database, table).arg(place);
        if (onRow)
            onRow(database + QLatin1Char('.') + table);
    }
    void RowShown() override { ++rowsShown; }
    void RunningChanged(std::int32_t count, const QString&) override {
        maxRunning = std::max(maxRunning, count);
    }
    void StatementFollowed(std::int64_t, const std::optional<kovra::ServerProgress>&) override {}
    void Follow(const kovra::Connection&) override {}
    void Unfollow() override {}
    void Refused(const kovra::ComError& error) override {
        events << QStringLiteral("refused %1").arg(error.NativeCode());
    }
    void RowEnded(std::int32_t place, bool converted) override {
        events
            << QStringLiteral("ended place %1 %2").arg(place).arg(converted ? "converted" : "not");
    }
    void StatementSent(unsigned long sessionId) override {
        ++sent;
        inFlight.insert(sessionId);
        maxInFlight = std::max(maxInFlight, inFlight.size());
    }
    void StatementEnded(unsigned long sessionId) override { inFlight.erase(sessionId); }
    void RunEnded() override { events << QStringLiteral("end"); }
    void Pending() override { ++turns; }
    void Progress(const kovra::ServerProgress&) override {}

    QStringList events;
    int rowsShown = 0;
    int turns = 0;
    std::int32_t maxRunning = 0;
    std::function<void(const QString&)> onRow;
    // The sessions whose statements are in flight, by the server's numbers.
    std::set<unsigned long> inFlight;
    std::size_t maxInFlight = 0;
    int sent = 0;

private:
    StillClock clock_;
};

// "db.table" is a marked entry, "db.table=No" an unmarked one.
RunPlan planOf(const QStringList& entries) {
    RunPlan plan;
    for (const QString& entry : entries) {
        const qsizetype dot = entry.indexOf(QLatin1Char('.'));
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        plan.Add(entry.left(dot), entry.mid(dot + 1, equals < 0 ? -1 : equals - dot - 1));
        if (equals >= 0)
            plan.SetMarked(plan.Size() - 1, false);
    }
    return plan;
}

QString alter(const QString& table) {
    return QStringLiteral("ALTER TABLE `%1` ENGINE=INNODB").arg(table);
}

QStringList resultsOf(const RunOutcome& outcome) {
    QStringList words;
    for (const velmora::TableOutcome& table : outcome.tables)
        words << velmora::ResultWord(table.result);
    return words;
}

// Stand-ins whose statements fail as the test says: "t1=2013" refuses the statement of t1 with
// that code; "B=1045" refuses every request for a session of database B, "B#2=1045" its second.
struct Server {
    explicit Server(const QStringList& failures, bool drivable = false) {
        for (const QString& failure : failures) {
            const QStringList parts = failure.split(QLatin1Char('='));
            (parts[0].startsWith(QLatin1Char('t')) ? statementFailures : requestFailures)
                .insert(parts[0], parts[1].toInt());
        }
        bases->onAbrirBdD = [this](const QString& database) {
            const QString nth =
                database + QStringLiteral("#%1").arg(bases->requests.count(database));
            for (const QString& failing : {database, nth})
                if (requestFailures.contains(failing))
                    throw testing_support::DatabaseError(QStringLiteral("sin acceso"),
                                                         requestFailures.value(failing));
        };
        bases->onNewConnection = [this, drivable](FakeConnection& connection) {
            connection.drivable = drivable;
            connection.sessionId = ++sessions;
            connection.onExecute = [this](const FakeConnection& self, const QString& statement) {
                attempts << self.database + QLatin1Char('|') + statement;
                for (auto failure = statementFailures.cbegin(); failure != statementFailures.cend();
                     ++failure)
                    if (statement.contains(QLatin1Char('`') + failure.key() + QLatin1Char('`')))
                        throw testing_support::DatabaseError(QStringLiteral("no"), failure.value());
            };
        };
    }

    std::shared_ptr<FakeBasesDD> bases = std::make_shared<FakeBasesDD>();
    QMap<QString, int> statementFailures;
    QMap<QString, int> requestFailures;
    QStringList attempts; // "database|statement" over the connection it went over
    unsigned long sessions = 0;
};

} // namespace

class TstConversionRun : public QObject {
    Q_OBJECT
private slots:
    void sessionsAndStatements_data();
    void sessionsAndStatements();
    void observerIsToldInOrder();
    void stopAfterTheCurrentTables_data();
    void stopAfterTheCurrentTables();
    void warningsMakeAnOutcome();
    void reportRowsFollowThePlan();
};

void TstConversionRun::sessionsAndStatements_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<bool>("drivable"); // statements that several sessions may have in flight
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("results");

    const QString converted = QStringLiteral("cambiada");
    const QString refused = QStringLiteral("rechazada");
    QTest::newRow("one session a database change: A, B, A")
        << QStringList{"A.t1", "B.t2", "A.t3"} << 1 << false << QStringList{}
        << QStringList{"A", "B", "A"}
        << QStringList{"A|" + alter("t1"), "B|" + alter("t2"), "A|" + alter("t3")}
        << QStringList{converted, converted, converted};
    QTest::newRow("an unmarked entry asks for nothing")
        << QStringList{"A.t1", "B.t2=No", "A.t3"} << 1 << false << QStringList{} << QStringList{"A"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t3")}
        << QStringList{converted, "no marcada", converted};
    QTest::newRow("a refusal goes on to the next table")
        << QStringList{"A.t1", "A.t2"} << 1 << false << QStringList{"t1=1217"} << QStringList{"A"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t2")} << QStringList{refused, converted};
    QTest::newRow("a lost session is replaced for the next table")
        << QStringList{"A.t1", "A.t2", "A.t3"} << 1 << false << QStringList{"t1=2013"}
        << QStringList{"A", "A"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t2"), "A|" + alter("t3")}
        << QStringList{refused, converted, converted};
    QTest::newRow("a lost session whose replacement fails refuses the rest of its database")
        << QStringList{"A.t1", "A.t2", "A.t3", "B.t4"} << 1 << false
        << QStringList{"t1=2013", "A#2=1045"} << QStringList{"A", "A", "B"}
        << QStringList{"A|" + alter("t1"), "B|" + alter("t4")}
        << QStringList{refused, refused, refused, converted};
    QTest::newRow("a killed session (1927) is replaced too")
        << QStringList{"A.t1", "A.t2"} << 1 << false << QStringList{"t1=1927"}
        << QStringList{"A", "A"} << QStringList{"A|" + alter("t1"), "A|" + alter("t2")}
        << QStringList{refused, converted};
    // The replacement is asked for once: when it fails too, the database's other tables are
    // refused without a statement, and no other database's session carries them.
    QTest::newRow("a failed request refuses its database only")
        << QStringList{"A.t1", "B.t2", "B.t3", "C.t4"} << 1 << false << QStringList{"B=1045"}
        << QStringList{"A", "B", "C"} << QStringList{"A|" + alter("t1"), "C|" + alter("t4")}
        << QStringList{converted, refused, refused, converted};
    QTest::newRow("two sessions share one database's tables")
        << QStringList{"A.t1", "A.t2", "A.t3", "A.t4"} << 2 << true << QStringList{}
        << QStringList{"A", "A"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t2"), "A|" + alter("t3"),
                       "A|" + alter("t4")}
        << QStringList{converted, converted, converted, converted};
    QTest::newRow("two sessions, each statement over its database's")
        << QStringList{"A.t1", "B.t2", "A.t3", "B.t4"} << 2 << true << QStringList{}
        << QStringList{"A", "B"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t3"), "B|" + alter("t2"),
                       "B|" + alter("t4")}
        << QStringList{converted, converted, converted, converted};
    // The other session of the database is idle by then, and takes the next table.
    QTest::newRow("two sessions, a lost one not needed again")
        << QStringList{"A.t1", "A.t2", "A.t3"} << 2 << true << QStringList{"t1=2006"}
        << QStringList{"A", "A"}
        << QStringList{"A|" + alter("t1"), "A|" + alter("t2"), "A|" + alter("t3")}
        << QStringList{refused, converted, converted};
}

void TstConversionRun::sessionsAndStatements() {
    QFETCH(QStringList, entries);
    QFETCH(int, sessions);
    QFETCH(bool, drivable);
    QFETCH(QStringList, failures);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, attempts);
    QFETCH(QStringList, results);

    Server server(failures, drivable);
    RunPlan plan = planOf(entries);
    RecordingObserver observer;
    ConversionRun run(*server.bases, sessions, plan, observer, [] { return false; });
    const RunOutcome outcome = run.Run();

    QCOMPARE(server.bases->requests, requests);
    // Several sessions finish in their own order; each statement's session is what matters.
    QStringList sent = server.attempts;
    if (sessions > 1)
        sent.sort();
    QCOMPARE(sent, attempts);
    QCOMPARE(resultsOf(outcome), results);
    QCOMPARE(observer.events.count(QStringLiteral("end")), 1);
    QCOMPARE(observer.events.filter(QStringLiteral("refused")).size(),
             results.count(QStringLiteral("rechazada")));
    QVERIFY(observer.maxRunning <= sessions);
    // Every statement sent is told with its session's number and ends, a lost session's too: a
    // driver that cancels what is in flight knows each one.
    QCOMPARE(observer.sent, server.attempts.size());
    QVERIFY(observer.inFlight.empty());
    QVERIFY(observer.maxInFlight <= static_cast<std::size_t>(sessions));
    QVERIFY(!outcome.stopped);
    // Every connection was given back: the run's waits went with the run.
    QVERIFY(server.bases->currentWait() == nullptr);
}

void TstConversionRun::observerIsToldInOrder() {
    Server server({QStringLiteral("t2=1217")});
    RunPlan plan = planOf({"A.t1", "A.t2", "B.t3=No"});
    RecordingObserver observer;
    ConversionRun(*server.bases, 1, plan, observer, [] { return false; }).Run();

    QCOMPARE(observer.events,
             (QStringList{"start 2 marked, 0 sizes", "row A.t1 place 1", "ended place 1 converted",
                          "row A.t2 place 2", "refused 1217", "ended place 2 not",
                          "row B.t3 place 0", "end"}));
    QCOMPARE(observer.rowsShown, 3);
}

void TstConversionRun::stopAfterTheCurrentTables_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("leftUnprocessed");

    // Asked for while the second table's row is shown: the first table's statement, in flight
    // with two sessions, finishes; no other is sent.
    const QStringList results{"cambiada", "sin procesar", "sin procesar", "no marcada",
                              "sin procesar"};
    QTest::newRow("one session") << 1 << results << 3;
    QTest::newRow("two sessions") << 2 << results << 3;
}

void TstConversionRun::stopAfterTheCurrentTables() {
    QFETCH(int, sessions);
    QFETCH(QStringList, results);
    QFETCH(int, leftUnprocessed);

    Server server({}, sessions > 1);
    RunPlan plan = planOf({"A.t1", "A.t2", "A.t3", "A.t4=No", "B.t5"});
    RecordingObserver observer;
    bool stop = false;
    observer.onRow = [&](const QString& name) { stop = stop || name == QStringLiteral("A.t2"); };
    const RunOutcome outcome =
        ConversionRun(*server.bases, sessions, plan, observer, [&] { return stop; }).Run();

    QCOMPARE(resultsOf(outcome), results);
    QVERIFY(outcome.stopped);
    QCOMPARE(outcome.leftUnprocessed, leftUnprocessed);
    QCOMPARE(server.attempts, QStringList{"A|" + alter("t1")});
    QCOMPARE(outcome.tables[4].table, QStringLiteral("t5"));
}

void TstConversionRun::warningsMakeAnOutcome() {
    Server server({});
    server.bases->onNewConnection = [](FakeConnection& connection) {
        connection.onExecute = [&connection](const FakeConnection&, const QString& statement) {
            connection.warnings.clear();
            if (statement == alter(QStringLiteral("t1")))
                connection.warnings = {
                    {QStringLiteral("Note"), 1071, QStringLiteral("Specified key was too long")}};
        };
    };
    RunPlan plan = planOf({"A.t1", "A.t2"});
    RecordingObserver observer;
    const RunOutcome outcome =
        ConversionRun(*server.bases, 1, plan, observer, [] { return false; }).Run();

    QCOMPARE(resultsOf(outcome), (QStringList{"cambiada con avisos", "cambiada"}));
    QCOMPARE(outcome.tables[0].messages.size(), std::size_t{1});
    QCOMPARE(outcome.tables[0].messages[0].code, 1071);
    QVERIFY(outcome.tables[0].seconds.has_value());
    // A change with warnings is a change: no refusal is told.
    QVERIFY(observer.events.filter(QStringLiteral("refused")).isEmpty());
    QVERIFY(observer.events.contains(QStringLiteral("ended place 1 converted")));
}

// One row for each entry in the plan's order, its verdict from the plan where there is one.
void TstConversionRun::reportRowsFollowThePlan() {
    Server server({QStringLiteral("t2=1217")});
    RunPlan plan = planOf({"A.t1", "A.t2", "A.t3=No"});
    plan.SetTarget(kovra::TargetEngine::MyIsam);
    kovra::Verdict refusal{kovra::Forecast::Refuses, 1217, {QStringLiteral("clave foránea")}};
    for (std::int32_t i = 0; i < plan.Size(); ++i)
        plan.Decide(i, {}, i == 1 ? refusal : kovra::Verdict{});
    plan.SetVerdictsKnown();
    RecordingObserver observer;
    const RunOutcome outcome =
        ConversionRun(*server.bases, 1, plan, observer, [] { return false; }).Run();
    QCOMPARE(server.attempts.first(), QStringLiteral("A|ALTER TABLE `t1` ENGINE=MYISAM"));

    const std::vector<QStringList> rows = velmora::ReportRows(outcome, plan);
    QCOMPARE(rows.size(), std::size_t{3});
    QCOMPARE(rows[0].mid(0, 8),
             (QStringList{"A", "t1", "InnoDB", "MyISAM", "sí", "cambiará", "", "cambiada"}));
    QCOMPARE(rows[1].mid(4, 6), (QStringList{"sí", "rechazará", "clave foránea", "rechazada",
                                             "1217", "Error 1217: no"}));
    QCOMPARE(rows[2].mid(4, 4), (QStringList{"no", "cambiará", "", "no marcada"}));
    QVERIFY(rows[2].at(10).isEmpty());
}

QTEST_MAIN(TstConversionRun)
#include "tst_conversion_run.moc"
