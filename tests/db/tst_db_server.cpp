// BasesDD and the connections and recordsets it opens, against the throwaway server.

#include "LoopbackPorts.h"
#include "ScopedGlobal.h"
#include "TestServer.h"
#include "base/Error.h"
#include "support/MariaBasesDD.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>
#include <optional>
#include <stdexcept>

using kovra::ComError;
using kovra::ConnectionRef;
using kovra::MariaBasesDD;
using kovra::RecordsetRef;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ScopedGlobal;
using testing_support::ServerParams;

namespace {

const QString kFixtureDb = QStringLiteral("velmora_db_tests");
// Accents, spaces and a backtick, all of which must survive utf8mb4 both ways.
const QString kAccentedDb = QStringLiteral("Año contable `ñandú` 2024");
const QString kAccentedTable = QStringLiteral("Tabla de facturación `é` ü");

MariaBasesDD BasesFor(const ServerParams& params) {
    MariaBasesDD bases;
    testing_support::PointAtServer(bases, params);
    return bases;
}

QString SqlText(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// One row of a query through the code under test.
QVariantList FirstRow(MariaBasesDD& bases, ConnectionRef& cn, const QString& fields, int columns) {
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn, QStringLiteral("DUAL"), fields);
    if (!rs || rs->Eof())
        throw std::runtime_error("no row");
    QVariantList row;
    for (int i = 0; i < columns; ++i)
        row << rs->Fields(static_cast<std::int16_t>(i)).Value;
    return row;
}

qlonglong ConnectionId(MariaBasesDD& bases, ConnectionRef& cn) {
    return FirstRow(bases, cn, QStringLiteral("CONNECTION_ID()"), 1).value(0).toLongLong();
}

// The server drops a closed session's thread shortly after the client says goodbye.
bool SessionGone(AdminSession& admin, qlonglong id) {
    const QString sql =
        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id);
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (admin.query(sql).value(0).value(0) == QStringLiteral("0"))
            return true;
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class TstDbServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connecting_data();
    void connecting();
    void sessionSettings();
    void progressReports_data();
    void progressReports();
    void namesRoundTrip();
    void recordCount_data();
    void recordCount();
    void fieldValues();
    void refusedEngineChange_data();
    void refusedEngineChange();
    void executeReleasesEveryResult();
    void lostConnectionStaysLost();

private:
    std::unique_ptr<AdminSession> admin_;
};

void TstDbServer::initTestCase() {
    const auto params = testing_support::TestServerParams();
    if (!params)
        return; // each test reports the missing server itself
    admin_ = std::make_unique<AdminSession>(*params);
    for (const QString& db : {kFixtureDb, kAccentedDb}) {
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(quoteIdentifier(db)));
        admin_->exec(QStringLiteral("CREATE DATABASE %1").arg(quoteIdentifier(db)));
    }
}

void TstDbServer::cleanupTestCase() {
    if (!admin_)
        return;
    for (const QString& db : {kFixtureDb, kAccentedDb})
        admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(quoteIdentifier(db)));
}

void TstDbServer::connecting_data() {
    QTest::addColumn<QString>("host"); // "" for the test server's
    // 0 for the test server's, -1 for a closed one, -2 for one that hangs up at once
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("password"); // "" for the right one
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("nativeCode"); // 0: the connection opens
    QTest::addColumn<QString>(
        "cause"); // what the message must say: parts split by "|", %1 the port

    const QString wrong = QStringLiteral("Clave-Equivocada-ñ-7Q");
    QTest::newRow("right credentials") << "" << 0 << "" << kFixtureDb << 0 << "";
    QTest::newRow("right credentials, no database") << "" << 0 << ""
                                                    << "" << 0 << "";
    // In Spanish, naming the server and its port, with what to check; the server's own words
    // where they name the account.
    QTest::newRow("wrong password")
        << "" << 0 << wrong << kFixtureDb << 1045
        << "El servidor «127.0.0.1», puerto %1, rechazó la cuenta|velmora-config|"
           "(Access denied for user 'velmora_test'@'127.0.0.1' (using password: YES))";
    QTest::newRow("unknown database")
        << "" << 0 << ""
        << "velmora_no_such_db" << 1049 << "Unknown database 'velmora_no_such_db'";
    QTest::newRow("closed port")
        << "" << -1 << "" << kFixtureDb << 2002
        << "«127.0.0.1», puerto %1|no está en marcha|velmora-config --puerto";
    QTest::newRow("host that does not resolve")
        << "velmora-no-such-host.invalid" << 0 << "" << kFixtureDb << 2005
        << "Ningún equipo se llama «velmora-no-such-host.invalid»|velmora-config --servidor";
    // Something else listens there and hangs up at once.
    QTest::newRow("not a database server on the port")
        << "" << -2 << "" << kFixtureDb << 2013
        << "«127.0.0.1», puerto %1, cortó la conexión antes de terminar el saludo|"
           "velmora-config --puerto";
}

// Every request starts from a working connection: whatever the outcome, that one is closed, and a
// failed request leaves no connection at all.
void TstDbServer::connecting() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(int, nativeCode);
    QFETCH(QString, cause);

    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    bases.AbrirBdD(cn);
    const qlonglong previousId = ConnectionId(bases, cn);

    if (!host.isEmpty())
        bases.cRuta = host;
    std::optional<testing_support::HangingUpListener> hangsUp;
    if (port == -2)
        port = static_cast<int>(hangsUp.emplace().Port());
    else if (port == -1)
        port = static_cast<int>(testing_support::ClosedPort());
    if (port != 0)
        bases.cPuerto = QString::number(port);
    const QString portUsed = QString::number(port != 0 ? port : params.port);
    if (!password.isEmpty())
        bases.cPassword = password;

    QElapsedTimer timer;
    timer.start();
    try {
        bases.AbrirBdD(cn, database);
        QVERIFY2(nativeCode == 0, "the connection opened");
        QVERIFY(cn);
        const QVariantList row = FirstRow(bases, cn, QStringLiteral("DATABASE(), USER()"), 2);
        QCOMPARE(row.value(0).toString(), database);
        QVERIFY(row.value(0).isNull() == database.isEmpty());
        QVERIFY2(row.value(1).toString().startsWith(params.user + QLatin1Char('@')),
                 qPrintable(row.value(1).toString()));
    } catch (const ComError& error) {
        QVERIFY2(nativeCode != 0, qPrintable(error.Description()));
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), nativeCode);
        for (const QString& part : cause.split(QLatin1Char('|')))
            QVERIFY2(
                error.Description().contains(QString(part).replace(QStringLiteral("%1"), portUsed)),
                qPrintable(error.Description()));
        QVERIFY(!error.Description().contains(params.password));
        QVERIFY(!error.Description().contains(bases.cPassword));
        QVERIFY(!cn);
    }
    if (nativeCode >= 2000)
        QVERIFY2(timer.elapsed() < MariaBasesDD::kConnectTimeoutSeconds * 1000,
                 qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(SessionGone(*admin_, previousId), "the replaced connection is still open");
}

void TstDbServer::sessionSettings() {
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    bases.cRuta.clear(); // localhost, still over TCP
    ConnectionRef cn;
    bases.AbrirBdD(cn);
    const QVariantList row =
        FirstRow(bases, cn,
                 QStringLiteral("@@SESSION.lock_wait_timeout, "
                                "@@SESSION.innodb_strict_mode, "
                                "@@SESSION.sql_mode, "
                                "@@character_set_connection, "
                                "@@character_set_results, "
                                "@@character_set_client, "
                                "(SELECT HOST FROM information_schema.PROCESSLIST "
                                "WHERE ID = CONNECTION_ID())"),
                 7);
    QCOMPARE(row.value(0).toUInt(), MariaBasesDD::kLockWaitSeconds);
    QCOMPARE(row.value(1).toString(), QStringLiteral("1"));
    const QStringList modes = row.value(2).toString().split(QLatin1Char(','));
    QVERIFY2(modes.contains(QStringLiteral("NO_ENGINE_SUBSTITUTION")),
             qPrintable(row.value(2).toString()));
    // The server's own modes stay in force.
    QVERIFY2(modes.contains(QStringLiteral("STRICT_TRANS_TABLES")),
             qPrintable(row.value(2).toString()));
    QCOMPARE(row.value(3).toString(), QStringLiteral("utf8mb4"));
    QCOMPARE(row.value(4).toString(), QStringLiteral("utf8mb4"));
    QCOMPARE(row.value(5).toString(), QStringLiteral("utf8mb4"));
    // A TCP session shows its client's address and port; one over the socket shows "localhost".
    QVERIFY2(row.value(6).toString().contains(QLatin1Char(':')),
             qPrintable(row.value(6).toString()));
}

void TstDbServer::progressReports_data() {
    QTest::addColumn<QString>("database"); // "" for none
    QTest::addColumn<bool>("withoutReports");
    QTest::newRow("asked without, no database") << QString() << true;
    QTest::newRow("asked without, a database") << kAccentedDb << true;
    QTest::newRow("as the server has it") << QString() << false;
}

// A session opened while reports are not wanted sends none; any other keeps the server's.
void TstDbServer::progressReports() {
    QFETCH(QString, database);
    QFETCH(bool, withoutReports);
    const bool reported = !withoutReports;
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    bases.SetWithoutReports(withoutReports);
    ConnectionRef cn;
    if (database.isEmpty())
        bases.AbrirBdD(cn);
    else
        bases.AbrirBdD(cn, database);
    const QVariantList row = FirstRow(
        bases, cn, QStringLiteral("@@SESSION.progress_report_time, @@GLOBAL.progress_report_time"),
        2);
    QVERIFY(row.value(1).toUInt() > 0);
    // Reported every second, the stages' times being what the estimates learn from.
    QCOMPARE(row.value(0).toUInt(), reported ? 1u : 0u);
}

// The default database and the catalogue both carry the names exactly; a 4-byte character survives
// in data.
void TstDbServer::namesRoundTrip() {
    REQUIRE_TEST_SERVER(params);
    const QString table =
        quoteIdentifier(kAccentedDb) + QLatin1Char('.') + quoteIdentifier(kAccentedTable);
    const QString value = QStringLiteral("Camión 🚚 «ñ»");
    admin_->exec(QStringLiteral("CREATE TABLE %1 (nombre VARCHAR(40)) ENGINE=MyISAM").arg(table));
    admin_->exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, SqlText(value)));

    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    QString database = kAccentedDb;
    bases.AbrirBdD(cn, database);
    QCOMPARE(database, kAccentedDb);
    QCOMPARE(FirstRow(bases, cn, QStringLiteral("DATABASE()"), 1).value(0).toString(), kAccentedDb);

    RecordsetRef rs;
    bases.AbrirTabla(rs, cn,
                     QStringLiteral("information_schema.tables WHERE table_schema = %1")
                         .arg(SqlText(kAccentedDb)),
                     QStringLiteral("table_schema, table_name, engine"));
    QCOMPARE(rs->RecordCount(), 1);
    QCOMPARE(rs->Fields(0).Value.toString(), kAccentedDb);
    QCOMPARE(rs->Fields(1).Value.toString(), kAccentedTable);
    QCOMPARE(rs->Fields(2).Value.toString(), QStringLiteral("MyISAM"));

    // Unqualified: the name refers to the default database.
    bases.AbrirTabla(rs, cn, quoteIdentifier(kAccentedTable), QStringLiteral("nombre"));
    QCOMPARE(rs->Fields(0).Value.toString(), value);
}

void TstDbServer::recordCount_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("many") << 5000;
}

// From an empty connection argument: AbrirTabla opens one and leaves it there.
void TstDbServer::recordCount() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(int, rows);
    const QString table = quoteIdentifier(kFixtureDb) + QStringLiteral(".numeros");
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    admin_->exec(QStringLiteral("CREATE TABLE %1 (n INT PRIMARY KEY) ENGINE=InnoDB").arg(table));
    if (rows > 0)
        admin_->exec(QStringLiteral("INSERT INTO %1 SELECT seq FROM %2.seq_1_to_%3")
                         .arg(table, quoteIdentifier(kFixtureDb))
                         .arg(rows));

    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn, table + QStringLiteral(" ORDER BY n"), QStringLiteral("n"));
    QVERIFY(cn);
    QVERIFY(rs);
    QCOMPARE(rs->RecordCount(), rows);
    int seen = 0;
    while (!rs->Eof()) {
        ++seen;
        QCOMPARE(rs->Fields(0).Value.toInt(), seen);
        rs->MoveNext();
    }
    QCOMPARE(seen, rows);
    QCOMPARE(rs->RecordCount(), rows);
    QVERIFY_THROWS_EXCEPTION(ComError, rs->MoveNext());
    QVERIFY_THROWS_EXCEPTION(ComError, rs->Fields(0));
}

void TstDbServer::fieldValues() {
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn, QStringLiteral("DUAL"),
                     QStringLiteral("NULL, '', 'texto', 42, CAST(NULL AS CHAR), 'a\\0b'"));
    QCOMPARE(rs->RecordCount(), 1);
    QVERIFY(rs->Fields(0).Value.isNull());
    QVERIFY(!rs->Fields(1).Value.isNull());
    QCOMPARE(rs->Fields(1).Value.toString(), QString());
    QCOMPARE(rs->Fields(2).Value.toString(), QStringLiteral("texto"));
    QCOMPARE(rs->Fields(3).Value.toString(), QStringLiteral("42"));
    QVERIFY(rs->Fields(4).Value.isNull());
    // Lengths, not terminators, delimit a value.
    QCOMPARE(rs->Fields(5).Value.toString(), QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
    try {
        rs->Fields(6);
        QFAIL("a column past the last one was read");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
    }
    QVERIFY_THROWS_EXCEPTION(ComError, rs->Fields(-1));
}

void TstDbServer::refusedEngineChange_data() {
    QTest::addColumn<QString>("variable"); // a global setting that would let the change through
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("engine"); // the table's engine, before and after
    QTest::addColumn<int>("nativeCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("too wide for InnoDB") << "innodb_strict_mode"
                                         << "OFF"
                                         << "ancha"
                                         << "ALTER TABLE `ancha` ENGINE=INNODB"
                                         << "MyISAM" << 1118 << "Row size too large";
    QTest::newRow("parent of a foreign key") << ""
                                             << ""
                                             << "padre"
                                             << "ALTER TABLE `padre` ENGINE=MYISAM"
                                             << "InnoDB" << 1217
                                             << "No puedo borrar o actualizar una fila padre: ha "
                                                "fallado una restrición de clave foránea";
    QTest::newRow("unknown engine, global sql_mode empty")
        << "sql_mode"
        << "''"
        << "padre"
        << "ALTER TABLE `padre` ENGINE=NO_SUCH_ENGINE"
        << "InnoDB" << 1286 << "Motor de almacenaje 'NO_SUCH_ENGINE' desconocido";
}

void TstDbServer::refusedEngineChange() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, table);
    QFETCH(QString, statement);
    QFETCH(QString, engine);
    QFETCH(int, nativeCode);
    QFETCH(QString, message);

    const QString db = quoteIdentifier(kFixtureDb);
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1.hijo, %1.padre, %1.ancha").arg(db));
    QStringList columns;
    for (int i = 0; i < 200; ++i)
        columns << QStringLiteral("c%1 CHAR(50) NOT NULL DEFAULT ''").arg(i);
    admin_->exec(QStringLiteral("CREATE TABLE %1.ancha (%2) ENGINE=MyISAM CHARACTER SET latin1")
                     .arg(db, columns.join(QLatin1Char(','))));
    admin_->exec(
        QStringLiteral("CREATE TABLE %1.padre (id INT PRIMARY KEY) ENGINE=InnoDB").arg(db));
    admin_->exec(QStringLiteral("CREATE TABLE %1.hijo (id INT PRIMARY KEY, padre INT, FOREIGN KEY "
                                "(padre) REFERENCES %1.padre (id)) ENGINE=InnoDB")
                     .arg(db));

    // The global, not a session's: the connection's own session must override it. Sessions
    // started before the change would keep the old value; ours starts after it.
    std::optional<ScopedGlobal> lenient;
    if (!variable.isEmpty())
        lenient.emplace(*admin_, variable, value);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    QString database = kFixtureDb;
    bases.AbrirBdD(cn, database);
    try {
        cn->Execute(statement);
        QFAIL("the server accepted the engine change");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), nativeCode);
        QVERIFY2(error.Description().contains(message), qPrintable(error.Description()));
    }
    QCOMPARE(admin_->engineOf(kFixtureDb, table), engine);
    // The refusal leaves the session usable.
    cn->Execute(QStringLiteral("SELECT 1"));
}

// Statements that return rows, or several results, must not leave the session out of step for
// the next one.
void TstDbServer::executeReleasesEveryResult() {
    REQUIRE_TEST_SERVER(params);
    const QString db = quoteIdentifier(kFixtureDb);
    admin_->exec(QStringLiteral("DROP PROCEDURE IF EXISTS %1.dos_resultados").arg(db));
    admin_->exec(QStringLiteral("CREATE PROCEDURE %1.dos_resultados() BEGIN SELECT 1; SELECT 2, 3; "
                                "END")
                     .arg(db));

    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    QString database = kFixtureDb;
    bases.AbrirBdD(cn, database);
    cn->Execute(QStringLiteral("SELECT 1"));
    cn->Execute(QStringLiteral("CALL dos_resultados()"));
    cn->Execute(QStringLiteral("DO 1"));
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn, QStringLiteral("DUAL"), QStringLiteral("'sigue'"));
    QCOMPARE(rs->Fields(0).Value.toString(), QStringLiteral("sigue"));
    try {
        cn->Execute(QStringLiteral("SELEC 1"));
        QFAIL("a statement with a syntax error was accepted");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), 1064);
    }
    try {
        bases.AbrirTabla(rs, cn, QStringLiteral("velmora_no_such_table"), QStringLiteral("*"));
        QFAIL("a missing table was read");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), 1146);
        QVERIFY(!rs);
    }
}

// A session that the server dropped fails, and keeps failing: a silent reconnect would run the
// next statement without the default database and the session's settings.
void TstDbServer::lostConnectionStaysLost() {
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    QString database = kFixtureDb;
    bases.AbrirBdD(cn, database);
    admin_->exec(QStringLiteral("KILL CONNECTION %1").arg(ConnectionId(bases, cn)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            cn->Execute(QStringLiteral("SELECT 1"));
            QFAIL("a statement ran on a killed session");
        } catch (const ComError& error) {
            QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
            // Over TLS the client library reports the lost session as a TLS error (2026).
            QVERIFY2(error.NativeCode() == 2006 || error.NativeCode() == 2013 ||
                         error.NativeCode() == 1927 || error.NativeCode() == 2026,
                     qPrintable(
                         QStringLiteral("%1 %2").arg(error.NativeCode()).arg(error.Description())));
        }
    }
}

QTEST_GUILESS_MAIN(TstDbServer)
#include "tst_db_server.moc"
