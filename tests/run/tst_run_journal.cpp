// What the run hands its journal, against stand-ins for the server: each table's definition kept
// before its statement goes out (read ahead over the question session or over the row's own),
// read under a known sql_mode, and each row as it ends.
#include "QuietObserver.h"
#include "Standins.h"
#include "base/Error.h"
#include "run/ConversionRun.h"
#include "run/RunClock.h"
#include "run/RunJournal.h"
#include "run/RunObserver.h"
#include "run/RunPlan.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>

using testing_support::FakeBasesDD;
using testing_support::FakeConnection;
using velmora::TableResult;

namespace {

// One timeline for the server and the journal: "ALTER t", "kept t", "unread t", "due t",
// "row t <result>".
class RecordingJournal final : public velmora::RunJournal {
public:
    explicit RecordingJournal(QStringList& log) : log_(log) {}
    void DefinitionRead(std::int32_t, const QString&, const QString& table,
                        const QString& text) override {
        log_ << QStringLiteral("kept ") + table;
        texts[table] = text;
    }
    void DefinitionUnread(std::int32_t, const QString&, const QString& table,
                          const QString&) override {
        log_ << QStringLiteral("unread ") + table;
    }
    void DefinitionDue(std::int32_t index) override {
        log_ << QStringLiteral("due t%1").arg(index + 1);
    }
    void RowEnded(std::int32_t, const velmora::TableOutcome& table) override {
        log_ << QStringLiteral("row %1 %2").arg(table.table, velmora::ResultWord(table.result));
    }
    std::map<QString, QString> texts;

private:
    QStringList& log_;
};

// The table a statement names last, in backticks.
QString tableOf(const QString& statement) {
    static const QRegularExpression last(QStringLiteral("`([^`]*)`(?: ENGINE=\\w+)?$"));
    return last.match(statement).captured(1);
}

} // namespace

class TstRunJournal : public QObject {
    Q_OBJECT
private slots:
    void definitionBeforeEachStatement_data();
    void definitionBeforeEachStatement();
};

void TstRunJournal::definitionBeforeEachStatement_data() {
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("sessions");
    QTest::addColumn<bool>("drivable");
    QTest::addColumn<QString>("failing"); // the table whose definition question fails
    QTest::addColumn<int>("code");        // with this error
    // With more than one engines' question, the question session reads the definitions ahead:
    // all but the first few go over a session that sends no statement.
    QTest::addColumn<bool>("ahead");
    // A server without SET STATEMENT: the session's mode is set around each question instead.
    QTest::addColumn<bool>("setStatement");
    QTest::newRow("one session, over the row's") << 3 << 1 << false << "" << 0 << false << true;
    QTest::newRow("one session, driven") << 3 << 1 << true << "" << 0 << false << true;
    QTest::newRow("read ahead, one session") << 70 << 1 << true << "" << 0 << true << true;
    QTest::newRow("read ahead, three sessions") << 70 << 3 << true << "" << 0 << true << true;
    QTest::newRow("a table the server no longer has")
        << 3 << 1 << true << "t2" << 1146 << false << true;
    QTest::newRow("read ahead, one refused") << 70 << 1 << true << "t40" << 1142 << true << true;
    QTest::newRow("session lost while reading") << 3 << 1 << false << "t2" << 2013 << false << true;
    QTest::newRow("without SET STATEMENT") << 3 << 1 << true << "" << 0 << false << false;
    QTest::newRow("without SET STATEMENT, many") << 70 << 2 << true << "" << 0 << false << false;
    QTest::newRow("session lost, driven") << 3 << 1 << true << "t2" << 2013 << false << true;
}

void TstRunJournal::definitionBeforeEachStatement() {
    QFETCH(int, tables);
    QFETCH(int, sessions);
    QFETCH(bool, drivable);
    QFETCH(QString, failing);
    QFETCH(int, code);
    QFETCH(bool, ahead);
    QFETCH(bool, setStatement);
    // Each session's sql_mode, as the run leaves it: its own ("") or the definitions' ('').
    std::map<unsigned long, QString> modes;
    QStringList log;
    int definitionQuestions = 0;
    unsigned long sessionCount = 0;
    std::set<unsigned long> statementSessions;
    std::vector<unsigned long> definitionSessions;
    auto bases = std::make_shared<FakeBasesDD>();
    bases->onNewConnection = [&](FakeConnection& connection) {
        connection.drivable = drivable;
        const unsigned long session = connection.sessionId = ++sessionCount;
        connection.onExecute = [&, session](const FakeConnection&, const QString& statement) {
            if (statement.startsWith(QStringLiteral("ALTER TABLE "))) {
                // The statement goes under the session's own mode.
                log << QStringLiteral("ALTER ") + tableOf(statement) + modes[session];
                statementSessions.insert(session);
            } else if (statement.startsWith(QStringLiteral("SET @velmora_sql_mode = "
                                                           "@@SESSION.sql_mode, SESSION sql_mode "
                                                           "= ''"))) {
                modes[session] = QStringLiteral(" under ''");
            } else if (statement == QStringLiteral("SET SESSION sql_mode = @velmora_sql_mode")) {
                modes[session].clear();
            }
        };
        connection.onQuery = [&, session](const QString& query) -> kovra::RecordsetRef {
            if (!query.contains(QStringLiteral("SHOW CREATE TABLE")))
                return std::make_shared<testing_support::FakeRecordset>(
                    std::vector<std::vector<QVariant>>{});
            ++definitionQuestions;
            definitionSessions.push_back(session);
            // Read under the default mode whatever the session's, for this statement alone.
            const QString expected = QStringLiteral(
                "SET STATEMENT sql_mode = '', sql_quote_show_create = 1 FOR SHOW CREATE TABLE ");
            if (setStatement ? !query.startsWith(expected)
                             : !query.startsWith(QStringLiteral("SHOW CREATE TABLE")) ||
                                   modes[session].isEmpty())
                throw testing_support::DatabaseError(QStringLiteral("sin modo: ") + query, 1064);
            const QString table = tableOf(query);
            // A lost session fails every question after it too; a refusal only this one.
            if (table == failing)
                throw testing_support::DatabaseError(QStringLiteral("no"), code);
            return std::make_shared<testing_support::FakeRecordset>(
                std::vector<std::vector<QVariant>>{
                    {table, QStringLiteral("CREATE TABLE `%1` (`id` int)").arg(table)}});
        };
    };
    velmora::RunPlan plan;
    for (int i = 1; i <= tables; ++i)
        plan.Add(QStringLiteral("A"), QStringLiteral("t%1").arg(i));
    RecordingJournal journal(log);
    testing_support::QuietObserver observer;
    velmora::ConversionRun run(*bases, sessions, plan, observer, [] { return false; });
    run.SetJournal(journal);
    const velmora::RunOutcome outcome = run.Run();

    for (int i = 1; i <= tables; ++i) {
        const QString table = QStringLiteral("t%1").arg(i);
        const qsizetype altered = log.indexOf(QStringLiteral("ALTER ") + table);
        const qsizetype kept = log.indexOf(QStringLiteral("kept ") + table);
        const qsizetype unread = log.indexOf(QStringLiteral("unread ") + table);
        const TableResult result = outcome.tables[static_cast<std::size_t>(i - 1)].result;
        if (table == failing && code == 2013) {
            // Nothing is known of the session that went: the row is refused, no statement sent.
            QCOMPARE(result, TableResult::Refused);
            QCOMPARE(altered, -1);
        } else {
            QCOMPARE(result, TableResult::Converted);
            // Kept (or said why not) once, and on the disk before the statement went out.
            QVERIFY2(altered >= 0, qPrintable(table));
            const qsizetype told = table == failing ? unread : kept;
            QVERIFY2(told >= 0 && told < altered, qPrintable(log.join(QLatin1Char(','))));
            QVERIFY(log.mid(told, altered - told).contains(QStringLiteral("due ") + table));
            QCOMPARE(log.count(QStringLiteral("kept ") + table) +
                         log.count(QStringLiteral("unread ") + table),
                     1);
            if (table != failing)
                QCOMPARE(journal.texts[table],
                         QStringLiteral("CREATE TABLE `%1` (`id` int)").arg(table));
        }
        // Each row once, after its statement ended.
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^row %1 ").arg(table))).size(), 1);
        QVERIFY(log.indexOf(QRegularExpression(QStringLiteral("row %1 .*").arg(table))) > altered);
    }
    const auto aside =
        std::count_if(definitionSessions.cbegin(), definitionSessions.cend(),
                      [&](unsigned long each) { return statementSessions.count(each) == 0; });
    if (ahead)
        QVERIFY2(aside >= tables - 8, qPrintable(QString::number(aside)));
    else if (code != 2013) // a lost session's replacement asks again, then goes too
        // Only the one question that finds SET STATEMENT missing may have gone aside.
        QVERIFY2(aside <= (setStatement ? 0 : 1), qPrintable(QString::number(aside)));
}

QTEST_MAIN(TstRunJournal)
#include "tst_run_journal.moc"
