// Ctrl+C during a run of velmora-convertir, while its statements are held by another session's
// metadata lock: once lets the tables finish and starts no other, twice cancels the statements on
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

// Rows enough to pass the size from which the catalogue makes a table long (16 MiB), each of
// which the run gives a session of its own without measuring: the only way that two statements
// are in flight at once from the start.
constexpr int kLongRows = 70000;
constexpr qlonglong kLongBytes = qlonglong{16} << 20;

} // namespace

class TstCliSignals : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void stop_data();
    void stop();
    void terminalLineTellsTheWait();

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
    QTest::addColumn<int>("sessions");   // as many statements are held at once
    QTest::addColumn<QString>("engine"); // of each table whose statement was held
    QTest::addColumn<QString>("result"); // in the report
    QTest::newRow("SIGINT once") << SIGINT << 1 << 1 << "MyISAM"
                                 << "cambiada";
    QTest::newRow("SIGTERM once") << SIGTERM << 1 << 1 << "MyISAM"
                                  << "cambiada";
    QTest::newRow("SIGINT twice") << SIGINT << 2 << 1 << "InnoDB"
                                  << "rechazada";
    QTest::newRow("SIGINT once, two sessions") << SIGINT << 1 << 2 << "MyISAM"
                                               << "cambiada";
    QTest::newRow("SIGTERM twice, two sessions") << SIGTERM << 2 << 2 << "InnoDB"
                                                 << "rechazada";
}

void TstCliSignals::stop() {
    QFETCH(int, signal);
    QFETCH(int, times);
    QFETCH(int, sessions);
    QFETCH(QString, engine);
    QFETCH(QString, result);
    QVERIFY(admin_);
    const QStringList tables{"t1", "t2", "t3"};
    const QString database = quoteIdentifier(kDatabase);
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + database);
    admin_->exec(QStringLiteral("CREATE DATABASE ") + database);
    for (const QString& table : tables) {
        admin_->exec(QStringLiteral("CREATE TABLE %1.%2 (id INT PRIMARY KEY, relleno CHAR(255)) "
                                    "CHARACTER SET latin1 ENGINE=InnoDB")
                         .arg(database, table));
        admin_->exec(QStringLiteral("INSERT INTO %1.%2 SELECT seq, REPEAT('x', 255) FROM "
                                    "%1.seq_1_to_%3")
                         .arg(database, table)
                         .arg(kLongRows));
        // The catalogue's size, as the run reads it, up to date.
        admin_->query(QStringLiteral("ANALYZE TABLE %1.%2").arg(database, table));
        const qlonglong bytes =
            admin_
                ->query(QStringLiteral("SELECT data_length + index_length FROM "
                                       "information_schema.tables WHERE table_schema = '%1' AND "
                                       "table_name = '%2'")
                            .arg(kDatabase, table))
                .value(0)
                .value(0)
                .toLongLong();
        QVERIFY2(bytes >= kLongBytes, qPrintable(QString::number(bytes)));
    }
    // An open transaction that has read every table holds their metadata locks: an engine
    // change copies its table, then waits for the lock to rename it, for as long as the
    // transaction lasts. The listing has no order of its own, so any table may come first.
    AdminSession holder(*params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    for (const QString& table : tables)
        holder.query(QStringLiteral("SELECT id FROM %1.%2 LIMIT 1").arg(database, table));

    const QString report =
        QDir(cli_->Folder())
            .filePath(QStringLiteral("senal-%1-%2-%3.csv").arg(signal).arg(times).arg(sessions));
    QFile::remove(report);
    const std::unique_ptr<QProcess> process =
        cli_->Start({"--a-myisam", "--si", QStringLiteral("--sesiones=%1").arg(sessions),
                     "--base=" + kDatabase, "--informe=" + report});
    QVERIFY(process->waitForStarted());
    // The run's sessions have no default database: each statement names its table in full.
    QStringList held;
    const auto allHeld = [&] {
        held.clear();
        for (const QStringList& row : admin_->query(
                 QStringLiteral("SELECT INFO FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                "'ALTER TABLE %1.%' AND STATE LIKE '%metadata lock%'")
                     .arg(database)))
            held << row.value(0).section(QLatin1Char('`'), 3, 3);
        return held.size() == sessions;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allHeld(), 120000);

    QString err;
    const auto said = [&](const QString& text) {
        err += QString::fromUtf8(process->readAllStandardError());
        return err.contains(text);
    };
    ::kill(static_cast<pid_t>(process->processId()), signal);
    QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("Detenido")), qPrintable(err), 120000);
    if (times == 2) {
        ::kill(static_cast<pid_t>(process->processId()), signal);
        // The locks are still held: only the cancellation lets the statements end.
        QVERIFY(process->waitForFinished(300000));
    } else {
        // The program has taken the stop: only then do the held statements go on.
        holder.exec(QStringLiteral("COMMIT"));
    }
    Finished finished = CliInstallation::Wait(*process);
    finished.err = err + finished.err;
    holder.exec(QStringLiteral("COMMIT"));

    QVERIFY2(finished.exitCode == 4, qPrintable(finished.err));
    if (times == 2)
        QVERIFY2(finished.err.contains(QStringLiteral("KILL QUERY")), qPrintable(finished.err));
    QVERIFY2(finished.err.contains(QStringLiteral("Informe: ") + report), qPrintable(finished.err));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto records = testing_support::ReadCsv(QString::fromUtf8(file.readAll().mid(3)));
    QVERIFY(records);
    QCOMPARE(records->size(), std::size_t{4});
    QMap<QString, QString> results;
    for (std::size_t i = 1; i < records->size(); ++i)
        results.insert(records->at(i).value(1), records->at(i).value(7));
    for (const QString& table : tables) {
        // Every statement in flight ends as the signals say; none was sent after the first.
        const bool wasHeld = held.contains(table);
        QCOMPARE(admin_->engineOf(kDatabase, table), wasHeld ? engine : QStringLiteral("InnoDB"));
        QCOMPARE(results.value(table), wasHeld ? result : QStringLiteral("sin procesar"));
    }
}

// On a terminal the line in place names the table, and once a second has gone by, its time and
// what the process list says of the statement: here, that another session's lock holds it.
void TstCliSignals::terminalLineTellsTheWait() {
    QVERIFY(admin_);
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kDatabase));
    admin_->exec(QStringLiteral("CREATE TABLE %1.`gestión` (id INT PRIMARY KEY) ENGINE=InnoDB")
                     .arg(quoteIdentifier(kDatabase)));
    AdminSession holder(*params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    holder.query(QStringLiteral("SELECT * FROM %1.`gestión`").arg(quoteIdentifier(kDatabase)));

    const std::unique_ptr<QProcess> process =
        cli_->StartOnTerminal({"--a-myisam", "--si", "--base=" + kDatabase}, QByteArray());
    QString screen;
    const auto shown = [&](const QString& text) {
        screen += QString::fromUtf8(process->readAllStandardOutput());
        return screen.contains(text);
    };
    const QString line = QStringLiteral("tabla 1 de 1: %1.gestión · 0:0").arg(kDatabase);
    QTRY_VERIFY2_WITH_TIMEOUT(shown(line), qPrintable(screen), 120000);
    QTRY_VERIFY2_WITH_TIMEOUT(shown(QStringLiteral("esperando un bloqueo de otra sesión")),
                              qPrintable(screen), 120000);
    holder.exec(QStringLiteral("COMMIT"));
    const Finished finished = CliInstallation::Wait(*process);
    QVERIFY2(finished.exitCode == 0, qPrintable(screen + finished.out));
    QCOMPARE(admin_->engineOf(kDatabase, QStringLiteral("gestión")), QStringLiteral("MyISAM"));
}

QTEST_GUILESS_MAIN(TstCliSignals)
#include "tst_cli_signals.moc"
