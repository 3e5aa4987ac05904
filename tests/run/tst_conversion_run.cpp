// The conversion run's rules without a window: which sessions are asked for, which statement goes
// over which, what a refusal, a lost session, a failed request and a stop leave, and what the
// observer is told, against stand-ins for the server.
#include "RunStatements.h"
#include "Standins.h"
#include "base/Error.h"
#include "run/ConversionRun.h"
#include "run/RunClock.h"
#include "run/RunObserver.h"
#include "run/RunPlan.h"
#include "run/RunReport.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <set>

using testing_support::alter;
using testing_support::FakeBasesDD;
using testing_support::FakeConnection;
using velmora::ConversionRun;
using velmora::RunOutcome;
using velmora::RunPlan;
using velmora::TableResult;

namespace {

// Still unless the test moves it.
class TestClock final : public velmora::RunClock {
public:
    std::int64_t NowMs() const override { return now; }
    std::int64_t now = 0;
};

// Writes down what the run tells, one line an event; the wait's turns are counted, not written.
class RecordingObserver final : public velmora::RunObserver {
public:
    const velmora::RunClock& Clock() const override { return clock; }
    void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& bytes) override {
        events << QStringLiteral("start %1 marked, %2 sizes").arg(marked).arg(bytes.size());
    }
    void RowStarted(const QString& database, const QString& table, std::int32_t place) override {
        events << QStringLiteral("row %1.%2 place %3").arg(database, table).arg(place);
        if (onRow)
            onRow(database + QLatin1Char('.') + table);
    }
    void RowShown() override { ++rowsShown; }
    void RunningChanged(std::int32_t count, const QString&, std::int32_t) override {
        maxRunning = std::max(maxRunning, count);
    }
    void StatementFollowed(std::int64_t, const velmora::StatementProgress&) override {}
    void Follow(const kovra::Connection&) override {}
    void Unfollow() override {}
    void Refused(const kovra::ComError& error) override {
        events << QStringLiteral("refused %1").arg(error.NativeCode());
    }
    void RowEnded(std::int32_t place, velmora::TableResult result) override {
        const bool converted =
            result == TableResult::Converted || result == TableResult::ConvertedWithWarnings;
        if (result == TableResult::AlreadyConverted) {
            events << QStringLiteral("ended place %1 already").arg(place);
            return;
        }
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
    // Each look at the sessions finds every statement in flight ended: with msPerTurn set, a
    // server on which the sessions work side by side.
    void Watch(std::vector<WatchedSocket>&) override { clock.now += msPerTurn; }

    QStringList events;
    int rowsShown = 0;
    int turns = 0;
    std::int32_t maxRunning = 0;
    std::function<void(const QString&)> onRow;
    // The sessions whose statements are in flight, by the server's numbers.
    std::set<unsigned long> inFlight;
    std::size_t maxInFlight = 0;
    int sent = 0;
    TestClock clock;
    std::int64_t msPerTurn = 0;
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

// count marked entries t1, t2 … of the database.
QStringList tablesOf(const QString& database, int count) {
    QStringList entries;
    for (int i = 1; i <= count; ++i)
        entries << QStringLiteral("%1.t%2").arg(database).arg(i);
    return entries;
}

QStringList resultsOf(const RunOutcome& outcome) {
    QStringList words;
    for (const velmora::TableOutcome& table : outcome.tables)
        words << velmora::ResultWord(table.result);
    return words;
}

// Stand-ins whose statements fail as the test says: "t1=2013" refuses the statement of t1 with
// that code; "#2=1226" refuses the second session request.
struct Server {
    explicit Server(const QStringList& failures, bool drivable = false) {
        for (const QString& failure : failures) {
            const QStringList parts = failure.split(QLatin1Char('='));
            (parts[0].startsWith(QLatin1Char('t')) ? statementFailures : requestFailures)
                .insert(parts[0], parts[1].toInt());
        }
        bases->onAbrirBdD = [this](const QString& database) {
            if (!database.isEmpty())
                defaultDatabases << database;
            const QString nth = QStringLiteral("#%1").arg(bases->requests.size());
            if (requestFailures.contains(nth))
                throw testing_support::DatabaseError(QStringLiteral("sin acceso"),
                                                     requestFailures.value(nth));
        };
        bases->onNewConnection = [this, drivable](FakeConnection& connection) {
            connection.drivable = drivable;
            connection.sessionId = ++sessions;
            connection.onExecute = [this](const FakeConnection& self, const QString& statement) {
                attempts << statement;
                sessionOf.push_back(self.sessionId);
                if (onStatement)
                    onStatement();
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
    QStringList attempts;                 // every statement, in the order the server had them
    std::vector<unsigned long> sessionOf; // the session each went over
    QStringList defaultDatabases;         // of any session opened with one
    unsigned long sessions = 0;
    int engineQuestions = 0;
    std::function<void()> onStatement;
};

// The server's catalogue for the run's question of engines: table name → engine, for the tables
// that the run reaches; a name it does not hold is not listed. "lost" instead fails the question
// as a lost session would.
void answerEngines(Server& server, const QMap<QString, QString>& engines, bool lost = false) {
    const auto previous = server.bases->onNewConnection;
    server.bases->onNewConnection = [previous, engines, lost, &server](FakeConnection& connection) {
        previous(connection);
        connection.onQuery = [engines, lost, &server](const QString& query) {
            ++server.engineQuestions;
            if (lost)
                throw testing_support::DatabaseError(QStringLiteral("perdida"), 2013);
            static const QRegularExpression part(
                QStringLiteral("SELECT (\\d+), engine .*? table_name = X'([0-9a-f]*)'"));
            std::vector<std::vector<QVariant>> rows;
            for (auto match = part.globalMatch(query); match.hasNext();) {
                const QRegularExpressionMatch each = match.next();
                const QString table =
                    QString::fromUtf8(QByteArray::fromHex(each.captured(2).toLatin1()));
                if (engines.contains(table))
                    rows.push_back({each.captured(1).toInt(), engines.value(table)});
            }
            return std::make_shared<testing_support::FakeRecordset>(std::move(rows));
        };
    };
}

} // namespace

class TstConversionRun : public QObject {
    Q_OBJECT
private slots:
    void oneSession_data();
    void oneSession();
    void severalSessions_data();
    void severalSessions();
    void observerIsToldInOrder();
    void alreadyInTheTargetEngine_data();
    void alreadyInTheTargetEngine();
    void stopAfterTheCurrentTables_data();
    void stopAfterTheCurrentTables();
    void warningsMakeAnOutcome();
    void reportRowsFollowThePlan();
};

// What every run must leave, whatever its sessions: each statement told and ended, no more in
// flight than sessions, one end, the waits given back, and no session with a default database
// (a statement reaches exactly the table it names).
void checkRunInvariants(const Server& server, const RecordingObserver& observer,
                        const RunOutcome& outcome, int sessions) {
    QVERIFY(server.defaultDatabases.isEmpty());
    QCOMPARE(observer.events.count(QStringLiteral("end")), 1);
    QVERIFY(observer.maxRunning <= sessions);
    QCOMPARE(observer.sent, server.attempts.size());
    QVERIFY(observer.inFlight.empty());
    QVERIFY(observer.maxInFlight <= static_cast<std::size_t>(sessions));
    QVERIFY(!outcome.stopped);
    QVERIFY(server.bases->currentWait() == nullptr);
}

void TstConversionRun::oneSession_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("results");

    const QString converted = QStringLiteral("cambiada");
    const QString refused = QStringLiteral("rechazada");
    QTest::newRow("one login for every database: A, B, A")
        << QStringList{"A.t1", "B.t2", "A.t3"} << QStringList{} << 1
        << QStringList{alter("A", "t1"), alter("B", "t2"), alter("A", "t3")}
        << QStringList{converted, converted, converted};
    QTest::newRow("an unmarked entry asks for nothing")
        << QStringList{"A.t1", "B.t2=No", "A.t3"} << QStringList{} << 1
        << QStringList{alter("A", "t1"), alter("A", "t3")}
        << QStringList{converted, "no marcada", converted};
    QTest::newRow("a refusal goes on to the next table")
        << QStringList{"A.t1", "A.t2"} << QStringList{"t1=1217"} << 1
        << QStringList{alter("A", "t1"), alter("A", "t2")} << QStringList{refused, converted};
    QTest::newRow("a lost session is replaced for the next table")
        << QStringList{"A.t1", "A.t2", "A.t3"} << QStringList{"t1=2013"} << 2
        << QStringList{alter("A", "t1"), alter("A", "t2"), alter("A", "t3")}
        << QStringList{refused, converted, converted};
    QTest::newRow("a killed session (1927) is replaced too")
        << QStringList{"A.t1", "B.t2"} << QStringList{"t1=1927"} << 2
        << QStringList{alter("A", "t1"), alter("B", "t2")} << QStringList{refused, converted};
    // The replacement is asked for once: when it fails too, the database's other tables are
    // refused without a statement or another request; the next database asks anew.
    QTest::newRow("a lost session whose replacement fails refuses the rest of its database")
        << QStringList{"A.t1", "A.t2", "A.t3", "B.t4"} << QStringList{"t1=2013", "#2=1045"} << 3
        << QStringList{alter("A", "t1"), alter("B", "t4")}
        << QStringList{refused, refused, refused, converted};
    QTest::newRow("a failed first request refuses its database only")
        << QStringList{"A.t1", "A.t2", "B.t3"} << QStringList{"#1=1045"} << 2
        << QStringList{alter("B", "t3")} << QStringList{refused, refused, converted};
    QTest::newRow("hostile names are quoted, each part")
        << QStringList{"a`b.x`;DROP", "c.`"} << QStringList{} << 1
        << QStringList{QStringLiteral("ALTER TABLE `a``b`.`x``;DROP` ENGINE=INNODB"),
                       QStringLiteral("ALTER TABLE `c`.```` ENGINE=INNODB")}
        << QStringList{converted, converted};
}

void TstConversionRun::oneSession() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, failures);
    QFETCH(int, requests);
    QFETCH(QStringList, attempts);
    QFETCH(QStringList, results);

    Server server(failures);
    RunPlan plan = planOf(entries);
    RecordingObserver observer;
    ConversionRun run(*server.bases, 1, plan, observer, [] { return false; });
    const RunOutcome outcome = run.Run();

    QCOMPARE(server.bases->requests.size(), requests);
    QCOMPARE(server.attempts, attempts);
    QCOMPARE(resultsOf(outcome), results);
    QCOMPARE(observer.events.filter(QStringLiteral("refused")).size(),
             results.count(QStringLiteral("rechazada")));
    checkRunInvariants(server, observer, outcome, 1);
}

void TstConversionRun::severalSessions_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QStringList>("failures");
    // The server: msPerTurn moves the clock at each look at the sessions (they work side by
    // side), msPerStatement at each statement (they wait on one another).
    QTest::addColumn<int>("msPerTurn");
    QTest::addColumn<int>("msPerStatement");
    QTest::addColumn<int>("maxInFlight");
    // Sessions in use by the last ten statements.
    QTest::addColumn<int>("sessionsAtEnd");
    QTest::addColumn<QStringList>("refused");

    const QStringList none;
    QTest::newRow("two sessions share one database's tables")
        << tablesOf("A", 40) << 2 << none << 10 << 0 << 2 << 2 << none;
    QTest::newRow("four sessions across databases")
        << tablesOf("A", 30) + tablesOf("B", 30) + tablesOf("C", 30) << 4 << none << 10 << 0 << 4
        << 4 << none;
    QTest::newRow("sessions that do not raise the rate are not kept")
        << tablesOf("A", 60) << 4 << none << 0 << 10 << 2 << 1 << none;
    QTest::newRow("a lost session is replaced, the others go on")
        << tablesOf("A", 40) << 2 << QStringList{"t30=2006"} << 10 << 0 << 2 << 2
        << QStringList{"t30"};
    // MAX_USER_CONNECTIONS reached: everything converts over the session the account allows.
    QTest::newRow("a further session refused: one converts everything")
        << tablesOf("A", 40) << 3 << QStringList{"#2=1226"} << 10 << 0 << 1 << 1 << none;
}

void TstConversionRun::severalSessions() {
    QFETCH(QStringList, entries);
    QFETCH(int, sessions);
    QFETCH(QStringList, failures);
    QFETCH(int, msPerTurn);
    QFETCH(int, msPerStatement);
    QFETCH(int, maxInFlight);
    QFETCH(int, sessionsAtEnd);
    QFETCH(QStringList, refused);

    Server server(failures, true);
    RunPlan plan = planOf(entries);
    RecordingObserver observer;
    observer.msPerTurn = msPerTurn;
    server.onStatement = [&] { observer.clock.now += msPerStatement; };
    const RunOutcome outcome =
        ConversionRun(*server.bases, sessions, plan, observer, [] { return false; }).Run();

    // Each table's statement exactly once, naming it; refused the ones the server refused.
    QStringList expected;
    for (const QString& entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('.'));
        expected << alter(parts[0], parts[1]);
    }
    QStringList sent = server.attempts;
    sent.sort();
    expected.sort();
    QCOMPARE(sent, expected);
    QStringList refusedTables;
    for (const velmora::TableOutcome& table : outcome.tables) {
        if (table.result == TableResult::Refused)
            refusedTables << table.table;
        else
            QCOMPARE(table.result, TableResult::Converted);
    }
    QCOMPARE(refusedTables, refused);
    QCOMPARE(observer.maxInFlight, static_cast<std::size_t>(maxInFlight));
    const std::set<unsigned long> last(server.sessionOf.end() - 10, server.sessionOf.end());
    QCOMPARE(static_cast<int>(last.size()), sessionsAtEnd);
    // Outcomes in the plan's order, whatever order the statements ended in.
    for (std::size_t i = 0; i < outcome.tables.size(); ++i)
        QCOMPARE(outcome.tables[i].table, plan.Table(static_cast<std::int32_t>(i)));
    checkRunInvariants(server, observer, outcome, sessions);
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

void TstConversionRun::alreadyInTheTargetEngine_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QStringList>("engines"); // "table=engine" as the server has them
    QTest::addColumn<bool>("questionLost");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("informative");

    const QString converted = QStringLiteral("cambiada");
    const QString already = QStringLiteral("ya convertida");
    QTest::newRow("a second run sends nothing to what is done")
        << QStringList{"A.t1", "A.t2", "B.t3"} << 1
        << QStringList{"t1=MyISAM", "t2=InnoDB", "t3=InnoDB"} << false
        << QStringList{converted, already, already} << 1
        << QStringLiteral("Se cambió 1 tabla.\n2 tablas ya estaban en InnoDB.");
    QTest::newRow("engine names in any case")
        << QStringList{"A.t1"} << 1 << QStringList{"t1=innodb"} << false << QStringList{already}
        << 1 << QStringLiteral("Se cambiaron 0 tablas.\n1 tabla ya estaba en InnoDB.");
    // Gone meanwhile: the statement meets it as before, and the server says so.
    QTest::newRow("a table the server no longer lists is sent its statement")
        << QStringList{"A.t1", "A.t2"} << 1 << QStringList{"t2=MyISAM"} << false
        << QStringList{converted, converted} << 1 << QStringLiteral("Se cambiaron 2 tablas.");
    QTest::newRow("a question that loses its session: a new one, the statements as before")
        << QStringList{"A.t1", "A.t2"} << 1 << QStringList{} << true
        << QStringList{converted, converted} << 2 << QStringLiteral("Se cambiaron 2 tablas.");
    QTest::newRow("several sessions")
        << tablesOf("A", 40) << 4 << QStringList{"t3=InnoDB", "t17=InnoDB", "t40=InnoDB"} << false
        << QStringList{} << -1
        << QStringLiteral("Se cambiaron 37 tablas.\n3 tablas "
                          "ya estaban en InnoDB.");
    // The later questions go out ahead, while the statements go on; B's t1 is InnoDB too.
    QTest::newRow("several sessions, many questions")
        << tablesOf("A", 150) + tablesOf("B", 50) << 4
        << QStringList{"t1=InnoDB", "t64=InnoDB", "t65=InnoDB", "t129=InnoDB", "t150=InnoDB"}
        << false << QStringList{} << -1
        << QStringLiteral("Se cambiaron 194 tablas.\n6 tablas ya estaban en InnoDB.");
}

// Before its statement, each table's engine is asked of the server: one already in the target
// engine is sent nothing, is neither changed nor refused, and is counted apart.
void TstConversionRun::alreadyInTheTargetEngine() {
    QFETCH(QStringList, entries);
    QFETCH(int, sessions);
    QFETCH(QStringList, engines);
    QFETCH(bool, questionLost);
    QFETCH(QStringList, results);
    QFETCH(int, requests);
    QFETCH(QString, informative);

    Server server({}, sessions > 1);
    QMap<QString, QString> catalogue;
    for (const QString& engine : engines)
        catalogue.insert(engine.section(QLatin1Char('='), 0, 0),
                         engine.section(QLatin1Char('='), 1));
    answerEngines(server, catalogue, questionLost);
    RunPlan plan = planOf(entries);
    RecordingObserver observer;
    observer.msPerTurn = 10;
    const RunOutcome outcome =
        ConversionRun(*server.bases, sessions, plan, observer, [] { return false; }).Run();

    QStringList expected;
    for (std::int32_t i = 0; i < plan.Size(); ++i) {
        const bool done =
            catalogue.value(plan.Table(i)).compare(QStringLiteral("InnoDB"), Qt::CaseInsensitive) ==
            0;
        if (!done)
            expected << alter(plan.Database(i), plan.Table(i));
        QCOMPARE(outcome.tables[static_cast<std::size_t>(i)].result,
                 done ? TableResult::AlreadyConverted : TableResult::Converted);
    }
    QStringList sent = server.attempts;
    sent.sort();
    expected.sort();
    QCOMPARE(sent, expected);
    if (!results.isEmpty())
        QCOMPARE(resultsOf(outcome), results);
    if (requests >= 0)
        QCOMPARE(server.bases->requests.size(), requests);
    // One question for many tables, not one each.
    QVERIFY(server.engineQuestions <= (plan.Size() + 63) / 64 + requests + sessions);
    QCOMPARE(velmora::SummaryOf(outcome).informative, informative);
    QCOMPARE(observer.events.filter(QStringLiteral("already")).size(),
             outcome.Count(TableResult::AlreadyConverted));
    // The report's motor_origen is what the server had.
    const std::vector<QStringList> rows = velmora::ReportRows(outcome, plan);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (catalogue.contains(plan.Table(static_cast<std::int32_t>(i))))
            QCOMPARE(rows[i].at(2), catalogue.value(plan.Table(static_cast<std::int32_t>(i))));
    checkRunInvariants(server, observer, outcome, sessions);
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
    QCOMPARE(server.attempts, QStringList{alter("A", "t1")});
    QCOMPARE(outcome.tables[4].table, QStringLiteral("t5"));
}

void TstConversionRun::warningsMakeAnOutcome() {
    Server server({});
    server.bases->onNewConnection = [](FakeConnection& connection) {
        connection.onExecute = [&connection](const FakeConnection&, const QString& statement) {
            connection.warnings.clear();
            if (statement == alter(QStringLiteral("A"), QStringLiteral("t1")))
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
    QCOMPARE(server.attempts.first(), alter("A", "t1", "MYISAM"));

    const std::vector<QStringList> rows = velmora::ReportRows(outcome, plan);
    QCOMPARE(rows.size(), std::size_t{3});
    QCOMPARE(rows[0].mid(0, 8),
             (QStringList{"A", "t1", "InnoDB", "MyISAM", "sí", "cambiará", "", "cambiada"}));
    QCOMPARE(rows[1].mid(4, 6), (QStringList{"sí", "rechazará", "clave foránea", "rechazada",
                                             "1217", "Error 1217: no"}));
    QCOMPARE(rows[2].mid(4, 4), (QStringList{"no", "cambiará", "", "no marcada"}));
    QVERIFY(rows[2].at(10).isEmpty());

    // The time in whole milliseconds: no decimal separator for a spreadsheet to misread.
    const std::pair<double, const char*> times[] = {
        {24.065, "24065"}, {0.0004, "0"}, {1.9996, "2000"}, {0.004, "4"}};
    for (const auto& [seconds, shown] : times) {
        RunOutcome timed = outcome;
        timed.tables[0].seconds = seconds;
        QCOMPARE(velmora::ReportRows(timed, plan)[0].at(10), QString::fromLatin1(shown));
    }
    QCOMPARE(velmora::ReportHeader().at(10), QStringLiteral("milisegundos"));
}

QTEST_MAIN(TstConversionRun)
#include "tst_conversion_run.moc"
