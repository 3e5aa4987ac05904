// The conversion run in its online mode against the real server: the tables that can go online
// do, several at once over several sessions, the others get the plain change, and a stop before a
// table's swap leaves it unprocessed and as it was.
#include "OnlineFixture.h"
#include "QuietObserver.h"
#include "run/ConversionRun.h"
#include "run/OnlinePending.h"
#include "run/RunClock.h"
#include "run/RunObserver.h"
#include "run/RunPlan.h"
#include "run/SessionGrowth.h"
#include "support/MariaBasesDD.h"

#include <QTest>

#include <map>

using namespace online_tests;
using velmora::TableResult;

namespace {

const QString kDatabase = QStringLiteral("velmora_en_linea_run");

class Observer final : public testing_support::QuietObserver {
public:
    // The chunks are sized by the time they take.
    const velmora::RunClock& Clock() const override { return clock_; }
    void RowStarted(const QString&, const QString& table, std::int32_t place) override {
        if (place > 0)
            places[place] = table;
    }
    void Follow(const kovra::Connection& session) override { followed << session.SessionId(); }
    void Refused(const kovra::ComError& error) override { refusals << error.Description(); }
    void RowEnded(std::int32_t place, TableResult result) override {
        ended[places[place]] = result;
    }
    void Pending() override {
        if (onPending)
            onPending();
    }
    void Progress(const kovra::ServerProgress& progress) override {
        if (progress.stageName == QLatin1String(velmora::OnlinePending::kStageName))
            onlineReports << progress.percent;
    }

    std::map<std::int32_t, QString> places;
    std::map<QString, TableResult> ended;
    QStringList refusals;
    QList<double> onlineReports;
    QList<unsigned long> followed;
    std::function<void()> onPending;

private:
    velmora::SteadyRunClock clock_;
};

QString inDb(const QString& table) {
    return quoteIdentifier(kDatabase) + QLatin1Char('.') + quoteIdentifier(table);
}

void makeTables(AdminSession& admin, const QStringList& keyed, const QStringList& keyless) {
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
    admin.exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kDatabase));
    admin.exec(QStringLiteral("USE ") + quoteIdentifier(kDatabase));
    for (const QString& table : keyed) {
        admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, v VARCHAR(20)) "
                                  "ENGINE=MyISAM")
                       .arg(inDb(table)));
        admin.exec(QStringLiteral("INSERT INTO %1 SELECT seq, CONCAT('v', seq) FROM "
                                  "seq_1_to_5000")
                       .arg(inDb(table)));
    }
    for (const QString& table : keyless)
        admin.exec(QStringLiteral("CREATE TABLE %1 (v INT) ENGINE=MyISAM").arg(inDb(table)));
}

// The first table counts as long, so that it has a session of its own beside the others'.
velmora::RunPlan planOf(const QStringList& tables) {
    velmora::RunPlan plan;
    for (const QString& table : tables)
        plan.Add(kDatabase, table);
    plan.SetTarget(kovra::TargetEngine::InnoDb);
    for (std::int32_t index = 0; index < plan.Size(); ++index) {
        kovra::CatalogueFacts facts;
        facts.rows = 5000;
        facts.bytes = index == 0 ? velmora::SessionGrowth::kLongTableBytes : 1000;
        plan.Decide(index, facts, kovra::Verdict{});
    }
    plan.SetVerdictsKnown();
    return plan;
}

} // namespace

class TstOnlineRun : public QObject {
    Q_OBJECT
private slots:
    void onlineBesideHeldOne();
    void stopBeforeTheSwap();
    void sessionLostMidway();
    void cleanupTestCase();
};

// The first table's copy waits for another session's lock until the other two have converted:
// they went over the run's other session meanwhile, one online, one plainly for want of a key.
void TstOnlineRun::onlineBesideHeldOne() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QStringList tables{QStringLiteral("retenida"), QStringLiteral("libre"),
                             QStringLiteral("sin clave")};
    makeTables(admin, {tables.at(0), tables.at(1)}, {tables.at(2)});
    AdminSession holder(params);
    holder.exec(QStringLiteral("LOCK TABLES %1 READ").arg(inDb(tables.at(0))));
    bool held = true;
    qsizetype reportsBeforeRelease = 0;

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    const velmora::RunPlan plan = planOf(tables);
    Observer observer;
    observer.onPending = [&] {
        if (held && observer.ended.size() == 2) {
            // Only the free one can have copied by then: the held one waits for its triggers.
            reportsBeforeRelease = observer.onlineReports.size();
            holder.exec(QStringLiteral("UNLOCK TABLES"));
            held = false;
        }
    };
    velmora::ConversionRun run(*bases, 2, plan, observer, [] { return false; });
    run.SetOnline(true, 25);
    const velmora::RunOutcome outcome = run.Run();

    QVERIFY2(observer.refusals.isEmpty(), qPrintable(observer.refusals.join('\n')));
    QVERIFY(!held);
    for (const QString& table : tables) {
        QCOMPARE(admin.engineOf(kDatabase, table), QStringLiteral("InnoDB"));
        QCOMPARE(observer.ended.at(table), TableResult::Converted);
    }
    // The held one ended last.
    QCOMPARE(observer.ended.size(), std::size_t(3));
    QVERIFY(reportsBeforeRelease > 0);
    QVERIFY(observer.onlineReports.size() > reportsBeforeRelease);
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
    // The process list is not read about an online copy.
    QVERIFY(observer.followed.contains(0ul));
    QCOMPARE(outcome.leftUnprocessed, 0);
}

void TstOnlineRun::stopBeforeTheSwap() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QString table = QStringLiteral("detenida");
    makeTables(admin, {table}, {});
    const QString before =
        admin.query(QStringLiteral("CHECKSUM TABLE %1").arg(inDb(table))).at(0).at(1);
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    const velmora::RunPlan plan = planOf({table});
    Observer observer;
    // Asked once the copy has told some progress, well before its end.
    velmora::ConversionRun run(*bases, 1, plan, observer,
                               [&] { return !observer.onlineReports.isEmpty(); });
    run.SetOnline(true, 25);
    const velmora::RunOutcome outcome = run.Run();

    QVERIFY(outcome.stopped);
    QCOMPARE(outcome.leftUnprocessed, 1);
    QCOMPARE(outcome.tables.at(0).result, TableResult::Unprocessed);
    QCOMPARE(admin.engineOf(kDatabase, table), QStringLiteral("MyISAM"));
    QCOMPARE(admin.query(QStringLiteral("CHECKSUM TABLE %1").arg(inDb(table))).at(0).at(1), before);
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
}

// The copy's session is killed while its trigger waits for another session's lock, the new
// table made: another session removes what was made, and the table is refused as it was.
void TstOnlineRun::sessionLostMidway() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QString table = QStringLiteral("perdida");
    makeTables(admin, {table}, {});
    const QString before =
        admin.query(QStringLiteral("CHECKSUM TABLE %1").arg(inDb(table))).at(0).at(1);
    AdminSession holder(params);
    holder.exec(QStringLiteral("LOCK TABLES %1 READ").arg(inDb(table)));
    bool killed = false;
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    const velmora::RunPlan plan = planOf({table});
    Observer observer;
    observer.onPending = [&] {
        if (killed)
            return;
        const auto waiting = admin.query(
            QStringLiteral("SELECT id FROM information_schema.processlist WHERE info LIKE "
                           "'CREATE TRIGGER%' AND state LIKE 'Waiting for table%'"));
        if (waiting.isEmpty())
            return;
        admin.exec(QStringLiteral("KILL CONNECTION ") + waiting.at(0).at(0));
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        killed = true;
    };
    velmora::ConversionRun run(*bases, 1, plan, observer, [] { return false; });
    run.SetOnline(true, 25);
    const velmora::RunOutcome outcome = run.Run();

    QVERIFY(killed);
    QCOMPARE(outcome.tables.at(0).result, TableResult::Refused);
    QCOMPARE(admin.engineOf(kDatabase, table), QStringLiteral("MyISAM"));
    QCOMPARE(admin.query(QStringLiteral("CHECKSUM TABLE %1").arg(inDb(table))).at(0).at(1), before);
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
}

void TstOnlineRun::cleanupTestCase() {
    const auto params = testing_support::TestServerParams();
    if (!params)
        return;
    AdminSession admin(*params);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
}

QTEST_MAIN(TstOnlineRun)
#include "tst_online_run.moc"
