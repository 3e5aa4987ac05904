// What a run of velmora-convertir keeps on disk as it goes: killed (SIGKILL) while a statement is
// held by another session's lock, its record holds the rows ended so far and the next start tells
// of it once; the definitions it kept recreate each table as it was, whatever the server's
// sql_mode and the names. Every wait is for what the server says, never for a time.
#include "CliInstallation.h"
#include "CsvReader.h"
#include "ScopedGlobal.h"
#include "TestServer.h"

#include <QDir>
#include <QRegularExpression>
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

const QString kDatabase = QStringLiteral("velmora_cli_registro");

// The one file of the folder whose name ends so.
QString onlyFile(const QString& folder, const QString& ending) {
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("informe-*") + ending}, QDir::Files);
    return names.size() == 1 ? QDir(folder).filePath(names.front()) : QString();
}

} // namespace

class TstCliRecord : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRunLeavesItsRecord();
    void definitionsRecreateTheTables();

private:
    std::optional<ServerParams> params_;
    std::unique_ptr<AdminSession> admin_;
};

void TstCliRecord::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
}

void TstCliRecord::cleanupTestCase() {
    if (admin_)
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
}

void TstCliRecord::killedRunLeavesItsRecord() {
    QVERIFY(admin_);
    const CliInstallation cli(*params_);
    const QString database = quoteIdentifier(kDatabase);
    const QStringList tables{"t1", "t2", "t3", "t4"};
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + database);
    admin_->exec(QStringLiteral("CREATE DATABASE ") + database);
    // Each table held by a session of its own, which an open transaction that has read it keeps:
    // the listing has no order, so the test lets the held statements go one at a time.
    std::map<QString, std::unique_ptr<AdminSession>> holders;
    for (const QString& table : tables) {
        admin_->exec(QStringLiteral("CREATE TABLE %1.%2 (id INT PRIMARY KEY) ENGINE=MyISAM")
                         .arg(database, table));
        auto holder = std::make_unique<AdminSession>(*params_);
        holder->exec(QStringLiteral("START TRANSACTION"));
        holder->query(QStringLiteral("SELECT id FROM %1.%2").arg(database, table));
        holders[table] = std::move(holder);
    }

    const std::unique_ptr<QProcess> process =
        cli.Start({"--a-innodb", "--si", "--sesiones=1", "--base=" + kDatabase});
    QVERIFY(process->waitForStarted());
    QString heldTable;
    const auto held = [&] {
        const QList<QStringList> rows = admin_->query(
            QStringLiteral("SELECT INFO FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                           "'ALTER TABLE %1.%' AND STATE LIKE '%metadata lock%'")
                .arg(database));
        heldTable =
            rows.isEmpty() ? QString() : rows.front().value(0).section(QLatin1Char('`'), 3, 3);
        return !heldTable.isEmpty() && holders.count(heldTable) > 0;
    };
    // Two tables end; the third's statement is held when the program is killed.
    QStringList ended;
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(held(), 120000);
        ended << heldTable;
        holders.at(heldTable)->exec(QStringLiteral("COMMIT"));
        holders.erase(heldTable);
    }
    QTRY_VERIFY_WITH_TIMEOUT(held(), 120000);
    const QString killedAt = heldTable;
    ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
    QVERIFY(process->waitForFinished(120000));
    holders.clear();

    const QString folder = cli.ReportFolder();
    const QString record = onlyFile(folder, QStringLiteral("-en-curso.csv"));
    QVERIFY2(!record.isEmpty(), qPrintable(QDir(folder).entryList().join(QLatin1Char(' '))));
    QVERIFY(onlyFile(folder, QStringLiteral(".csv")) == record);
    const std::vector<QStringList> rows = testing_support::ReadCsvFile(record);
    QCOMPARE(rows.size(), std::size_t{3});
    QCOMPARE(rows[0].value(0), QStringLiteral("base"));
    for (int i = 0; i < 2; ++i) {
        // In the order they ended, each as the server has it.
        QCOMPARE(rows[static_cast<std::size_t>(i) + 1].mid(0, 4),
                 (QStringList{kDatabase, ended[i], "MyISAM", "InnoDB"}));
        QCOMPARE(rows[static_cast<std::size_t>(i) + 1].value(7), QStringLiteral("cambiada"));
        QCOMPARE(admin_->engineOf(kDatabase, ended[i]), QStringLiteral("InnoDB"));
    }
    // Each statement sent had its table's definition kept first.
    const QByteArray definitions =
        testing_support::ReadFileBytes(onlyFile(folder, QStringLiteral("-definiciones.sql")));
    for (const QString& table : ended + QStringList{killedAt})
        QVERIFY2(definitions.contains(
                     QStringLiteral("CREATE TABLE %1.`%2`").arg(database, table).toUtf8()),
                 definitions.constData());

    // The next start says it once, and where the record is now.
    const QString interrupted = record.chopped(13) + QStringLiteral("-interrumpido.csv");
    const Finished next = cli.Run({"--a-innodb", "--comprobar", "--base=" + kDatabase});
    QCOMPARE(next.err.count(QStringLiteral("no terminó")), 1);
    QVERIFY2(next.err.contains(QRegularExpression(
                 QStringLiteral("La conversión del \\d\\d/\\d\\d/\\d{4} a las \\d\\d:\\d\\d:\\d\\d "
                                "no terminó; lo que hizo está en ") +
                 QRegularExpression::escape(interrupted))),
             qPrintable(next.err));
    QVERIFY(!QFile::exists(record));
    QCOMPARE(testing_support::ReadCsvFile(interrupted), rows);
    const Finished after = cli.Run({"--a-innodb", "--comprobar", "--base=" + kDatabase});
    QVERIFY2(!after.err.contains(QStringLiteral("no terminó")), qPrintable(after.err));
}

void TstCliRecord::definitionsRecreateTheTables() {
    QVERIFY(admin_);
    const CliInstallation cli(*params_);
    const QString database = quoteIdentifier(kDatabase);
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + database);
    admin_->exec(QStringLiteral("CREATE DATABASE ") + database);
    // What an engine change can lose (a key on a prefix, a comment, the table's options), on
    // names that would break out of a comment or an identifier.
    const QStringList names{QStringLiteral("línea\nnueva"), QStringLiteral("fin */ `x` -- y"),
                            QString(QChar(0xFEFF)) + QStringLiteral("cuentas")};
    QMap<QString, QString> before;
    for (const QString& name : names) {
        admin_->exec(
            QStringLiteral("CREATE TABLE %1.%2 (id INT PRIMARY KEY, nombre TEXT, "
                           "KEY k (nombre(20)) COMMENT 'clave') ENGINE=MyISAM ROW_FORMAT=DYNAMIC "
                           "COMMENT 'una\\nlínea */ `' CHARACTER SET latin1")
                .arg(database, quoteIdentifier(name)));
        before.insert(
            name,
            admin_
                ->query(
                    QStringLiteral("SHOW CREATE TABLE %1.%2").arg(database, quoteIdentifier(name)))
                .value(0)
                .value(1));
    }
    {
        // Under these, SHOW CREATE TABLE quotes with " and leaves out the options and the keys'.
        testing_support::ScopedGlobal mode(
            *admin_, QStringLiteral("sql_mode"),
            QStringLiteral("'ANSI,NO_TABLE_OPTIONS,NO_KEY_OPTIONS'"));
        const Finished finished =
            cli.Run({"--a-innodb", "--si", "--sesiones=2", "--base=" + kDatabase});
        QVERIFY2(finished.exitCode == 0, qPrintable(finished.err));
    }
    const QString path = onlyFile(cli.ReportFolder(), QStringLiteral("-definiciones.sql"));
    QVERIFY(!path.isEmpty());
    const QString text = QString::fromUtf8(testing_support::ReadFileBytes(path));
    // Each entry: line comments, then one statement to ";" at a line's end.
    QStringList statements;
    QString statement;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("-- ")) || (statement.isEmpty() && line.isEmpty()))
            continue;
        statement += line + QLatin1Char('\n');
        if (line.endsWith(QLatin1Char(';'))) {
            statements << statement;
            statement.clear();
        }
    }
    QVERIFY2(statement.isEmpty(), qPrintable(text));
    QCOMPARE(statements.size(), names.size());

    // Put back by hand, as README says: the converted table dropped, its definition run.
    admin_->exec(QStringLiteral("SET SESSION sql_mode = ''"));
    for (const QString& name : names) {
        QCOMPARE(admin_->engineOf(kDatabase, name), QStringLiteral("InnoDB"));
        admin_->exec(QStringLiteral("DROP TABLE %1.%2").arg(database, quoteIdentifier(name)));
    }
    for (const QString& each : statements)
        admin_->exec(each);
    for (const QString& name : names)
        QCOMPARE(
            admin_
                ->query(
                    QStringLiteral("SHOW CREATE TABLE %1.%2").arg(database, quoteIdentifier(name)))
                .value(0)
                .value(1),
            before.value(name));
    const QFileInfo file(path);
    QCOMPARE(file.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());
}

QTEST_MAIN(TstCliRecord)
#include "tst_cli_record.moc"
