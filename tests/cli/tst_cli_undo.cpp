// velmora-convertir against the real server: a connection from a client option file, and a run
// undone from its report, down to each table's definition and checksum.
#include "CliInstallation.h"
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <optional>

using cli_tests::CliInstallation;
using cli_tests::Finished;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

// One database serves the whole class: initTestCase makes it and cleanupTestCase drops it. SQL
// takes the name through quoteIdentifier, while the program's arguments and the messages looked
// for carry it bare.
const QString kUndo = QStringLiteral("velmora_cli_deshacer");

// The two texts go in with a single arg call, which fills %2 and %3 in one pass. Chained calls
// would look for markers in the program's own output too, and a "%3" printed there would swallow
// stderr.
QString describe(const Finished& finished) {
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(finished.exitCode)
        .arg(finished.out, finished.err);
}

// Throws instead of using QVERIFY, which would return from this helper alone and let the test go
// on with a missing or half-written file. A short write counts as a failure as well.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// What must survive a conversion and its undo, kept as the text the server gives: the two members
// are only ever compared with an earlier reading of the same table.
struct TableState {
    QString definition;
    QString checksum;
};

} // namespace

// Drives the program as a separate process and judges it by its exit code, its output and what a
// second, administrative session then sees on the server. Qt Test runs the slots in the order
// declared here, and that order matters: defaultsFile leaves a table that undoRoundTrip must drop
// first, and refusesAReportNotOurs looks at a table that undoRoundTrip created.
class TstCliUndo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void defaultsFile_data();
    void defaultsFile();
    void undoRoundTrip();
    void refusesAReportNotOurs_data();
    void refusesAReportNotOurs();

private:
    TableState stateOf(const QString& table);
    Finished run(const QStringList& arguments);

    std::optional<ServerParams> params_;
    std::unique_ptr<AdminSession> admin_;
    std::unique_ptr<CliInstallation> cli_;
    // A CA of its own, which signed nothing of the server's.
    QString otherCa_;
};

void TstCliUndo::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
    cli_ = std::make_unique<CliInstallation>(params);
    otherCa_ = QDir(cli_->Folder()).filePath(QStringLiteral("otra-ca.pem"));
    // A self-signed certificate made on the spot, with an unencrypted key so that openssl asks for
    // no passphrase. It is well formed, so a connection that refuses it does so because it did not
    // sign the server's certificate.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"),
                   QDir(cli_->Folder()).filePath(QStringLiteral("otra.key")),
                   QStringLiteral("-out"), otherCa_, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=otra")});
    // waitForFinished is also false when openssl could not be started, so a machine without it
    // stops here, before any database is made.
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    // A run cut short may have left the database behind. undoRoundTrip creates most of its tables
    // with a plain CREATE TABLE, which fails if they exist.
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kUndo));
    // The character set is part of the test: at up to four bytes a character, a VARCHAR(600) key
    // takes 2400 bytes and passes MyISAM's 1000. In a single-byte set it would take 600 and
    // nothing would be cut.
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kUndo) +
                 QStringLiteral(" CHARACTER SET utf8mb4"));
}

// Qt Test calls this even when initTestCase ended early, and then admin_ may still be null.
void TstCliUndo::cleanupTestCase() {
    if (admin_)
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kUndo));
}

Finished TstCliUndo::run(const QStringList& arguments) {
    return cli_->Run(arguments);
}

// Both statements answer with one row whose first column is the table's name, so the second column
// holds the definition or the checksum. The checksum covers the rows and not the keys, which lets
// undoRoundTrip tell a lost key from lost data.
TableState TstCliUndo::stateOf(const QString& table) {
    const QString name = quoteIdentifier(kUndo) + QLatin1Char('.') + quoteIdentifier(table);
    return {admin_->query(QStringLiteral("SHOW CREATE TABLE ") + name).value(0).value(1),
            admin_->query(QStringLiteral("CHECKSUM TABLE ") + name).value(0).value(1)};
}

// The option file gives the server and the account; a CA brings the check of the certificate's
// name, which a file may not turn off; the password comes from the file alone.
void TstCliUndo::defaultsFile_data() {
    // The first two columns are the bodies of the file's two groups, [client] and then the
    // program's own. The last is looked for in stderr only when the exit code is not 0, so the
    // rows that succeed leave it empty.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("own");
    QTest::addColumn<bool>("passwordInEnvironment");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("saying");
    const ServerParams& p = *params_;
    // Each fragment ends in a newline, so the rows can join them in any combination and still have
    // one option a line.
    const QString server = QStringLiteral("port=%1\nuser=%2\n").arg(p.port).arg(p.user);
    const QString password = QStringLiteral("password=%1\n").arg(p.password);
    const QString ca = QStringLiteral("ssl-ca=%1\n").arg(p.caFile);
    const QString host = QStringLiteral("host=%1\n").arg(p.host);
    QTest::newRow("all in [client]") << host + server + password << "" << false << 0 << "";
    // The wrong password comes first and the right one in the later group, so the login succeeds
    // only if the program's own group overrides [client].
    QTest::newRow("our group after [client]") << host + server + "password=no-es-esta\n"
                                              << password + ca << false << 0 << "";
    // Over which the session needs no keepalive, nor could it have one.
    QTest::newRow("a local socket")
        << QStringLiteral("protocol=socket\nsocket=%1\nuser=%2\n").arg(p.socket, p.user) + password
        << "" << false << 0 << "";
    QTest::newRow("a wrong password") << host + server + "password=no-es-esta\n"
                                      << "" << false << 3 << "opciones.cnf» rechazó la cuenta";
    // The environment holds the right password and the file none, so a login that succeeded would
    // show that the variable had been read.
    QTest::newRow("no password: MYSQL_PWD is not taken")
        << host + server << "" << true << 3 << "rechazó la cuenta";
    QTest::newRow("a CA that did not sign the server's certificate")
        << host + server + password << QStringLiteral("ssl-ca=%1\n").arg(otherCa_) << false << 3
        << "certificado";
    // The CA is the right one here and only the host differs from the row that succeeds with it,
    // so the refusal can come only from the name.
    QTest::newRow("a CA, and the certificate names another host")
        << "host=localhost\n" + server + password << ca << false << 3 << "certificado";
    // Exit 2, not the 3 of the rows above: the option itself is refused, and the message must
    // quote it.
    QTest::newRow("a CA with the name's check turned off")
        << host + server + password << ca + "ssl-verify-server-cert=0\n"
        << false << 2 << "ssl-verify-server-cert=0";
}

void TstCliUndo::defaultsFile() {
    QFETCH(QString, client);
    QFETCH(QString, own);
    QFETCH(bool, passwordInEnvironment);
    QFETCH(int, exitCode);
    QFETCH(QString, saying);
    // Made anew for each row, so that every run finds an InnoDB table whatever the run before it
    // did.
    admin_->exec(QStringLiteral("CREATE OR REPLACE TABLE %1.opciones (id INT) ENGINE=InnoDB")
                     .arg(quoteIdentifier(kUndo)));
    const QString file = QDir(cli_->Folder()).filePath(QStringLiteral("opciones.cnf"));
    write(file, ("[client]\n" + client + "[velmora-convertir]\n" + own).toUtf8());
    if (passwordInEnvironment)
        qputenv("MYSQL_PWD", params_->password.toUtf8());
    const Finished finished =
        run({QStringLiteral("--defaults-file=") + file, QStringLiteral("--a-myisam"),
             QStringLiteral("--comprobar"), QStringLiteral("--formato=csv"),
             QStringLiteral("--tabla=%1.opciones").arg(kUndo)});
    // Cleared before the first check: a QVERIFY2 that fails returns at once, and the password
    // would stay in the environment for the rows that follow.
    qunsetenv("MYSQL_PWD");
    QVERIFY2(finished.exitCode == exitCode, qPrintable(describe(finished)));
    if (exitCode == 0)
        QVERIFY2(finished.out.contains(kUndo + QStringLiteral(",opciones,InnoDB,MyISAM")),
                 qPrintable(describe(finished)));
    else
        QVERIFY2(finished.err.contains(saying), qPrintable(describe(finished)));
}

// Converted and undone, every table is as it was, definition and checksum, except what the plan
// said was lost; a table gone or changed meanwhile is skipped, and the exit says the undo was not
// whole.
void TstCliUndo::undoRoundTrip() {
    const QString d = quoteIdentifier(kUndo);
    // Table opciones goes first because --base takes in the whole database: left there, it would
    // be converted and sent back too, and the count of the second report would be 5 instead of 4.
    for (const QString& statement : {
             QStringLiteral("DROP TABLE IF EXISTS %1.opciones"),
             QStringLiteral("CREATE TABLE %1.simple (id INT PRIMARY KEY AUTO_INCREMENT, "
                            "v VARCHAR(20), d DECIMAL(8,2)) ENGINE=InnoDB"),
             QStringLiteral("INSERT INTO %1.simple (v, d) VALUES ('uno', 1.5), ('dos', NULL)"),
             // A key longer than MyISAM's 1000 bytes: cut to a prefix, note 1071.
             QStringLiteral("CREATE TABLE %1.recortada (id INT PRIMARY KEY, t VARCHAR(600), "
                            "KEY k (t)) ENGINE=InnoDB"),
             QStringLiteral("INSERT INTO %1.recortada VALUES (1, 'a'), (2, REPEAT('b', 600))"),
             // A unique one that long becomes a hash key, silently, and comes back as it was.
             QStringLiteral("CREATE TABLE %1.`única` (id INT PRIMARY KEY, t VARCHAR(600), "
                            "UNIQUE KEY u (t)) ENGINE=InnoDB"),
             QStringLiteral("INSERT INTO %1.`única` VALUES (1, 'x'), (2, 'y')"),
             QStringLiteral("CREATE TABLE %1.`con, coma` (id INT) ENGINE=InnoDB"),
             QStringLiteral("INSERT INTO %1.`con, coma` VALUES (7)"),
             QStringLiteral("CREATE TABLE %1.borrada (id INT) ENGINE=InnoDB"),
             QStringLiteral("CREATE TABLE %1.aria (id INT) ENGINE=InnoDB"),
         })
        admin_->exec(statement.arg(d));
    // Beyond the plain case, these names try the report as the way back: one has a comma, which
    // CSV must quote, and another a letter outside ASCII.
    const QStringList kept{QStringLiteral("simple"), QStringLiteral("con, coma"),
                           QStringLiteral("única")};
    const QStringList losing{QStringLiteral("recortada")};
    // Read before the conversion. Tables borrada and aria are left out, since neither is meant to
    // come back.
    QMap<QString, TableState> before;
    for (const QString& table : kept + losing)
        before.insert(table, stateOf(table));

    const QString first = QDir(cli_->Folder()).filePath(QStringLiteral("primero.csv"));
    QFile::remove(first);
    const Finished converted = run({QStringLiteral("--a-myisam"), QStringLiteral("--base=") + kUndo,
                                    QStringLiteral("--si"), QStringLiteral("--informe=") + first});
    QVERIFY2(converted.exitCode == 0, qPrintable(describe(converted)));
    QCOMPARE(admin_->engineOf(kUndo, QStringLiteral("simple")), QStringLiteral("MyISAM"));
    // Both changes fall between the two runs, so the first report still lists these tables as
    // converted and the undo has to notice for itself that the server no longer agrees.
    admin_->exec(QStringLiteral("DROP TABLE %1.borrada").arg(d));
    admin_->exec(QStringLiteral("ALTER TABLE %1.aria ENGINE=Aria").arg(d));

    const QString second = QDir(cli_->Folder()).filePath(QStringLiteral("segundo.csv"));
    QFile::remove(second);
    const Finished undone = run({QStringLiteral("--deshacer=") + first, QStringLiteral("--si"),
                                 QStringLiteral("--informe=") + second});
    QVERIFY2(undone.exitCode == 1, qPrintable(describe(undone)));
    // A check that fails in here returns from the lambda only: the test is marked as failed, but
    // the remaining messages are still looked for.
    const auto says = [&](const QString& text) {
        QVERIFY2(undone.err.contains(text),
                 qPrintable(text + QStringLiteral("\n") + describe(undone)));
    };
    says(QStringLiteral("Omitida %1.borrada: ya no existe").arg(kUndo));
    says(QStringLiteral("Omitida %1.aria: ahora es Aria, no MyISAM").arg(kUndo));
    says(QStringLiteral("%1.recortada no recupera lo que perdió para siempre: una clave quedó "
                        "recortada a un prefijo (Nota 1071")
             .arg(kUndo));
    for (const QString& table : kept)
        QVERIFY2(!undone.err.contains(QStringLiteral("%1.%2 no recupera").arg(kUndo, table)),
                 qPrintable(describe(undone)));

    // The definition is compared as whole text, so it covers the keys, the column types and the
    // AUTO_INCREMENT counter of simple as well as the engine.
    for (const QString& table : kept) {
        const TableState after = stateOf(table);
        QCOMPARE(after.definition, before[table].definition);
        QCOMPARE(after.checksum, before[table].checksum);
    }
    // The engine and the rows come back but the key does not: 1000 bytes hold 250 characters of
    // four bytes, and the undo cannot know the full length. The last check proves that the loss is
    // real, and so that the warning looked for above was due.
    for (const QString& table : losing) {
        const TableState after = stateOf(table);
        QCOMPARE(admin_->engineOf(kUndo, table), QStringLiteral("InnoDB"));
        QCOMPARE(after.checksum, before[table].checksum);
        QVERIFY2(after.definition != before[table].definition, qPrintable(after.definition));
    }
    // The undo's own report holds the tables it sent back, and only those.
    const QString report = QString::fromUtf8(read(second));
    // The pattern spans the columns motor_origen, motor_destino and marcada, and starts at a comma
    // so that it matches after a quoted name too. Three kept tables and one that loses its key
    // make 4.
    QCOMPARE(report.count(QStringLiteral(",MyISAM,InnoDB,sí,")), kept.size() + losing.size());
    QVERIFY(!report.contains(QStringLiteral("borrada")));
}

void TstCliUndo::refusesAReportNotOurs_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("saying");
    // The literal is split after the byte order mark on purpose: a hex escape takes every hex
    // digit that follows, so "\xBFbase" would swallow the "ba" of the first column's name.
    const QByteArray header = "\xEF\xBB\xBF"
                              "base,tabla,motor_origen,motor_destino,marcada,previsto,"
                              "motivo_previsto,resultado,codigo,mensaje,milisegundos\r\n";
    const QByteArray good = kUndo.toUtf8() + ",simple,InnoDB,MyISAM,sí,cambiará,,cambiada,,,3\r\n";
    QTest::newRow("a spreadsheet's own")
        << QByteArray("nombre;motor\r\nx;InnoDB\r\n") << "línea 1: no es la cabecera";
    QTest::newRow("a row edited by hand")
        << header + good + kUndo.toUtf8() + ",otra,InnoDB,MyISAM,sí,cambiará,,hecha,,,3\r\n"
        << "línea 3: «hecha»";
}

void TstCliUndo::refusesAReportNotOurs() {
    QFETCH(QByteArray, document);
    QFETCH(QString, saying);
    const QString file = QDir(cli_->Folder()).filePath(QStringLiteral("ajeno.csv"));
    write(file, document);
    // Compared with itself after the run, so the test does not depend on which engine
    // undoRoundTrip left the table in, only on the table being there.
    const QString engineBefore = admin_->engineOf(kUndo, QStringLiteral("simple"));
    const Finished finished = run({QStringLiteral("--deshacer=") + file, QStringLiteral("--si")});
    QVERIFY2(finished.exitCode == 2, qPrintable(describe(finished)));
    QVERIFY2(finished.err.contains(saying), qPrintable(describe(finished)));
    QCOMPARE(admin_->engineOf(kUndo, QStringLiteral("simple")), engineBefore);
}

QTEST_GUILESS_MAIN(TstCliUndo)
#include "tst_cli_undo.moc"
