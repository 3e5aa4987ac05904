// Which listed tables can go online and why the others cannot, and what killed online
// conversions left beside them, as the catalogue of the real server tells before a run.
#include "OnlineFixture.h"
#include "run/OnlineCopy.h"
#include "run/OnlinePlan.h"
#include "run/OnlineVerdict.h"
#include "run/RunClock.h"
#include "run/RunPlan.h"

#include <QTest>

using namespace online_tests;
using velmora::OnlinePlan;

namespace {

// Checks the verdict on whether a table can be converted online, at two levels. One test builds
// real tables on the server, leaves one conversion unfinished, then reads the catalogue through
// OnlinePlan and compares reasons, counts and leftovers. The table-driven tests call the verdict
// and text functions directly with made-up facts and need no server. The server test creates this
// database afresh, and the closing cleanup drops it again.
const QString kDatabase = QStringLiteral("velmora_en_linea_plan");

// Database and table are quoted separately, so the dot stays a separator and names with spaces or
// accents work.
QString inDb(const QString& table) {
    return quoteIdentifier(kDatabase) + QLatin1Char('.') + quoteIdentifier(table);
}

} // namespace

// Qt Test runs the private slots in order, feeds each test the rows of its _data twin, and calls
// cleanupTestCase last.
class TstOnlinePlan : public QObject {
    Q_OBJECT
private slots:
    void verdictsAndLeftovers();
    void reasonsInOrder_data();
    void reasonsInOrder();
    void countsText_data();
    void countsText();
    void cleanupTestCase();
};

void TstOnlinePlan::verdictsAndLeftovers() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
    admin.exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kDatabase));
    const auto make = [&](const QString& table, const QString& definition) {
        admin.exec(
            QStringLiteral("CREATE TABLE %1 (%2) ENGINE=InnoDB").arg(inDb(table), definition));
    };
    make(QStringLiteral("con clave"), QStringLiteral("id INT PRIMARY KEY"));
    // The nullable unique key comes first, so the table qualifies only if the search goes on to
    // the key over the NOT NULL column.
    make(QStringLiteral("única"), QStringLiteral("a INT NOT NULL, b INT NULL, UNIQUE KEY (b), "
                                                 "UNIQUE KEY (a)"));
    // A unique key over a nullable column can hold several NULL rows, so it does not identify each
    // row and counts as no key.
    make(QStringLiteral("sin clave"), QStringLiteral("a INT, UNIQUE KEY (a)"));
    make(QStringLiteral("con disparador"), QStringLiteral("id INT PRIMARY KEY"));
    admin.exec(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 FOR EACH ROW SET @x = 1")
                   .arg(inDb(QStringLiteral("propio")), inDb(QStringLiteral("con disparador"))));
    make(QStringLiteral("padre"), QStringLiteral("id INT PRIMARY KEY"));
    make(QStringLiteral("hija"), QStringLiteral("id INT PRIMARY KEY, p INT, FOREIGN KEY (p) "
                                                "REFERENCES %1 (id)")
                                     .arg(inDb(QStringLiteral("padre"))));
    make(QStringLiteral("interrumpida"), QStringLiteral("id INT PRIMARY KEY, v INT"));
    admin.exec(QStringLiteral("INSERT INTO %1 VALUES (1, 1), (2, 2), (3, 3)")
                   .arg(inDb(QStringLiteral("interrumpida"))));
    // A user's table that merely starts like ours is none of ours.
    make(QStringLiteral("_vlm_mía"), QStringLiteral("id INT PRIMARY KEY"));
    {
        // Killed after its first chunk, as under kill -9.
        const velmora::SteadyRunClock clock;
        // The target differs from the table's InnoDB, so there is a real conversion to begin.
        velmora::OnlineCopy killed(kDatabase, QStringLiteral("interrumpida"),
                                   QStringLiteral("MyISAM"), {}, clock);
        const auto session = openSession(params);
        TestWait wait;
        // Every statement's outcome goes back through Answered before the next is asked for. The
        // loop leaves on the first Copy statement without executing it, so the table keeps what
        // the earlier statements made: three triggers and the new table, as checked below.
        while (const auto statement = killed.Next()) {
            if (statement->kind == velmora::OnlineStatement::Kind::Copy)
                break;
            if (statement->rows)
                killed.Answered(session->OpenRecordset(statement->text, wait));
            else {
                session->Execute(statement->text, wait);
                killed.Answered(nullptr);
            }
        }
    }

    velmora::RunPlan plan;
    // The order matters: the indexes passed to Decide and SetMarked, and the expected reasons, all
    // follow it. The last name, at index 8, is never created on the server; its verdict comes from
    // the facts given to Decide.
    for (const char* table : {"con clave", "única", "sin clave", "con disparador", "padre", "hija",
                              "interrumpida", "_vlm_mía", "miembro"})
        plan.Add(kDatabase, QString::fromUtf8(table));
    // The catalogue's pass knows a MERGE table's members.
    kovra::CatalogueFacts member;
    member.mergeTables = QStringList{kDatabase + QStringLiteral(".todas")};
    plan.Decide(8, member, {});
    // Unmarks "con clave", which still gets a verdict below but drops out of the marked counts.
    plan.SetMarked(0, false);

    const auto session = openSession(params);
    const OnlinePlan online = OnlinePlan::Read(*session, plan);
    QStringList why;
    for (std::int32_t index = 0; index < plan.Size(); ++index)
        why << online.WhyNot(index);
    const QString noKey = QStringLiteral("no tiene clave primaria ni una clave única sin nulos");
    // The interrupted table has an empty reason although triggers sit on it: those of an online
    // conversion are not taken for the user's own.
    QCOMPARE(why,
             (QStringList{QString(), QString(), noKey, QStringLiteral("tiene disparadores propios"),
                          QStringLiteral("tiene claves foráneas"),
                          QStringLiteral("tiene claves foráneas"), QString(), QString(),
                          QStringLiteral("es miembro de la tabla MERGE ") + kDatabase +
                              QStringLiteral(".todas")}));
    const OnlinePlan::Counts counts = online.MarkedCounts(plan);
    // Of nine rows eight are marked. Online are "única", "interrumpida" and "_vlm_mía"; the other
    // five have a reason against them.
    QCOMPARE(counts.online, 3);
    QCOMPARE(counts.blocked, 5);

    // Just one entry, so "_vlm_mía" is not reported despite its prefix.
    QCOMPARE(online.Leftovers().size(), std::size_t(1));
    const OnlinePlan::Leftover& left = online.Leftovers().front();
    QCOMPARE(left.table, QStringLiteral("interrumpida"));
    QCOMPARE(left.triggers.size(), 3);
    QCOMPARE(left.tables, QStringList{velmora::OnlineNames::For(left.table).newTable});
    // The listing's own quick look finds the same.
    QCOMPARE(OnlinePlan::ReadLeftovers(*session, plan).size(), std::size_t(1));
    QVERIFY(velmora::LeftoversText(online.Leftovers())
                .contains(kDatabase + QStringLiteral(".interrumpida")));
}

void TstOnlinePlan::reasonsInOrder_data() {
    QTest::addColumn<bool>("galera");
    QTest::addColumn<bool>("member");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<bool>("triggers");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing in the way") << false << false << false << false << true << QString();
    // Several obstacles are set at once in these rows, so each shows which reason wins: Galera
    // over a MERGE member, that over foreign keys and triggers, and triggers over a missing key.
    QTest::newRow("a Galera node, whatever else")
        << true << true << true << true << false
        << QStringLiteral("el servidor es un nodo de un clúster Galera");
    QTest::newRow("a MERGE member") << false << true << true << true << false
                                    << QStringLiteral("es miembro de la tabla MERGE b.m");
    QTest::newRow("triggers before the key")
        << false << false << false << true << false << QStringLiteral("tiene disparadores propios");
}

void TstOnlinePlan::reasonsInOrder() {
    QFETCH(bool, galera);
    QFETCH(bool, member);
    QFETCH(bool, foreign);
    QFETCH(bool, triggers);
    QFETCH(bool, key);
    QFETCH(QString, why);
    kovra::CatalogueFacts facts;
    if (member)
        facts.mergeTables = QStringList{QStringLiteral("b.m")};
    facts.foreignKeyParent = foreign;
    kovra::ServerFacts server;
    server.galera = galera;
    // The braces take the key first and the triggers second, the reverse of the data columns; both
    // are bool, so a swap would still compile.
    QCOMPARE(velmora::WhyNotOnline(facts, server, {key, triggers}), why);
}

void TstOnlinePlan::countsText_data() {
    QTest::addColumn<int>("online");
    QTest::addColumn<int>("blocked");
    QTest::addColumn<QString>("text");
    // QtTest turns the plain literals into QString for this column. The noun follows the online
    // count, and the blocked part vanishes at zero.
    QTest::newRow("both") << 12 << 3 << "12 tablas en línea, 3 con las escrituras bloqueadas";
    QTest::newRow("one of each") << 1 << 1 << "1 tabla en línea, 1 con las escrituras bloqueadas";
    QTest::newRow("none blocked") << 4 << 0 << "4 tablas en línea";
}

void TstOnlinePlan::countsText() {
    QFETCH(int, online);
    QFETCH(int, blocked);
    QFETCH(QString, text);
    QCOMPARE(velmora::OnlineCountsText({online, blocked}), text);
}

void TstOnlinePlan::cleanupTestCase() {
    // Without a configured server there is nothing to drop, and the pointer-like result must not
    // be dereferenced.
    const auto params = testing_support::TestServerParams();
    if (!params)
        return;
    AdminSession admin(*params);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
}

QTEST_MAIN(TstOnlinePlan)
#include "tst_online_plan.moc"
