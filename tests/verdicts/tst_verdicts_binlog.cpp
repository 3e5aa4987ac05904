// A server that keeps a binary log: the empty copies are made only in a session that stops
// logging its own statements, so that none reaches a replica; an account that may not stop it
// gets "sin comprobar" for what only the copy tells.
#include "ListingWindow.h"
#include "OwnServer.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"
#include "widgets/BarDeControles.h"

#include <QRadioButton>
#include <QTest>

using listing_tests::ListingWindow;
using testing_support::AdminSession;

namespace {

const QString kDatabase = QStringLiteral("velmora_binlog");
const QString kUser = QStringLiteral("velmora_sin_binlog");
const QString kPassword = QStringLiteral("clave_de_prueba_3");

} // namespace

class TstVerdictsBinlog : public QObject {
    Q_OBJECT
private slots:
    void copiesNeverReachTheLog_data();
    void copiesNeverReachTheLog();
};

void TstVerdictsBinlog::copiesNeverReachTheLog_data() {
    QTest::addColumn<bool>("mayStopLogging");
    QTest::newRow("account with every privilege") << true;
    QTest::newRow("account that may not stop the log") << false;
}

void TstVerdictsBinlog::copiesNeverReachTheLog() {
    QFETCH(bool, mayStopLogging);
    REQUIRE_TEST_SERVER(params);
    QVERIFY2(!params.sandboxScript.isEmpty(), "VELMORA_SANDBOX_SCRIPT is not set");
    // Statement logging, which would log a temporary table's statements.
    qputenv("VELMORA_SANDBOX_OPTIONS", "--log-bin=binlog --binlog-format=STATEMENT");
    run_tests::OwnServer server(params.sandboxScript);
    const bool started = server.start();
    qunsetenv("VELMORA_SANDBOX_OPTIONS");
    QVERIFY2(started, "could not start a server of the test's own");

    AdminSession admin(server.params);
    QCOMPARE(admin.query(QStringLiteral("SELECT @@log_bin")).value(0).value(0),
             QStringLiteral("1"));
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + kDatabase);
    admin.exec(QStringLiteral("CREATE DATABASE ") + kDatabase);
    admin.exec(
        QStringLiteral("CREATE TABLE %1.p (id INT PRIMARY KEY) ENGINE=InnoDB").arg(kDatabase));
    admin.exec(QStringLiteral("CREATE TABLE %1.h (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) "
                              "REFERENCES %1.p (id)) ENGINE=InnoDB")
                   .arg(kDatabase));
    admin.exec(QStringLiteral("CREATE TABLE %1.k (id INT PRIMARY KEY, v VARCHAR(300), KEY (v)) "
                              "ENGINE=InnoDB CHARACTER SET utf8mb4")
                   .arg(kDatabase));
    // A key the catalogue knows only near MyISAM's limit: its verdict needs the copy.
    admin.exec(QStringLiteral("CREATE TABLE %1.n (id INT PRIMARY KEY, d DECIMAL(10,0), "
                              "v VARCHAR(245), KEY (v, d)) ENGINE=InnoDB CHARACTER SET utf8mb4")
                   .arg(kDatabase));
    admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kUser));
    admin.exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kUser, kPassword));
    admin.exec(QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'").arg(kDatabase, kUser));
    admin.exec(QStringLiteral("FLUSH BINARY LOGS"));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, server.params, mayStopLogging ? QString() : kUser,
                                   mayStopLogging ? QString() : kPassword);
    ListingWindow w(bases);
    w.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                       [] { return std::make_shared<kovra::BarDeControles>(); });
    bases->AbrirBdD(w.form->cnConexion);
    w.form->optTipo[0]->setChecked(true);
    w.form->optTipo_Click(0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.form->VerdictsPending(), 120000);

    QMap<QString, kovra::Verdict> verdicts;
    const kovra::FlexGrid& grid = *w.form->mfgReja;
    for (int row = 1; row < grid.Rows(); ++row)
        if (grid.TextMatrix(row, 1) == kDatabase)
            verdicts.insert(grid.TextMatrix(row, 2), w.form->Plan().VerdictOf(row - 1));
    QCOMPARE(verdicts.size(), 4);
    // The catalogue's verdicts stand either way.
    QCOMPARE(verdicts.value(QStringLiteral("p")).forecast, kovra::Forecast::Refuses);
    const kovra::Verdict cut = verdicts.value(QStringLiteral("k"));
    QCOMPARE(cut.forecast, kovra::Forecast::ConvertsWithWarnings);
    QCOMPARE(cut.code, 1071);
    const kovra::Verdict near = verdicts.value(QStringLiteral("n"));
    if (mayStopLogging) {
        QCOMPARE(near.forecast, kovra::Forecast::Converts);
    } else {
        QCOMPARE(near.forecast, kovra::Forecast::Unchecked);
        QVERIFY2(near.reasons.join('|').contains(QStringLiteral("registro binario")),
                 qPrintable(near.reasons.join('|')));
    }

    // Nothing of the copies is in the log.
    const auto logs = admin.query(QStringLiteral("SHOW BINARY LOGS"));
    QVERIFY(!logs.isEmpty());
    const auto events =
        admin.query(QStringLiteral("SHOW BINLOG EVENTS IN '%1'").arg(logs.back().value(0)));
    for (const QStringList& event : events)
        QVERIFY2(!event.value(5).contains(QStringLiteral("velmora_copia")),
                 qPrintable(event.value(5)));
}

QTEST_MAIN(TstVerdictsBinlog)
#include "tst_verdicts_binlog.moc"
