// Ctrl+C during a run of velmora-convertir, while its statement is held by another session's
// metadata lock: once lets the table finish and starts no other, twice cancels the statement on
// the server. Every wait is for what the server or the program says, never for a time.
#include "CliInstallation.h"
#include "CsvReader.h"
#include "TestServer.h"

#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

using cli_tests::CliInstallation;
using cli_tests::Finished;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

const QString kDatabase = QStringLiteral("velmora_cli_senal");

} // namespace

class TstCliSignals : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void stop_data();
    void stop();

private:
    std::optional<ServerParams> params_;
    std::unique_ptr<AdminSession> admin_;
    std::unique_ptr<CliInstallation> cli_;
};

void TstCliSignals::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    cli_ = std::make_unique<CliInstallation>(params);
}

void TstCliSignals::cleanupTestCase() {
    if (admin_)
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
}

void TstCliSignals::stop_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("heldEngine"); // of the table whose statement was held
    QTest::addColumn<QString>("heldResult"); // in the report
    QTest::newRow("SIGINT once") << SIGINT << 1 << "MyISAM"
                                 << "cambiada";
    QTest::newRow("SIGTERM once") << SIGTERM << 1 << "MyISAM"
                                  << "cambiada";
    QTest::newRow("SIGINT twice") << SIGINT << 2 << "InnoDB"
                                  << "rechazada";
}

void TstCliSignals::stop() {
    QFETCH(int, signal);
    QFETCH(int, times);
    QFETCH(QString, heldEngine);
    QFETCH(QString, heldResult);
    QVERIFY(admin_);
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kDatabase));
    for (const char* table : {"t1", "t2"}) {
        admin_->exec(QStringLiteral("CREATE TABLE %1.%2 (id INT PRIMARY KEY) ENGINE=InnoDB")
                         .arg(quoteIdentifier(kDatabase), table));
        admin_->exec(
            QStringLiteral("INSERT INTO %1.%2 VALUES (1)").arg(quoteIdentifier(kDatabase), table));
    }
    // An open transaction that has read both tables holds their metadata locks: an engine
    // change copies its table, then waits for the lock to rename it, for as long as the
    // transaction lasts. The listing has no order of its own, so either table may come first.
    AdminSession holder(*params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    for (const char* table : {"t1", "t2"})
        holder.query(QStringLiteral("SELECT * FROM %1.%2").arg(quoteIdentifier(kDatabase), table));

    const QString report =
        QDir(cli_->Folder()).filePath(QStringLiteral("senal-%1-%2.csv").arg(signal).arg(times));
    QFile::remove(report);
    const std::unique_ptr<QProcess> process = cli_->Start(
        {"--a-myisam", "--si", "--sesiones=1", "--base=" + kDatabase, "--informe=" + report});
    QVERIFY(process->waitForStarted());
    QString heldTable;
    const auto held = [&] {
        const QList<QStringList> rows = admin_->query(
            QStringLiteral(
                "SELECT INFO FROM information_schema.PROCESSLIST WHERE DB = '%1' AND INFO LIKE "
                "'ALTER TABLE %' AND STATE LIKE '%metadata lock%'")
                .arg(kDatabase));
        if (rows.isEmpty())
            return false;
        heldTable = rows[0].value(0).section(QLatin1Char('`'), 1, 1);
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(held(), 120000);
    const QString otherTable =
        heldTable == QLatin1String("t1") ? QStringLiteral("t2") : QStringLiteral("t1");

    QString err;
    const auto said = [&](const QString& text) {
        err += QString::fromUtf8(process->readAllStandardError());
        return err.contains(text);
    };
    ::kill(static_cast<pid_t>(process->processId()), signal);
    QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("Detenido")), qPrintable(err), 120000);
    if (times == 2) {
        ::kill(static_cast<pid_t>(process->processId()), signal);
        // The lock is still held: only the cancellation lets the statement end.
        QVERIFY(process->waitForFinished(300000));
    } else {
        // The program has taken the stop: only then does the held statement go on.
        holder.exec(QStringLiteral("COMMIT"));
    }
    Finished finished = CliInstallation::Wait(*process);
    finished.err = err + finished.err;
    holder.exec(QStringLiteral("COMMIT"));

    QVERIFY2(finished.exitCode == 4, qPrintable(finished.err));
    if (times == 2)
        QVERIFY2(finished.err.contains(QStringLiteral("KILL QUERY")), qPrintable(finished.err));
    QCOMPARE(admin_->engineOf(kDatabase, heldTable), heldEngine);
    // No statement was sent after the stop.
    QCOMPARE(admin_->engineOf(kDatabase, otherTable), QStringLiteral("InnoDB"));
    QVERIFY2(finished.err.contains(QStringLiteral("Informe: ") + report), qPrintable(finished.err));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto records = testing_support::ReadCsv(QString::fromUtf8(file.readAll().mid(3)));
    QVERIFY(records);
    QCOMPARE(records->size(), std::size_t{3});
    QMap<QString, QString> results;
    for (std::size_t i = 1; i < records->size(); ++i)
        results.insert(records->at(i).value(1), records->at(i).value(7));
    QCOMPARE(results.value(heldTable), heldResult);
    QCOMPARE(results.value(otherTable), QStringLiteral("sin procesar"));
}

QTEST_GUILESS_MAIN(TstCliSignals)
#include "tst_cli_signals.moc"
