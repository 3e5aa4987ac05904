// The conversion run end to end against the real server: exactly the marked, acceptable tables
// change engine, refusals are heard and named, and faults of the server never hang or stop it.
#include "OwnServer.h"
#include "RunServerFixture.h"
#include "RunWindow.h"
#include "ScopedGlobal.h"
#include "TestServer.h"
#include "db/MariaDb.h"
#include "db/ProgressPoll.h"
#include "support/MariaBasesDD.h"
#include "ui/RunStatus.h"
#include "widgets/BarDeControles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace run_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

const QString kAccented = QStringLiteral("velmora_run_año ventas");
const QString kSecond = QStringLiteral("velmora_run_dos");
const QString kBystander = QStringLiteral("velmora_run_ajena");
const QString kOddName = QStringLiteral("tabla `rara` con espacios");
const QString kReader = QStringLiteral("velmora_run_lector");
const QString kLimited = QStringLiteral("velmora_run_limitado");
const QString kUserPassword = QStringLiteral("clave_de_prueba_1");

std::shared_ptr<kovra::MariaBasesDD> basesFor(const ServerParams& params,
                                              const QString& user = QString(),
                                              const QString& password = QString()) {
    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, params, user, password);
    return bases;
}

// Every base table of the server, "database.table" → engine.
QMap<QString, QString> serverEngines(AdminSession& admin) {
    QMap<QString, QString> engines;
    const auto rows = admin.query(QStringLiteral(
        "SELECT table_schema, table_name, engine FROM information_schema.tables WHERE "
        "table_type = 'BASE TABLE' AND table_schema NOT IN ('information_schema', "
        "'performance_schema')"));
    for (const QStringList& row : rows)
        engines.insert(row.value(0) + QLatin1Char('.') + row.value(1), row.value(2));
    return engines;
}

// Lets a test wait less for a held table than the sessions' own limit. The run's sessions have
// no default database.
class ShortLockWaitBases : public kovra::BasesDD {
public:
    explicit ShortLockWaitBases(std::shared_ptr<kovra::MariaBasesDD> inner)
        : inner_(std::move(inner)) {}
    void AbrirBdD(kovra::ConnectionRef& cn) override {
        inner_->AbrirBdD(cn);
        cn->Execute(QStringLiteral("SET SESSION lock_wait_timeout = 2"));
    }
    void AbrirBdD(kovra::ConnectionRef& cn, QString& database) override {
        inner_->AbrirBdD(cn, database);
    }
    void AbrirTabla(kovra::RecordsetRef& rs, kovra::ConnectionRef& cn, const QString& source,
                    const QString& fields) override {
        inner_->AbrirTabla(rs, cn, source, fields);
    }

private:
    std::shared_ptr<kovra::MariaBasesDD> inner_;
};

// A MyISAM table of rows rows of about 100 bytes each.
void createFilledTable(AdminSession& admin, const QString& database, const QString& table,
                       int rows) {
    admin.exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, relleno CHAR(100)) "
                              "ENGINE=MyISAM")
                   .arg(qualified(database, table)));
    admin.exec(QStringLiteral("INSERT INTO %1 SELECT seq, REPEAT('x', 100) FROM %2.seq_1_to_%3")
                   .arg(qualified(database, table), quoteIdentifier(database))
                   .arg(rows));
}

// Of the session whose statement waits for another session's metadata lock, its id or another
// column of the process list; empty when none waits.
QString lockWaiter(AdminSession& admin, const QString& statement,
                   const QString& column = QStringLiteral("id")) {
    return admin
        .query(QStringLiteral("SELECT %1 FROM information_schema.processlist WHERE state = "
                              "'Waiting for table metadata lock' AND info = '%2'")
                   .arg(column, statement))
        .value(0)
        .value(0);
}

// How many sessions the server was asked for since it started, refused ones included.
qlonglong connectionsAsked(AdminSession& admin) {
    return admin.query(QStringLiteral("SHOW GLOBAL STATUS LIKE 'Connections'"))
        .value(0)
        .value(1)
        .toLongLong();
}

} // namespace

class TstRunServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void bothDirections_data();
    void bothDirections();
    void refusedDatabaseNeverReachesAnother_data();
    void refusedDatabaseNeverReachesAnother();
    void tableHeldByAnotherSession();
    void secondRunSendsNothingToWhatIsDone();
    void serverStatementLimitIgnored();
    void userWithoutAlterPrivilege();
    void serverStoppedMidRun();
    void killedSessionReplaced();
    void longTable_data();
    void longTable();
    void progressReadFromTheProcessList_data();
    void progressReadFromTheProcessList();
    void wholeRunEstimate();
    void smallRunWithoutReports_data();
    void smallRunWithoutReports();

private:
    ServerParams params_;
    std::unique_ptr<AdminSession> admin_;
};

void TstRunServer::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    params_ = params;
    admin_ = std::make_unique<AdminSession>(params);
}

void TstRunServer::init() {
    if (!admin_)
        return;
    dropFixture(*admin_, QStringLiteral("velmora\\_run\\_"), {kReader, kLimited});
    for (const QString& database : {kAccented, kSecond, kBystander})
        admin_->exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4")
                         .arg(quoteIdentifier(database)));
    for (const QString& table : {QStringLiteral("clientes"), kOddName, QStringLiteral("quieta")})
        createTable(*admin_, kAccented, table, QStringLiteral("MyISAM"));
    // Fixed-width columns that fit a MyISAM row but not an InnoDB one.
    QStringList wide;
    for (int i = 0; i < 40; ++i)
        wide << QStringLiteral("c%1 CHAR(255)").arg(i);
    admin_->exec(QStringLiteral("CREATE TABLE %1 (%2) ENGINE=MyISAM CHARACTER SET latin1")
                     .arg(qualified(kAccented, QStringLiteral("ancha")), wide.join(',')));
    createTable(*admin_, kAccented, QStringLiteral("padre"), QStringLiteral("InnoDB"));
    admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, padre INT, FOREIGN KEY "
                                "(padre) REFERENCES %2 (id)) ENGINE=InnoDB")
                     .arg(qualified(kAccented, QStringLiteral("hijo")),
                          qualified(kAccented, QStringLiteral("padre"))));
    createTable(*admin_, kAccented, QStringLiteral("facturas"), QStringLiteral("InnoDB"));
    createTable(*admin_, kAccented, QStringLiteral("quieta_i"), QStringLiteral("InnoDB"));
    for (const QString& database : {kSecond, kBystander}) {
        createTable(*admin_, database, QStringLiteral("clientes"), QStringLiteral("MyISAM"));
        createTable(*admin_, database, QStringLiteral("facturas"), QStringLiteral("InnoDB"));
    }
}

void TstRunServer::cleanupTestCase() {
    if (admin_)
        dropFixture(*admin_, QStringLiteral("velmora\\_run\\_"), {kReader, kLimited});
}

void TstRunServer::bothDirections_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<QStringList>("rows"); // database, table, mark, ...
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("converted");
    QTest::addColumn<QStringList>("refused"); // "database.table", then part of the message

    QTest::newRow("MyISAM a InnoDB")
        << 1 << QStringList{kAccented, "clientes", "Sí",      kSecond,  "clientes",
                            "Sí",      kAccented,  "ancha",   "Sí",     kAccented,
                            kOddName,  "Sí",       kAccented, "quieta", "No"}
        << "InnoDB"
        << QStringList{kAccented + ".clientes", kSecond + ".clientes", kAccented + "." + kOddName}
        << QStringList{kAccented + ".ancha", "Error 1118: "};
    QTest::newRow("InnoDB a MyISAM")
        << 0 << QStringList{kAccented, "padre", "Sí",       kAccented,  "facturas",
                            "Sí",      kSecond, "facturas", "Sí",       kAccented,
                            "hijo",    "Sí",    kAccented,  "quieta_i", "No"}
        << "MyISAM" << QStringList{kAccented + ".facturas", kSecond + ".facturas"}
        << QStringList{kAccented + ".padre", "Error 1217: ", kAccented + ".hijo", "Error 1217: "};
}

void TstRunServer::bothDirections() {
    QFETCH(int, option);
    QFETCH(QStringList, rows);
    QFETCH(QString, target);
    QFETCH(QStringList, converted);
    QFETCH(QStringList, refused);
    QVERIFY(admin_);

    QMap<QString, QString> expected = serverEngines(*admin_);
    for (const QString& table : converted)
        expected[table] = target;

    RunWindow window(basesFor(params_));
    QList<GridRow> grid;
    for (qsizetype i = 0; i < rows.size(); i += 3)
        grid << GridRow{rows[i], rows[i + 1], rows[i + 2]};
    window.fill(grid);
    window.selectDirection(option);
    window.proceed();

    QCOMPARE(serverEngines(*admin_), expected);
    QCOMPARE(window.ui.beeps, refused.size() / 2);
    QCOMPARE(window.lastMessage().style, 48);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.size(), refused.size() / 2);
    for (qsizetype i = 0; i < refused.size(); i += 2) {
        QVERIFY2(named.contains(refused[i]), qPrintable(window.lastMessage().prompt));
        QVERIFY2(named.value(refused[i]).contains(refused[i + 1]),
                 qPrintable(named.value(refused[i])));
    }
    QVERIFY(window.form->isEnabled());
}

void TstRunServer::refusedDatabaseNeverReachesAnother_data() {
    QTest::addColumn<bool>("databaseExists");
    QTest::addColumn<bool>("limitedUser");
    QTest::addColumn<QString>("message");
    QTest::newRow("database missing") << false << false << "Error 1146: ";
    QTest::newRow("no rights on the database") << true << true << "Error 1142: ";
}

// One session serves every database of the run. The second database is missing, or the user may
// work on the first one only; the first one holds tables of the second one's rows too, which a
// statement that left its database to the session's default would convert. Each of those rows
// is refused by the server for its own table, and the session goes on with the rest.
void TstRunServer::refusedDatabaseNeverReachesAnother() {
    QFETCH(bool, databaseExists);
    QFETCH(bool, limitedUser);
    QFETCH(QString, message);
    QVERIFY(admin_);

    const QString first = QStringLiteral("velmora_run_uno");
    const QString second = QStringLiteral("velmora_run_vedada");
    const QString table = QStringLiteral("comun_fallo_conexion");
    const QString other = QStringLiteral("otra");
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(first));
    for (const QString& name : {QStringLiteral("antes"), table, other, QStringLiteral("despues")})
        createTable(*admin_, first, name, QStringLiteral("MyISAM"));
    if (databaseExists) {
        admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(second));
        createTable(*admin_, second, table, QStringLiteral("MyISAM"));
    }
    admin_->exec(
        QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kLimited, kUserPassword));
    admin_->exec(
        QStringLiteral("GRANT ALL ON %1.* TO '%2'@'%'").arg(quoteIdentifier(first), kLimited));

    RunWindow window(limitedUser ? basesFor(params_, kLimited, kUserPassword) : basesFor(params_));
    window.fill({{first, QStringLiteral("antes")},
                 {second, table},
                 {second, other},
                 {first, QStringLiteral("despues")}});
    window.selectDirection(1);
    const qlonglong asked = connectionsAsked(*admin_);
    window.proceed();
    QCOMPARE(connectionsAsked(*admin_) - asked, qlonglong(1));

    QCOMPARE(admin_->engineOf(first, QStringLiteral("antes")), QStringLiteral("InnoDB"));
    QCOMPARE(admin_->engineOf(first, table), QStringLiteral("MyISAM"));
    QCOMPARE(admin_->engineOf(first, other), QStringLiteral("MyISAM"));
    QCOMPARE(admin_->engineOf(first, QStringLiteral("despues")), QStringLiteral("InnoDB"));
    if (databaseExists)
        QCOMPARE(admin_->engineOf(second, table), QStringLiteral("MyISAM"));
    QCOMPARE(window.ui.beeps, 2);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), (QStringList{second + "." + table, second + "." + other}));
    for (const QString& text : named)
        QVERIFY2(text.contains(message), qPrintable(text));
}

void TstRunServer::tableHeldByAnotherSession() {
    QVERIFY(admin_);
    AdminSession holder(params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    holder.exec(QStringLiteral("SELECT * FROM %1 FOR UPDATE")
                    .arg(qualified(kAccented, QStringLiteral("facturas"))));

    RunWindow window(std::make_shared<ShortLockWaitBases>(basesFor(params_)));
    window.fill({{kAccented, QStringLiteral("facturas")}, {kSecond, QStringLiteral("facturas")}});
    window.selectDirection(0);
    window.proceed();
    holder.exec(QStringLiteral("ROLLBACK"));

    QCOMPARE(admin_->engineOf(kAccented, QStringLiteral("facturas")), QStringLiteral("InnoDB"));
    QCOMPARE(admin_->engineOf(kSecond, QStringLiteral("facturas")), QStringLiteral("MyISAM"));
    QCOMPARE(window.ui.beeps, 1);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), QStringList{kAccented + ".facturas"});
    QVERIFY2(named.first().contains(QStringLiteral("Error 1205: ")), qPrintable(named.first()));
}

// Proceder twice over one listing: the second run finds the tables in the target engine already
// and sends the server no engine change.
void TstRunServer::secondRunSendsNothingToWhatIsDone() {
    QVERIFY(admin_);
    RunWindow window(basesFor(params_));
    window.fill({{kSecond, QStringLiteral("clientes")}, {kSecond, QStringLiteral("facturas")}});
    window.selectDirection(1);
    window.proceed();
    QCOMPARE(admin_->engineOf(kSecond, QStringLiteral("clientes")), QStringLiteral("InnoDB"));
    QCOMPARE(admin_->engineOf(kSecond, QStringLiteral("facturas")), QStringLiteral("InnoDB"));

    auto altersSoFar = [&] {
        return admin_->query(QStringLiteral("SHOW GLOBAL STATUS LIKE 'Com_alter_table'"))
            .value(0)
            .value(1)
            .toLongLong();
    };
    const qlonglong before = altersSoFar();
    window.proceed();
    QCOMPARE(altersSoFar(), before);
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(window.lastMessage().informative.section(QLatin1Char('\n'), 0, 1),
             QStringLiteral("Se cambiaron 0 tablas.\n2 tablas ya estaban en InnoDB."));
}

// A global max_statement_time does not cut an engine change short: the statement, held by another
// session's lock past the limit, converts once the lock goes.
void TstRunServer::serverStatementLimitIgnored() {
    QVERIFY(admin_);
    const testing_support::ScopedGlobal limit(*admin_, QStringLiteral("max_statement_time"),
                                              QStringLiteral("1"));
    AdminSession holder(params_);
    holder.exec(QStringLiteral("START TRANSACTION"));
    holder.exec(QStringLiteral("SELECT * FROM %1 FOR UPDATE")
                    .arg(qualified(kAccented, QStringLiteral("facturas"))));
    AdminSession watcher(params_);
    const QString statement =
        alter(kAccented, QStringLiteral("facturas"), QStringLiteral("MYISAM"));

    RunWindow window(basesFor(params_));
    bool released = false;
    window.ui.onDoEvents = [&] {
        if (released)
            return;
        // Released once the server has let the statement wait past its own limit.
        const QString waitedMs = lockWaiter(watcher, statement, QStringLiteral("time_ms"));
        if (!waitedMs.isEmpty() && waitedMs.toDouble() > 1500) {
            holder.exec(QStringLiteral("ROLLBACK"));
            released = true;
        }
    };
    window.fill({{kAccented, QStringLiteral("facturas")}});
    window.selectDirection(0);
    window.proceed();
    if (!released)
        holder.exec(QStringLiteral("ROLLBACK"));

    QVERIFY(released);
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(admin_->engineOf(kAccented, QStringLiteral("facturas")), QStringLiteral("MyISAM"));
}

void TstRunServer::userWithoutAlterPrivilege() {
    QVERIFY(admin_);
    admin_->exec(
        QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kReader, kUserPassword));
    admin_->exec(
        QStringLiteral("GRANT SELECT ON %1.* TO '%2'@'%'").arg(quoteIdentifier(kSecond), kReader));
    // An engine change needs ALTER, CREATE and INSERT on the table.
    admin_->exec(QStringLiteral("GRANT ALTER, CREATE, INSERT ON %1 TO '%2'@'%'")
                     .arg(qualified(kSecond, QStringLiteral("facturas")), kReader));

    RunWindow window(basesFor(params_, kReader, kUserPassword));
    window.fill({{kSecond, QStringLiteral("clientes")}, {kSecond, QStringLiteral("facturas")}});
    window.selectDirection(1);
    window.proceed();

    QCOMPARE(admin_->engineOf(kSecond, QStringLiteral("clientes")), QStringLiteral("MyISAM"));
    QCOMPARE(admin_->engineOf(kSecond, QStringLiteral("facturas")), QStringLiteral("InnoDB"));
    QCOMPARE(window.ui.beeps, 1);
    const QMap<QString, QString> named = summarised(window.lastMessage());
    QCOMPARE(named.keys(), QStringList{kSecond + ".clientes"});
    QVERIFY2(named.first().contains(QStringLiteral("Error 1142: ")), qPrintable(named.first()));
}

void TstRunServer::serverStoppedMidRun() {
    QVERIFY(admin_);
    OwnServer server(params_.sandboxScript);
    QVERIFY2(!params_.sandboxScript.isEmpty(), "VELMORA_SANDBOX_SCRIPT is not set");
    QVERIFY2(server.start(), "could not start a server of the test's own");

    QList<GridRow> grid;
    {
        AdminSession admin(server.params);
        for (int d = 1; d <= 3; ++d) {
            const QString database = QStringLiteral("velmora_run_parada_%1").arg(d);
            admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
            admin.exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
            for (int t = 1; t <= 3; ++t) {
                const QString table = QStringLiteral("t%1").arg(t);
                createTable(admin, database, table, QStringLiteral("MyISAM"));
                grid << GridRow{database, table};
            }
        }
    }

    // Stopped while the third row's statement, over the run's one session, waits for another
    // session's lock: its row is refused with the lost session, and each further database's
    // first row asks for a new one in vain. Every row shows its caption at its own DoEvents; the
    // waits for the server add more of them.
    auto holder = std::make_unique<AdminSession>(server.params);
    holder->exec(
        QStringLiteral("LOCK TABLES %1 WRITE").arg(qualified(grid[2].database, grid[2].table)));
    auto watcher = std::make_unique<AdminSession>(server.params);
    RunWindow window(basesFor(server.params));
    window.fill(grid);
    window.selectDirection(1);
    bool stopped = false;
    QStringList captions;
    window.ui.onDoEvents = [&] {
        const QString caption = window.form->Label4->text().section(QStringLiteral("\r\n"), 0, 0);
        if (captions.isEmpty() || captions.back() != caption)
            captions << caption;
        if (stopped || !watcher)
            return;
        if (lockWaiter(*watcher, alter(grid[2].database, grid[2].table)).isEmpty())
            return;
        watcher.reset();
        // The lock is held to the end: the statement meets the server's shutdown.
        stopped = server.stop();
    };
    bool enabledAtSummary = false;
    window.ui.onMsgBox = [&] { enabledAtSummary = window.form->isEnabled(); };
    QElapsedTimer elapsed;
    elapsed.start();
    window.proceed();
    QVERIFY(stopped);
    // Far beyond the connect timeout; only a hang gets here.
    QVERIFY2(elapsed.elapsed() < 120000, "the run hung after the server stopped");

    QCOMPARE(captions.size(), grid.size());
    QVERIFY(enabledAtSummary);
    QVERIFY(window.form->isEnabled());
    QVERIFY(window.form->Label4->isHidden());
    QCOMPARE(window.ui.beeps, grid.size() - 2);
    QStringList remaining;
    for (const GridRow& row : grid.mid(2))
        remaining << row.database + QLatin1Char('.') + row.table;
    QCOMPARE(summarised(window.lastMessage()).keys(), remaining);

    QVERIFY(server.start());
    AdminSession admin(server.params);
    for (qsizetype i = 0; i < grid.size(); ++i)
        QCOMPARE(admin.engineOf(grid[i].database, grid[i].table),
                 i < 2 ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"));
}

// A session killed during one table of three: that table is refused, and the next one asks for
// one new session instead of going over the dead one.
void TstRunServer::killedSessionReplaced() {
    QVERIFY(admin_);
    const QString database = QStringLiteral("velmora_run_matada");
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
    QList<GridRow> grid;
    for (const QString& table :
         {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")}) {
        createTable(*admin_, database, table, QStringLiteral("MyISAM"));
        grid << GridRow{database, table};
    }
    AdminSession holder(params_);
    holder.exec(
        QStringLiteral("LOCK TABLES %1 WRITE").arg(qualified(database, QStringLiteral("t2"))));

    RunWindow window(basesFor(params_));
    window.fill(grid);
    window.selectDirection(1);
    bool killed = false;
    window.ui.onDoEvents = [&] {
        if (killed)
            return;
        const QString waiting = lockWaiter(*admin_, alter(database, QStringLiteral("t2")));
        if (waiting.isEmpty())
            return;
        admin_->exec(QStringLiteral("KILL CONNECTION %1").arg(waiting));
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        killed = true;
    };
    const qlonglong asked = connectionsAsked(*admin_);
    window.proceed();

    QVERIFY(killed);
    QCOMPARE(connectionsAsked(*admin_) - asked, qlonglong(2));
    QCOMPARE(admin_->engineOf(database, QStringLiteral("t1")), QStringLiteral("InnoDB"));
    QCOMPARE(admin_->engineOf(database, QStringLiteral("t2")), QStringLiteral("MyISAM"));
    QCOMPARE(admin_->engineOf(database, QStringLiteral("t3")), QStringLiteral("InnoDB"));
    QCOMPARE(window.ui.beeps, 1);
    QCOMPARE(summarised(window.lastMessage()).keys(),
             QStringList{database + QStringLiteral(".t2")});
}

void TstRunServer::longTable_data() {
    QTest::addColumn<int>("answer"); // to the close request during the long table
    QTest::newRow("close request answered No") << int(kovra::MsgBoxResult::No);
    QTest::newRow("close request answered Yes") << int(kovra::MsgBoxResult::Yes);
}

// A table whose statement takes its time, held here by another session's lock for as long as the
// test needs: the window goes on painting, the status line shows the time taken, and a close
// request stops the run only between tables.
void TstRunServer::longTable() {
    QFETCH(int, answer);
    QVERIFY(admin_);
    const QString database = QStringLiteral("velmora_run_larga");
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
    createTable(*admin_, database, QStringLiteral("grande"), QStringLiteral("MyISAM"));
    createTable(*admin_, database, QStringLiteral("siguiente"), QStringLiteral("MyISAM"));
    AdminSession holder(params_);
    holder.exec(
        QStringLiteral("LOCK TABLES %1 WRITE").arg(qualified(database, QStringLiteral("grande"))));

    RunWindow window(basesFor(params_));
    window.fill({{database, QStringLiteral("grande")}, {database, QStringLiteral("siguiente")}});
    window.selectDirection(1);
    WindowPaints paints(window.form.get(), window.form->Label4);
    // Something over the window keeps asking it to repaint, as a window moved across it does.
    QTimer exposer;
    exposer.setInterval(10);
    QObject::connect(&exposer, &QTimer::timeout, window.form.get(), [&] { window.form->update(); });
    exposer.start();
    window.ui.answers = {kovra::MsgBoxResult::Yes, answer};

    // The paints while the long table's statement ran.
    const QString working = QStringLiteral("tabla 1 de 2: %1.grande\r\nCambiando...").arg(database);
    const QRegularExpression elapsed(QStringLiteral("Cambiando\\.\\.\\. \\d+:\\d\\d"));
    auto during = [&] {
        std::vector<WindowPaints::Paint> painted;
        for (const auto& paint : paints.paints)
            if (paint.label.startsWith(working))
                painted.push_back(paint);
        return painted;
    };
    auto timeShown = [&] {
        const auto painted = during();
        return std::any_of(painted.cbegin(), painted.cend(), [&](const WindowPaints::Paint& paint) {
            return elapsed.match(paint.label).hasMatch();
        });
    };
    // The window's own DoEvents, then the test's part: once the statement waits for the lock, the
    // user asks to close the window; once the window has shown enough of its waiting, the lock
    // goes.
    constexpr std::size_t kPaintsWhileHeld = 20;
    bool held = false;
    bool released = false;
    window.ui.onDoEvents = [&] {
        QCoreApplication::processEvents();
        if (!held) {
            held = !lockWaiter(*admin_, alter(database, QStringLiteral("grande"))).isEmpty();
            if (held)
                window.form->close();
        } else if (!released && during().size() >= kPaintsWhileHeld && timeShown()) {
            holder.exec(QStringLiteral("UNLOCK TABLES"));
            released = true;
        }
    };
    bool ended = false;
    try {
        window.form->cmdProceder_Click();
    } catch (const velmora::ProgramEnded& end) {
        ended = true;
        QCOMPARE(end.exitCode, 0);
    }
    exposer.stop();

    QVERIFY(held);
    QVERIFY2(released, qPrintable(QStringLiteral("%1 paints during the statement, time %2")
                                      .arg(during().size())
                                      .arg(timeShown() ? "shown" : "never shown")));
    QCOMPARE(window.ui.messages.size(), std::size_t(3));
    QCOMPARE(window.ui.messages[1].title, QStringLiteral("Detener"));
    QCOMPARE(admin_->engineOf(database, QStringLiteral("grande")), QStringLiteral("InnoDB"));
    if (answer == kovra::MsgBoxResult::Yes) {
        QVERIFY(ended);
        QCOMPARE(admin_->engineOf(database, QStringLiteral("siguiente")), QStringLiteral("MyISAM"));
        QCOMPARE(window.lastMessage().prompt,
                 QStringLiteral("Proceso terminado\r\nSe detuvo a petición: quedó 1 tabla "
                                "marcada sin procesar"));
    } else {
        QVERIFY(!ended);
        QCOMPARE(admin_->engineOf(database, QStringLiteral("siguiente")), QStringLiteral("InnoDB"));
        QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
        QVERIFY(window.form->isEnabled());
    }
}

void TstRunServer::progressReadFromTheProcessList_data() {
    QTest::addColumn<int>("kills"); // of the window's own session, during the statement
    QTest::newRow("window's session kept") << 0;
    QTest::newRow("window's session killed once: replaced") << 1;
    QTest::newRow("killed twice: replaced once, then no more reading") << 2;
}

// A statement held by another session's lock reports no progress of its own; the window reads
// what the process list says of it over its own session, on the run's clock, which the test
// drives. Losing that session never touches the run: it is replaced once.
void TstRunServer::progressReadFromTheProcessList() {
    QFETCH(int, kills);
    QVERIFY(admin_);
    const QString database = QStringLiteral("velmora_run_vigilada");
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
    createTable(*admin_, database, QStringLiteral("retenida"), QStringLiteral("MyISAM"));
    AdminSession holder(params_);
    holder.exec(QStringLiteral("LOCK TABLES %1 WRITE")
                    .arg(qualified(database, QStringLiteral("retenida"))));

    ManualClock clock;
    const auto bases = basesFor(params_);
    RunWindow window(bases, &clock);
    bases->AbrirBdD(window.form->cnConexion);
    window.fill({{database, QStringLiteral("retenida")}});
    window.selectDirection(1);

    auto sessionOf = [](const kovra::ConnectionRef& connection) {
        const auto* maria = dynamic_cast<const kovra::MariaConnection*>(connection.get());
        return maria ? maria->SessionId() : 0UL;
    };
    // What the server counts of a session's statements: it grows with every read.
    auto queryIdOf = [&](unsigned long session) {
        return admin_
            ->query(QStringLiteral("SELECT QUERY_ID FROM information_schema.processlist WHERE "
                                   "id = %1")
                        .arg(session))
            .value(0)
            .value(0)
            .toLongLong();
    };
    const QString waiting = QStringLiteral("esperando un bloqueo de otra sesión");
    std::vector<unsigned long> watchers{sessionOf(window.form->cnConexion)};
    int killed = 0;
    std::int64_t lastKillMs = 0;
    qlonglong readsBefore = -1;
    bool released = false;
    // Each turn of the run's wait moves its clock on by a tenth of a second.
    window.ui.onDoEvents = [&] {
        clock.advance(100);
        if (released)
            return;
        const unsigned long watcher = sessionOf(window.form->cnConexion);
        // None while the new one is being asked for.
        if (watcher != 0 && watcher != watchers.back())
            watchers.push_back(watcher);
        if (killed < kills) {
            if (killed == 0 && !window.form->Label4->text().contains(waiting))
                return;
            if (killed > 0 && watchers.size() < 2)
                return;
            admin_->exec(QStringLiteral("KILL CONNECTION %1").arg(watchers.back()));
            ++killed;
            lastKillMs = clock.NowMs();
            return;
        }
        if (kills == 0 && !window.form->Label4->text().contains(waiting))
            return;
        if (kills == 1) {
            // The new session reads too.
            if (watchers.size() < 2)
                return;
            if (readsBefore < 0)
                readsBefore = queryIdOf(watcher);
            if (queryIdOf(watcher) <= readsBefore)
                return;
        }
        // Time for ten more reads, had a second new session been asked for.
        if (kills == 2 && clock.NowMs() < lastKillMs + 10 * kovra::ProgressPoll::kEveryMs)
            return;
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        released = true;
    };
    window.proceed();

    QVERIFY(released);
    QCOMPARE(admin_->engineOf(database, QStringLiteral("retenida")), QStringLiteral("InnoDB"));
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
    QCOMPARE(window.ui.beeps, 0);
    QCOMPARE(watchers.size(), std::size_t(std::min(kills, 1) + 1));
}

// The whole run's estimate, from the sizes that the listing's catalogue gave each marked row, at
// the pace of the converted ones. The run's clock is the test's: each marked row starts 70 s after
// the one before, so that the second is past the estimate's first minute. With one session a
// marked row starts once the one before it has been concluded: its line as first shown counts
// every row before it, whatever rows pass by while its statement runs.
void TstRunServer::wholeRunEstimate() {
    QVERIFY(admin_);
    // No progress reports, which would count the current table as partly done.
    const testing_support::ScopedGlobal quiet(*admin_, QStringLiteral("progress_report_time"),
                                              QStringLiteral("0"));
    const QString database = QStringLiteral("velmora_run_estimación");
    admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
    // Sizes far apart, so that the size of another row changes the estimate; the unmarked one
    // between the marked ones is the largest.
    const QList<QPair<QString, int>> tables{
        {"a", 200}, {"b", 2000}, {"b_sin_marcar", 20000}, {"c", 5000}};
    for (const auto& [table, rows] : tables)
        createFilledTable(*admin_, database, table, rows);
    QMap<QString, double> bytes;
    for (const QStringList& row :
         admin_->query(QStringLiteral("SELECT table_name, data_length + index_length FROM "
                                      "information_schema.tables WHERE table_schema = '%1'")
                           .arg(database)))
        bytes.insert(row.value(0), row.value(1).toDouble());

    auto bases = basesFor(params_);
    ManualClock clock;
    RunWindow window(bases, &clock);
    window.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                            [] { return std::make_shared<kovra::BarDeControles>(); });
    bases->AbrirBdD(window.form->cnConexion);
    window.form->optTipo[1]->setChecked(true);
    window.form->optTipo_Click(1);
    QTRY_VERIFY_WITH_TIMEOUT(!window.form->VerdictsPending(), 120000);
    kovra::FlexGrid& grid = *window.form->mfgReja;
    for (int row = 1; row < grid.Rows(); ++row)
        if (grid.TextMatrix(row, 1) != database || grid.TextMatrix(row, 2) == "b_sin_marcar")
            window.form->Plan().SetMarked(row - 1, false);

    constexpr std::int64_t kRowMs = 70000;
    QMap<QString, QString> firstShown; // a marked row's caption → the line under it
    window.ui.onDoEvents = [&] {
        const QString text = window.form->Label4->text();
        const QString caption = text.section("\r\n", 0, 0);
        if (text.startsWith(QStringLiteral("tabla ")) && !firstShown.contains(caption)) {
            firstShown.insert(caption, text.section("\r\n", 1));
            clock.advance(kRowMs);
        }
    };
    window.proceed();
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));

    // The marked tables in the grid's order, which is the catalogue's.
    QStringList order;
    for (int row = 1; row < grid.Rows(); ++row)
        if (grid.TextMatrix(row, 3) == QStringLiteral("Sí"))
            order << grid.TextMatrix(row, 2);
    QCOMPARE(order.size(), 3);
    for (int place = 1; place <= 3; ++place) {
        const QString first =
            QStringLiteral("tabla %1 de 3: %2.%3").arg(place).arg(database, order[place - 1]);
        QVERIFY2(firstShown.contains(first), qPrintable(first));
        // At 70 s a place: the ones before converted, this one and the rest to go.
        double done = 0;
        double left = 0;
        for (int each = 0; each < 3; ++each)
            (each < place - 1 ? done : left) += bytes.value(order[each]);
        const QString expected =
            place == 1
                ? QString()
                : QStringLiteral("en total quedan ") +
                      velmora::RemainingText(std::llround(left * kRowMs * (place - 1) / done));
        const QString shown = firstShown.value(first);
        QVERIFY2(expected.isEmpty() ? !shown.contains(QStringLiteral("en total"))
                                    : shown.endsWith(expected),
                 qPrintable(QStringLiteral("%1: %2, not %3").arg(first, shown, expected)));
    }
}

void TstRunServer::smallRunWithoutReports_data() {
    QTest::addColumn<int>("sessions");
    QTest::addColumn<bool>("largeMarked");
    QTest::newRow("one session, every marked table small") << 1 << false;
    QTest::newRow("one session, a large table marked") << 1 << true;
    QTest::newRow("three sessions, every marked table small") << 3 << false;
    QTest::newRow("three sessions, a large table marked") << 3 << true;
}

// A run's sessions ask the server for none of its progress reports where the catalogue gives
// every marked table of the run as small; one large marked table keeps them for every session,
// those converting another database's small tables too, and an unmarked one counts for nothing.
// With a ceiling of three the run adds a session, asked for without waiting: it goes as quiet as
// the first. Told by the server's own log of each session.
void TstRunServer::smallRunWithoutReports() {
    QFETCH(int, sessions);
    QFETCH(bool, largeMarked);
    QVERIFY(admin_);
    const QString small = QStringLiteral("velmora_run_informes_pequeñas");
    const QString large = QStringLiteral("velmora_run_informes_grande");
    for (const QString& database : {small, large})
        admin_->exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
    for (int table = 1; table <= 8; ++table)
        createFilledTable(*admin_, small, QStringLiteral("t%1").arg(table), 10);
    createFilledTable(*admin_, large, QStringLiteral("a"), 10);
    // Over a MiB of data: 12,000 rows of 100 bytes.
    createFilledTable(*admin_, large, QStringLiteral("b"), 12000);

    // The run's clock moves with its turns, so that the growth measures as many tables ended
    // whatever the machine's pace.
    ManualClock clock;
    auto bases = basesFor(params_);
    RunWindow window(bases, &clock, sessions);
    window.factory.Register(QString::fromLatin1(kovra::ProgId::DeControles),
                            [] { return std::make_shared<kovra::BarDeControles>(); });
    bases->AbrirBdD(window.form->cnConexion);
    window.form->optTipo[1]->setChecked(true);
    window.form->optTipo_Click(1);
    QTRY_VERIFY_WITH_TIMEOUT(!window.form->VerdictsPending(), 120000);
    kovra::FlexGrid& grid = *window.form->mfgReja;
    QList<GridRow> marked; // in the grid's order
    for (int row = 1; row < grid.Rows(); ++row) {
        const GridRow entry{grid.TextMatrix(row, 1), grid.TextMatrix(row, 2)};
        if ((entry.database == small || entry.database == large) &&
            (largeMarked || entry.database != large || entry.table != QLatin1String("b")))
            marked << entry;
        else
            window.form->Plan().SetMarked(row - 1, false);
    }
    QCOMPARE(marked.size(), qsizetype(largeMarked ? 10 : 9));

    // With more than one session, the sixth marked table is held by another session's lock until
    // the seventh has converted: only a session added meanwhile can take it. Should none come,
    // the lock goes rather than the run waiting for ever.
    const bool holding = sessions > 1;
    const GridRow& held = marked[5];
    const GridRow& next = marked[6];
    AdminSession holder(params_);
    if (holding)
        holder.exec(
            QStringLiteral("LOCK TABLES %1 WRITE").arg(qualified(held.database, held.table)));
    bool released = !holding;
    bool rescued = false;
    window.ui.onDoEvents = [&] {
        QCoreApplication::processEvents();
        clock.advance(100);
        if (released || lockWaiter(*admin_, alter(held.database, held.table)).isEmpty() ||
            admin_->engineOf(next.database, next.table) != QLatin1String("InnoDB"))
            return;
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        released = true;
    };
    QTimer::singleShot(60000, window.form.get(), [&] {
        if (released)
            return;
        rescued = true;
        released = true;
        holder.exec(QStringLiteral("UNLOCK TABLES"));
    });

    const testing_support::ScopedGlobal toTable(*admin_, QStringLiteral("log_output"),
                                                QStringLiteral("'TABLE'"));
    admin_->exec(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
    {
        const testing_support::ScopedGlobal logged(*admin_, QStringLiteral("general_log"),
                                                   QStringLiteral("ON"));
        window.proceed();
    }
    QVERIFY2(!rescued, "no session was added to take the table after the held one");
    QCOMPARE(window.lastMessage().prompt, QStringLiteral("Proceso terminado"));
    QCOMPARE(admin_->engineOf(large, QStringLiteral("b")),
             largeMarked ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM"));

    // The run's sessions are those that changed a table's engine.
    QSet<QString> quiet;
    QSet<QString> converting;
    for (const QStringList& entry :
         admin_->query(QStringLiteral("SELECT thread_id, CONVERT(argument USING utf8mb4) FROM "
                                      "mysql.general_log ORDER BY event_time"))) {
        const QString text = entry.value(1);
        if (text == QLatin1String("SET SESSION progress_report_time = 0"))
            quiet.insert(entry.value(0));
        else if (text.startsWith(QLatin1String("ALTER TABLE")))
            converting.insert(entry.value(0));
    }
    if (holding)
        QVERIFY2(converting.size() >= 2, qPrintable(QString::number(converting.size())));
    else
        QCOMPARE(converting.size(), qsizetype(1));
    for (const QString& thread : converting)
        QVERIFY2(quiet.contains(thread) == !largeMarked, qPrintable(thread));
}

QTEST_MAIN(TstRunServer)
#include "tst_run_server.moc"
