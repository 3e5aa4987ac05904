// The online conversion against the real server: a table converted while another session writes
// to it ends identical to a control copy given the same writes, in both directions and for both
// kinds of key; whatever fails before the swap leaves the original as it was and nothing of ours;
// what a killed conversion left is removed by the next.
#include "OnlineFixture.h"
#include "run/OnlineConversion.h"
#include "run/OnlineCopy.h"
#include "run/RunClock.h"

#include <QTest>

using namespace online_tests;
using velmora::OnlineConversion;
using velmora::OnlineCopy;
using velmora::OnlineStatement;

Q_DECLARE_METATYPE(OnlineStatement::Kind)

namespace {

const QString kDatabase = QStringLiteral("velmora_en_linea");
constexpr int kRows = 3000;

struct Shape {
    QString create; // %1: the table, %2: the engine
    QString fill;   // %1: the table
    QStringList writes;
};

Shape autoKey() {
    return {QStringLiteral("CREATE TABLE %1 (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, v "
                           "VARCHAR(40) NOT NULL, n INT NULL, KEY n (n), KEY `v, ``n``` (v(10), n) "
                           "COMMENT 'a, (b)', KEY nb (n) USING BTREE) ENGINE=%2"),
            QStringLiteral("INSERT INTO %1 (v, n) SELECT CONCAT('fila ', seq), seq % 17 FROM "
                           "seq_1_to_3000"),
            {QStringLiteral("INSERT INTO %1 (v, n) VALUES ('nueva %2', %2)"),
             // Negative: an upward move raises InnoDB's counter, and a later insert would take
             // the key that another row's move needs.
             QStringLiteral("UPDATE %1 SET id = -id WHERE id = %2"),
             QStringLiteral("UPDATE %1 SET v = CONCAT(v, 'x'), n = NULL WHERE id = %2 + 7"),
             QStringLiteral("DELETE FROM %1 WHERE id = %2 + 3")}};
}

// No primary key: a unique key of two NOT NULL columns, the second one text.
Shape uniqueKey() {
    return {QStringLiteral("CREATE TABLE %1 (a INT NOT NULL, b VARCHAR(12) NOT NULL, v "
                           "VARCHAR(40) NULL, u INT NULL, UNIQUE KEY u (u), UNIQUE KEY ab (a, "
                           "b)) ENGINE=%2"),
            QStringLiteral("INSERT INTO %1 (a, b, v) SELECT seq DIV 3, CONCAT('k', seq % 3), "
                           "CONCAT('fila ', seq) FROM seq_1_to_3000"),
            {QStringLiteral("INSERT INTO %1 (a, b, v) VALUES (%2 + 5000, 'w', 'nueva')"),
             QStringLiteral("UPDATE %1 SET b = CONCAT(b, 'z') WHERE a = %2 DIV 3"),
             QStringLiteral("UPDATE %1 SET a = a + 100000 WHERE a = %2 DIV 3 + 5"),
             QStringLiteral("DELETE FROM %1 WHERE a = %2 DIV 3 + 9 AND b = 'k1'")}};
}

QString inDb(const QString& table) {
    return quoteIdentifier(kDatabase) + QLatin1Char('.') + quoteIdentifier(table);
}

void makeTable(AdminSession& admin, const Shape& shape, const QString& table,
               const QString& engine) {
    admin.exec(shape.create.arg(inDb(table), engine));
    admin.exec(shape.fill.arg(inDb(table)));
}

// A copy made as the conversion should leave the table: same rows, same counter, other engine.
void makeControl(AdminSession& admin, const QString& table, const QString& control,
                 const QString& target) {
    admin.exec(QStringLiteral("CREATE TABLE %1 LIKE %2").arg(inDb(control), inDb(table)));
    admin.exec(QStringLiteral("INSERT INTO %1 SELECT * FROM %2").arg(inDb(control), inDb(table)));
    const QString next =
        admin
            .query(QStringLiteral("SELECT auto_increment FROM information_schema.tables WHERE "
                                  "table_schema = '%1' AND table_name = '%2'")
                       .arg(kDatabase, table))
            .at(0)
            .at(0);
    admin.exec(QStringLiteral("ALTER TABLE %1 ENGINE=%2%3")
                   .arg(inDb(control), target,
                        next.isEmpty() ? QString() : QStringLiteral(", AUTO_INCREMENT=") + next));
}

void freshDatabase(AdminSession& admin) {
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
    admin.exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(kDatabase));
    // The fixtures' rows come from the server's sequences, seen from a database.
    admin.exec(QStringLiteral("USE ") + quoteIdentifier(kDatabase));
}

OnlineCopy::Settings smallChunks() {
    OnlineCopy::Settings settings;
    settings.firstChunkRows = 100;
    settings.maxChunkRows = 200;
    settings.lockWaitSeconds = 1;
    settings.swapAttempts = 2;
    return settings;
}

} // namespace

class TstOnlineServer : public QObject {
    Q_OBJECT
private slots:
    void convertsWhileWritten_data();
    void convertsWhileWritten();
    void failureLeavesTheOriginal_data();
    void failureLeavesTheOriginal();
    void killedConversionsLeftoversRemoved();
    void cannotGoOnline_data();
    void cannotGoOnline();
    void cleanupTestCase();
};

void TstOnlineServer::convertsWhileWritten_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("composite");
    QTest::newRow("InnoDB a MyISAM, clave primaria")
        << QStringLiteral("InnoDB") << QStringLiteral("MyISAM") << false;
    QTest::newRow("MyISAM a InnoDB, clave primaria")
        << QStringLiteral("MyISAM") << QStringLiteral("InnoDB") << false;
    QTest::newRow("InnoDB a MyISAM, clave única")
        << QStringLiteral("InnoDB") << QStringLiteral("MyISAM") << true;
    QTest::newRow("MyISAM a InnoDB, clave única")
        << QStringLiteral("MyISAM") << QStringLiteral("InnoDB") << true;
}

void TstOnlineServer::convertsWhileWritten() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, composite);
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    freshDatabase(admin);
    const Shape shape = composite ? uniqueKey() : autoKey();
    // A name that needs its backticks doubled, long enough to be cut in ours.
    const QString table = QStringLiteral("pedidos `de` la tienda con un nombre largo de verdad");
    const QString control = QStringLiteral("control");
    makeTable(admin, shape, table, source);
    makeControl(admin, table, control, target);

    const velmora::SteadyRunClock clock;
    OnlineCopy copy(kDatabase, table, target, smallChunks(), clock);
    Writer writer(params, inDb(table), inDb(control), shape.writes, kRows);
    TestWait wait;
    int chunks = 0;
    OnlineConversion::Hooks hooks;
    hooks.sending = [&](const OnlineStatement& statement) {
        // Writes between the triggers and the first chunk, and between every two chunks.
        if (statement.kind == OnlineStatement::Kind::Bound ||
            statement.kind == OnlineStatement::Kind::Swap)
            writer.AwaitMore(2);
        if (statement.kind == OnlineStatement::Kind::Copy)
            ++chunks;
    };
    OnlineConversion::Run(copy, openSession(params), wait, hooks);
    // A few more reach the converted table under its own name.
    writer.AwaitMore(4);
    QVERIFY(writer.Stop() > 0);

    QCOMPARE(copy.Result(), OnlineCopy::Outcome::Converted);
    QVERIFY2(chunks >= kRows / 200, qPrintable(QString::number(chunks)));
    QCOMPARE(admin.engineOf(kDatabase, table), target);
    QCOMPARE(shapeOf(admin, kDatabase, table), shapeOf(admin, kDatabase, control));
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
    QVERIFY(!copy.LeftBehind());
}

void TstOnlineServer::failureLeavesTheOriginal_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("failure");
    for (const QString& source : {QStringLiteral("InnoDB"), QStringLiteral("MyISAM")}) {
        const QByteArray suffix = (QStringLiteral(", ") + source).toUtf8();
        QTest::newRow("sin permiso de disparadores" + suffix)
            << source << QStringLiteral("trigger");
        QTest::newRow("copia cancelada" + suffix) << source << QStringLiteral("kill");
        QTest::newRow("tabla retenida al cambiar" + suffix) << source << QStringLiteral("held");
        QTest::newRow("detenida" + suffix) << source << QStringLiteral("stop");
    }
}

void TstOnlineServer::failureLeavesTheOriginal() {
    QFETCH(QString, source);
    QFETCH(QString, failure);
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    AdminSession holder(params);
    freshDatabase(admin);
    const QString table = QStringLiteral("t");
    makeTable(admin, autoKey(), table, source);
    const QStringList before = shapeOf(admin, kDatabase, table);
    const QString target =
        source == QStringLiteral("InnoDB") ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");

    std::shared_ptr<kovra::MariaConnection> session = openSession(params);
    const QString user = QStringLiteral("vlm_sin_disparadores");
    admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user));
    if (failure == QStringLiteral("trigger")) {
        admin.exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY 'clave'").arg(user));
        admin.exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, "
                                  "INDEX ON %1.* TO '%2'@'%'")
                       .arg(quoteIdentifier(kDatabase), user));
        session = openSession(params, user, QStringLiteral("clave"));
    }
    const QString sessionId = QString::number(session->SessionId());

    const velmora::SteadyRunClock clock;
    OnlineCopy copy(kDatabase, table, target, smallChunks(), clock);
    TestWait wait;
    OnlineConversion::Hooks hooks;
    int chunks = 0;
    bool killArmed = false;
    bool killed = false;
    bool holding = false;
    hooks.answered = [&](const OnlineCopy&) {
        if (failure == QStringLiteral("kill") && chunks == 1 && !killed) {
            // The next read of the table waits for this lock, and is cancelled while it does.
            holder.exec(QStringLiteral("LOCK TABLES %1 WRITE").arg(inDb(table)));
            killArmed = true;
        }
    };
    hooks.sending = [&](const OnlineStatement& statement) {
        if (statement.kind == OnlineStatement::Kind::Copy)
            ++chunks;
        if (failure == QStringLiteral("held") && statement.kind == OnlineStatement::Kind::Swap &&
            !holding) {
            holder.exec(QStringLiteral("START TRANSACTION"));
            holder.query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(inDb(table)));
            holding = true;
        }
        // Undoing needs the table too: the holder lets go once the swap has given up.
        if (statement.kind == OnlineStatement::Kind::Cleanup && holding) {
            holder.exec(QStringLiteral("COMMIT"));
            holding = false;
        }
    };
    wait.onPending = [&] {
        if (!killArmed)
            return;
        const auto waiting = admin.query(
            QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE id = %1 AND "
                           "state LIKE 'Waiting for table%'")
                .arg(sessionId));
        if (waiting.at(0).at(0) != QStringLiteral("1"))
            return;
        admin.exec(QStringLiteral("KILL QUERY ") + sessionId);
        holder.exec(QStringLiteral("UNLOCK TABLES"));
        killArmed = false;
        killed = true;
    };
    hooks.stop = [&] { return failure == QStringLiteral("stop") && chunks >= 2; };
    OnlineConversion::Run(copy, session, wait, hooks);

    const OnlineCopy::Outcome expected = failure == QStringLiteral("stop")
                                             ? OnlineCopy::Outcome::Stopped
                                             : OnlineCopy::Outcome::Refused;
    QCOMPARE(copy.Result(), expected);
    if (expected == OnlineCopy::Outcome::Refused)
        QVERIFY(!copy.Reason().isEmpty());
    if (failure == QStringLiteral("held"))
        QCOMPARE(copy.Code(), 1205);
    if (failure == QStringLiteral("trigger"))
        QCOMPARE(copy.Code(), 1142);
    if (failure == QStringLiteral("kill"))
        QCOMPARE(copy.Code(), 1317);
    QVERIFY2(!copy.LeftBehind(), qPrintable(copy.Notes().join('\n')));
    QCOMPARE(admin.engineOf(kDatabase, table), source);
    QCOMPARE(shapeOf(admin, kDatabase, table), before);
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
    admin.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(user));
}

void TstOnlineServer::killedConversionsLeftoversRemoved() {
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    freshDatabase(admin);
    const QString table = QStringLiteral("t");
    makeTable(admin, autoKey(), table, QStringLiteral("MyISAM"));
    makeControl(admin, table, QStringLiteral("control"), QStringLiteral("InnoDB"));
    const velmora::SteadyRunClock clock;
    {
        // Its session and its statements simply end in the middle of the copy, as under kill -9.
        OnlineCopy killed(kDatabase, table, QStringLiteral("InnoDB"), smallChunks(), clock);
        const auto session = openSession(params);
        TestWait wait;
        int chunks = 0;
        while (const auto statement = killed.Next()) {
            if (statement->kind == OnlineStatement::Kind::Copy && ++chunks > 3)
                break;
            if (statement->rows)
                killed.Answered(session->OpenRecordset(statement->text, wait));
            else {
                session->Execute(statement->text, wait);
                killed.Answered(nullptr);
            }
        }
    }
    QCOMPARE(oursIn(admin, kDatabase).size(), 4);
    // The writes meanwhile reach the leftover new table through the triggers left behind.
    // The last rows go too: the counter must go on past them all the same.
    for (const QString& each : {table, QStringLiteral("control")})
        admin.exec(QStringLiteral("DELETE FROM %1 WHERE id < 100 OR id > 2990").arg(inDb(each)));

    OnlineCopy next(kDatabase, table, QStringLiteral("InnoDB"), smallChunks(), clock);
    TestWait wait;
    OnlineConversion::Run(next, openSession(params), wait, {});
    QCOMPARE(next.Result(), OnlineCopy::Outcome::Converted);
    QCOMPARE(next.LeftoversRemoved(), 4);
    QCOMPARE(shapeOf(admin, kDatabase, table),
             shapeOf(admin, kDatabase, QStringLiteral("control")));
    QCOMPARE(oursIn(admin, kDatabase), QStringList());
}

void TstOnlineServer::cannotGoOnline_data() {
    QTest::addColumn<QString>("create");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("reason");
    QTest::newRow("sin clave") << QStringLiteral("CREATE TABLE %1 (a INT, b INT) ENGINE=InnoDB")
                               << QString()
                               << QStringLiteral("no tiene clave primaria ni una clave única sin "
                                                 "nulos");
    QTest::newRow("clave única con nulos")
        << QStringLiteral("CREATE TABLE %1 (a INT NULL, UNIQUE KEY (a)) ENGINE=InnoDB") << QString()
        << QStringLiteral("no tiene clave primaria ni una clave única sin nulos");
    QTest::newRow("clave única de un prefijo")
        << QStringLiteral("CREATE TABLE %1 (a VARCHAR(20) NOT NULL, UNIQUE KEY (a(5))) "
                          "ENGINE=InnoDB")
        << QString() << QStringLiteral("no tiene clave primaria ni una clave única sin nulos");
    QTest::newRow("disparador propio")
        << QStringLiteral("CREATE TABLE %1 (a INT PRIMARY KEY) ENGINE=InnoDB")
        << QStringLiteral("CREATE TRIGGER %2 BEFORE INSERT ON %1 FOR EACH ROW SET NEW.a = NEW.a")
        << QStringLiteral("tiene disparadores propios");
    QTest::newRow("claves foráneas")
        << QStringLiteral("CREATE TABLE %1 (a INT PRIMARY KEY) ENGINE=InnoDB")
        << QStringLiteral("CREATE TABLE %2 (b INT PRIMARY KEY, FOREIGN KEY (b) REFERENCES %1 (a)) "
                          "ENGINE=InnoDB")
        << QStringLiteral("tiene claves foráneas");
}

void TstOnlineServer::cannotGoOnline() {
    QFETCH(QString, create);
    QFETCH(QString, extra);
    QFETCH(QString, reason);
    REQUIRE_TEST_SERVER(params);
    AdminSession admin(params);
    freshDatabase(admin);
    const QString table = QStringLiteral("t");
    admin.exec(create.arg(inDb(table)));
    if (!extra.isEmpty())
        admin.exec(extra.arg(inDb(table), inDb(QStringLiteral("otra"))));
    const QStringList before = shapeOf(admin, kDatabase, table);
    const velmora::SteadyRunClock clock;
    OnlineCopy copy(kDatabase, table, QStringLiteral("MyISAM"), smallChunks(), clock);
    TestWait wait;
    OnlineConversion::Run(copy, openSession(params), wait, {});
    QCOMPARE(copy.Result(), OnlineCopy::Outcome::NotOnline);
    QCOMPARE(copy.Reason(), reason);
    QCOMPARE(shapeOf(admin, kDatabase, table), before);
    QCOMPARE(admin
                 .query(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE "
                                       "table_name LIKE '\\_vlm\\_%'"))
                 .at(0)
                 .at(0),
             QStringLiteral("0"));
}

void TstOnlineServer::cleanupTestCase() {
    const auto params = testing_support::TestServerParams();
    if (!params)
        return;
    AdminSession admin(*params);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(kDatabase));
}

QTEST_MAIN(TstOnlineServer)
#include "tst_online_server.moc"
