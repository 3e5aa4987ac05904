// What the server says about a statement it carried out: a table converted with a note or a
// warning is counted and named in the closing message with the server's number and Spanish text,
// without a beep or a failure line. So is the damage it keeps quiet about, where the verdict
// foretold it and the server shows it after the change.
#include "RunWindow.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"

#include <QTest>

using namespace run_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;

namespace {

const QString kDatabase = QStringLiteral("velmora_avisos");

} // namespace

class TstRunWarnings : public QObject {
    Q_OBJECT
private slots:
    void keyCutToAPrefix();
    void silentDamageLookedFor_data();
    void silentDamageLookedFor();
};

void TstRunWarnings::keyCutToAPrefix() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QString db = quoteIdentifier(kDatabase);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + db);
    admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(db));
    // 300 characters of utf8mb4 are 1,200 bytes: past MyISAM's 1,000 for a key.
    admin.exec(QStringLiteral("CREATE TABLE %1.larga (id INT PRIMARY KEY, v VARCHAR(300), KEY v "
                              "(v)) ENGINE=InnoDB")
                   .arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.corta (id INT PRIMARY KEY, v VARCHAR(10), KEY v "
                              "(v)) ENGINE=InnoDB")
                   .arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.padre (id INT PRIMARY KEY) ENGINE=InnoDB").arg(db));
    admin.exec(QStringLiteral("CREATE TABLE %1.hijo (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) "
                              "REFERENCES %1.padre (id)) ENGINE=InnoDB")
                   .arg(db));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    RunWindow window(bases);
    window.fill({{kDatabase, QStringLiteral("larga")},
                 {kDatabase, QStringLiteral("corta")},
                 {kDatabase, QStringLiteral("padre")}});
    window.selectDirection(0);
    window.proceed();

    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("larga")), QStringLiteral("MyISAM"));
    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("corta")), QStringLiteral("MyISAM"));
    QCOMPARE(admin.engineOf(kDatabase, QStringLiteral("padre")), QStringLiteral("InnoDB"));
    // Only the refusal is heard.
    QCOMPARE(window.ui.beeps, 1);
    QCOMPARE(window.lastMessage().style, int(kovra::MsgBoxStyle::Exclamation));
    const QStringList lines = window.lastMessage().prompt.split(QStringLiteral("\r\n"));
    const qsizetype warned = lines.indexOf(QStringLiteral("Se cambió con avisos 1 tabla:"));
    QVERIFY2(warned > 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(warned + 1),
             QStringList{kDatabase + QStringLiteral(".larga: Nota 1071: Declaración de clave "
                                                    "demasiado larga. La máxima longitud de "
                                                    "clave es de 1000")});
    QVERIFY2(lines.contains(kDatabase + QStringLiteral(".padre: Error 1217: No puedo borrar o "
                                                       "actualizar una fila padre: ha fallado "
                                                       "una restrición de clave foránea")),
             qPrintable(lines.join('\n')));
    admin.exec(QStringLiteral("DROP DATABASE ") + db);
}

void TstRunWarnings::silentDamageLookedFor_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("option");
    QTest::addColumn<QStringList>("fixture"); // statements, %1 the database quoted
    QTest::addColumn<QString>("table");       // the row converted
    QTest::addColumn<QStringList>("merges");  // the verdict's MERGE tables
    QTest::addColumn<QString>("forecast");    // the verdict's
    QTest::addColumn<QStringList>("afterVerdict");
    QTest::addColumn<QString>("told"); // the closing message's line for the table; empty: none

    const QStringList merge{
        QStringLiteral("CREATE TABLE %1.t1 (a INT) ENGINE=MyISAM"),
        QStringLiteral("CREATE TABLE %1.t2 (a INT) ENGINE=MyISAM"),
        QStringLiteral("CREATE TABLE %1.`m.x` (a INT) ENGINE=MERGE UNION=(%1.t1, %1.t2)")};
    QTest::newRow("MERGE que deja de abrirse")
        << kDatabase << 1 << merge << "t1" << QStringList{kDatabase + ".m.x"} << "warnings"
        << QStringList{}
        << kDatabase + ".t1: Aviso 1168: la tabla MERGE " + kDatabase +
               ".m.x ya no se abre (error 1168): lista esta tabla, que ya no es MyISAM";
    // A database name with a dot: the catalogue's "database.table" splits two ways.
    const QString dotted = kDatabase + QStringLiteral(".b");
    QTest::newRow("MERGE en una base con punto")
        << dotted << 1 << merge << "t2" << QStringList{dotted + ".m.x"} << "warnings"
        << QStringList{}
        << dotted + ".t2: Aviso 1168: la tabla MERGE " + dotted +
               ".m.x ya no se abre (error 1168): lista esta tabla, que ya no es MyISAM";
    QTest::newRow("MERGE borrada antes de la conversión")
        << kDatabase << 1 << merge << "t1" << QStringList{kDatabase + ".m.x"} << "warnings"
        << QStringList{QStringLiteral("DROP TABLE %1.`m.x`")} << QString();
    // 500 characters of utf8mb4 are 2,000 bytes: a unique key past MyISAM's 1,000.
    QTest::newRow("clave única que pasa a hash")
        << kDatabase << 0
        << QStringList{QStringLiteral("CREATE TABLE %1.u (id INT PRIMARY KEY, v VARCHAR(500), "
                                      "UNIQUE KEY `única` (v)) ENGINE=InnoDB")}
        << "u" << QStringList{} << "warnings" << QStringList{}
        << kDatabase + ".u: la clave única «única» pasó a ser una clave hash (USING "
                       "HASH); el servidor no avisó de ello";
    QTest::newRow("sin comprobar, y nada pasa a hash")
        << kDatabase << 0
        << QStringList{QStringLiteral("CREATE TABLE %1.u (id INT PRIMARY KEY, v VARCHAR(50), "
                                      "UNIQUE KEY `única` (v)) ENGINE=InnoDB")}
        << "u" << QStringList{} << "unchecked" << QStringList{} << QString();
}

void TstRunWarnings::silentDamageLookedFor() {
    QFETCH(QString, database);
    QFETCH(int, option);
    QFETCH(QStringList, fixture);
    QFETCH(QString, table);
    QFETCH(QStringList, merges);
    QFETCH(QString, forecast);
    QFETCH(QStringList, afterVerdict);
    QFETCH(QString, told);
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    const QString db = quoteIdentifier(database);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + db);
    admin.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(db));
    for (const QString& statement : fixture)
        admin.exec(statement.arg(db));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params);
    RunWindow window(bases);
    window.fill({{database, table}});
    // The verdict as the verdict pass would have decided it.
    velmora::RunPlan& plan = window.form->Plan();
    kovra::CatalogueFacts facts;
    facts.mergeTables = merges;
    kovra::Verdict verdict;
    verdict.forecast = forecast == QLatin1String("warnings") ? kovra::Forecast::ConvertsWithWarnings
                                                             : kovra::Forecast::Unchecked;
    plan.Decide(0, facts, verdict);
    plan.SetVerdictsKnown();
    for (const QString& statement : afterVerdict)
        admin.exec(statement.arg(db));
    window.selectDirection(option);
    window.proceed();

    QCOMPARE(admin.engineOf(database, table),
             option == 0 ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB"));
    QCOMPARE(window.ui.beeps, 0);
    const velmora::RunOutcome* outcome = plan.Outcome();
    QVERIFY(outcome);
    const QStringList lines = window.lastMessage().prompt.split(QStringLiteral("\r\n"));
    if (told.isEmpty()) {
        QCOMPARE(outcome->tables.at(0).result, velmora::TableResult::Converted);
        QVERIFY2(!lines.contains(QStringLiteral("Se cambió con avisos 1 tabla:")),
                 qPrintable(lines.join('\n')));
    } else {
        QCOMPARE(outcome->tables.at(0).result, velmora::TableResult::ConvertedWithWarnings);
        const qsizetype warned = lines.indexOf(QStringLiteral("Se cambió con avisos 1 tabla:"));
        QVERIFY2(warned > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(warned + 1), QStringList{told});
    }
    admin.exec(QStringLiteral("DROP DATABASE ") + db);
}

QTEST_MAIN(TstRunWarnings)
#include "tst_run_warnings.moc"
