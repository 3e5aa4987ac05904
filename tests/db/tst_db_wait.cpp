// Waiting for the server without blocking: statements and connection requests that hand their
// caller a turn at least every slice, the server's progress reports, keepalive on every session,
// and the listing's one retry over a session that the server dropped.

#include "FakeMariaServer.h"
#include "LoopbackPorts.h"
#include "TestServer.h"
#include "base/Error.h"
#include "support/MariaBasesDD.h"

#include <QElapsedTimer>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

using kovra::ComError;
using kovra::ConnectionRef;
using kovra::MariaBasesDD;
using kovra::MariaConnection;
using kovra::RecordsetRef;
using testing_support::AdminSession;
using testing_support::FakeMariaServer;
using testing_support::quoteIdentifier;
using testing_support::ServerParams;

namespace {

const QString kDb = QStringLiteral("velmora_wait_tests");
const QString kUser = QStringLiteral("velmora_wait_user");
const QString kUserPassword = QStringLiteral("clave_de_espera_1");
// Longer than any turn of a loaded machine, far shorter than the statements that must not hold
// their caller for their whole length.
constexpr qint64 kLongestGapMs = 500;

// Records when it was given its turns and what the server reported.
class RecordingWait : public kovra::ServerWait {
public:
    RecordingWait() { clock.start(); }
    void Pending() override {
        const qint64 now = clock.elapsed();
        longestGapMs = std::max(longestGapMs, now - last);
        last = now;
        ++pendings;
        if (onPending)
            onPending();
    }
    void Progress(const kovra::ServerProgress& progress) override {
        reports.push_back(progress);
        if (onProgress)
            onProgress();
    }
    // Closes the gap up to the end of the wait.
    void finish() { longestGapMs = std::max(longestGapMs, clock.elapsed() - last); }

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGapMs = 0;
    int pendings = 0;
    std::vector<kovra::ServerProgress> reports;
    std::function<void()> onPending;
    std::function<void()> onProgress;
};

MariaBasesDD BasesFor(const ServerParams& params) {
    MariaBasesDD bases;
    testing_support::PointAtServer(bases, params);
    return bases;
}

MariaBasesDD BasesFor(const FakeMariaServer& server) {
    MariaBasesDD bases;
    bases.cRuta = QStringLiteral("127.0.0.1");
    bases.cPuerto = QString::number(server.port());
    bases.cUsuario = QStringLiteral("ana");
    bases.cPassword = QStringLiteral("clave");
    return bases;
}

ConnectionRef Open(MariaBasesDD& bases, const QString& database = kDb) {
    ConnectionRef cn;
    QString name = database;
    bases.AbrirBdD(cn, name);
    return cn;
}

QString Single(MariaBasesDD& bases, ConnectionRef& cn, const QString& expression) {
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn, QStringLiteral("DUAL"), expression);
    return rs->Fields(0).Value.toString();
}

int SocketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

// Whether the server has let go of the session, so that nothing of it is left to answer.
bool SessionGone(AdminSession& admin, const QString& id) {
    return admin
               .query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist WHERE "
                                     "id = %1")
                          .arg(id))
               .value(0)
               .value(0) == QStringLiteral("0");
}

// The server drops a session that has been idle for its wait_timeout; the session's own value
// leaves every other session alone.
constexpr char kDropWhenIdle[] = "SET SESSION wait_timeout = 1";

} // namespace

class TstDbWait : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void waitedStatementGivesTurns();
    void waitedStatementResults_data();
    void waitedStatementResults();
    void progressReports();
    void serverReportsProgress();
    void waitedConnectionRequest();
    void failingWaitClosesTheSession();
    void failingWaitDuringConnect();
    void keepAliveOnEverySession_data();
    void keepAliveOnEverySession();
    void listingReopensADroppedSession_data();
    void listingReopensADroppedSession();
    void listingGivesUpAfterOneRetry();
    void lostSessionLeavesTheOthersAlone();

private:
    std::unique_ptr<AdminSession> admin_;
};

void TstDbWait::initTestCase() {
    const auto params = testing_support::TestServerParams();
    if (!params)
        return; // each test reports the missing server itself
    admin_ = std::make_unique<AdminSession>(*params);
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(quoteIdentifier(kDb)));
    admin_->exec(QStringLiteral("CREATE DATABASE %1").arg(quoteIdentifier(kDb)));
    admin_->exec(QStringLiteral("CREATE PROCEDURE %1.dos_resultados() BEGIN SELECT 1; "
                                "SELECT SLEEP(0.2); SELECT 2, 3; END")
                     .arg(quoteIdentifier(kDb)));
}

void TstDbWait::cleanupTestCase() {
    if (!admin_)
        return;
    admin_->exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(quoteIdentifier(kDb)));
    admin_->exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kUser));
}

void TstDbWait::waitedStatementGivesTurns() {
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn = Open(bases);
    RecordingWait wait;
    cn->Execute(QStringLiteral("DO SLEEP(2)"), wait);
    wait.finish();
    QVERIFY2(wait.longestGapMs <= kLongestGapMs, qPrintable(QString::number(wait.longestGapMs)));
    QVERIFY2(wait.pendings >= 4, qPrintable(QString::number(wait.pendings)));
    QVERIFY(wait.reports.empty());
}

void TstDbWait::waitedStatementResults_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("nativeCode"); // 0: it runs

    QTest::newRow("rows, thrown away") << "SELECT SLEEP(0.1), 'x'" << 0;
    QTest::newRow("several results, each read") << "CALL dos_resultados()" << 0;
    QTest::newRow("refused by the server") << "SELEC 1" << 1064;
    QTest::newRow("fails part-way") << "SELECT SLEEP(0.1) FROM velmora_no_such_table" << 1146;
}

// Whatever the statement leaves, the session is ready for the next one.
void TstDbWait::waitedStatementResults() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(QString, statement);
    QFETCH(int, nativeCode);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn = Open(bases);
    RecordingWait wait;
    try {
        cn->Execute(statement, wait);
        QVERIFY2(nativeCode == 0, "the server accepted the statement");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), nativeCode);
    }
    QCOMPARE(Single(bases, cn, QStringLiteral("'sigue'")), QStringLiteral("sigue"));
    cn->Execute(QStringLiteral("DO 1"), wait);
}

// Every report reaches the wait whole and in its order while the statement runs, each sent only
// once the one before it has arrived. A statement that nobody waits for runs through its reports,
// and none of them reaches the next statement's wait.
void TstDbWait::progressReports() {
    const QList<FakeMariaServer::Progress> sent{{1, 2, 0, "copy to tmp table"},
                                                {1, 2, 42.5, "copy to tmp table"},
                                                {1, 2, 100, "copy to tmp table"},
                                                {2, 2, 7.25, "Enabling keys"}};
    FakeMariaServer server({}, {}, {"ALTER TABLE", sent});
    MariaBasesDD bases = BasesFor(server);
    ConnectionRef cn = Open(bases);
    RecordingWait wait;
    wait.onProgress = [&] { server.proceed(); };
    server.proceed();
    cn->Execute(QStringLiteral("ALTER TABLE grande ENGINE=INNODB"), wait);

    QCOMPARE(wait.reports.size(), std::size_t(sent.size()));
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const kovra::ServerProgress& report = wait.reports[std::size_t(i)];
        QCOMPARE(report.stage, sent[i].stage);
        QCOMPARE(report.stages, sent[i].stages);
        QCOMPARE(report.percent, sent[i].percent);
        QCOMPARE(report.stageName, QString::fromLatin1(sent[i].stageName));
    }

    for (qsizetype i = 0; i <= sent.size(); ++i)
        server.proceed();
    cn->Execute(QStringLiteral("ALTER TABLE grande ENGINE=MYISAM"));
    RecordingWait next;
    cn->Execute(QStringLiteral("DO 1"), next);
    QVERIFY(next.reports.empty());
}

// The real server reports an engine change at once, however small the table: the session asks
// for the reports and hears them.
void TstDbWait::serverReportsProgress() {
    REQUIRE_TEST_SERVER(params);
    QVERIFY(admin_);
    const QString table = quoteIdentifier(kDb) + QStringLiteral(".chica");
    admin_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    admin_->exec(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=MyISAM").arg(table));
    admin_->exec(QStringLiteral("INSERT INTO %1 VALUES (1), (2)").arg(table));

    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn = Open(bases);
    RecordingWait wait;
    cn->Execute(QStringLiteral("ALTER TABLE chica ENGINE=INNODB"), wait);

    QCOMPARE(admin_->engineOf(kDb, QStringLiteral("chica")), QStringLiteral("InnoDB"));
    QVERIFY(!wait.reports.empty());
    for (const kovra::ServerProgress& report : wait.reports) {
        QVERIFY(report.stage >= 1 && report.stage <= report.stages);
        QVERIFY(report.percent >= 0 && report.percent <= 100);
        QVERIFY(!report.stageName.isEmpty());
    }
    admin_->exec(QStringLiteral("DROP TABLE %1").arg(table));
}

// A server that accepts the connection and never greets: the request waits, giving turns, until
// the connect timeout.
void TstDbWait::waitedConnectionRequest() {
    REQUIRE_TEST_SERVER(params);
    testing_support::SilentListener silent;
    kovra::ConnectionParameters parameters;
    parameters.host = params.host;
    parameters.port = silent.Port();
    parameters.user = params.user;
    parameters.password = params.password;
    parameters.connectTimeoutSeconds = 1;
    RecordingWait wait;
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        MariaConnection connection(parameters, &wait);
        QFAIL("a silent server was taken for one");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QVERIFY2(error.NativeCode() == 2013, qPrintable(error.Description()));
    }
    wait.finish();
    // Far beyond the timeout; only a request that ignores it gets here.
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY2(wait.pendings >= 2, qPrintable(QString::number(wait.pendings)));
    QVERIFY2(wait.longestGapMs <= kLongestGapMs, qPrintable(QString::number(wait.longestGapMs)));

    // And a real one connects the same way.
    parameters.port = static_cast<unsigned>(params.port);
    MariaConnection connection(parameters, &wait);
    connection.Execute(QStringLiteral("DO 1"), wait);
}

void TstDbWait::failingWaitClosesTheSession() {
    REQUIRE_TEST_SERVER(params);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn = Open(bases);
    RecordingWait wait;
    wait.onPending = [&] {
        if (wait.pendings == 3)
            throw std::runtime_error("the caller gave up");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cn->Execute(QStringLiteral("DO SLEEP(2)"), wait));
    QVERIFY(!static_cast<MariaConnection&>(*cn).IsOpen());
    try {
        cn->Execute(QStringLiteral("DO 1"));
        QFAIL("a closed session ran a statement");
    } catch (const ComError& error) {
        QCOMPARE(error.NativeCode(), 2006);
    }
}

// A wait that gives up while the session is being opened ends the request; what was set up for the
// login must not outlive the handle (AddressSanitizer sees it when it does).
void TstDbWait::failingWaitDuringConnect() {
    REQUIRE_TEST_SERVER(params);
    kovra::ConnectionParameters parameters;
    parameters.host = params.host;
    parameters.port = static_cast<unsigned>(params.port);
    parameters.user = params.user;
    parameters.password = params.password;
    RecordingWait wait;
    wait.onPending = [] { throw std::runtime_error("the caller gave up"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, MariaConnection(parameters, &wait));
    QCOMPARE(wait.pendings, 1);
}

void TstDbWait::keepAliveOnEverySession_data() {
    QTest::addColumn<bool>("waited");
    QTest::newRow("blocking request") << false;
    QTest::newRow("waited request") << true;
}

void TstDbWait::keepAliveOnEverySession() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(bool, waited);
    MariaBasesDD bases = BasesFor(params);
    RecordingWait wait;
    if (waited)
        bases.SetWait(&wait);
    ConnectionRef cn = Open(bases);
    bases.SetWait(nullptr);
    const int fd = static_cast<MariaConnection&>(*cn).Socket();
    QVERIFY(fd >= 0);
    QCOMPARE(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
    QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
    QCOMPARE(SocketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);
    // No read timeout: the client waits for an answer as long as the peer is there.
    QCOMPARE(SocketOption(fd, SOL_SOCKET, SO_RCVTIMEO), 0);
}

// Idle past wait_timeout, or killed by an administrator: over TLS the client may then report the
// end of the stream (2026) rather than a lost server.
void TstDbWait::listingReopensADroppedSession_data() {
    QTest::addColumn<bool>("killed");
    QTest::newRow("idle past wait_timeout") << false;
    QTest::newRow("KILL CONNECTION") << true;
}

void TstDbWait::listingReopensADroppedSession() {
    REQUIRE_TEST_SERVER(params);
    QVERIFY(admin_);
    QFETCH(bool, killed);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef cn;
    bases.AbrirBdD(cn);
    const QString before = Single(bases, cn, QStringLiteral("CONNECTION_ID()"));
    if (killed)
        admin_->exec(QStringLiteral("KILL CONNECTION %1").arg(before));
    else
        cn->Execute(QString::fromLatin1(kDropWhenIdle));
    QTRY_VERIFY_WITH_TIMEOUT(SessionGone(*admin_, before), 30000);
    RecordsetRef rs;
    bases.AbrirTabla(rs, cn,
                     QStringLiteral("information_schema.schemata WHERE schema_name = '") + kDb +
                         QLatin1Char('\''),
                     QStringLiteral("schema_name"));
    QCOMPARE(rs->RecordCount(), 1);
    QCOMPARE(rs->Fields(0).Value.toString(), kDb);
    QVERIFY(Single(bases, cn, QStringLiteral("CONNECTION_ID()")) != before);
}

// The one retry meets a server that refuses the new session: that failure is the caller's.
void TstDbWait::listingGivesUpAfterOneRetry() {
    REQUIRE_TEST_SERVER(params);
    QVERIFY(admin_);
    admin_->exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kUser));
    admin_->exec(
        QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(kUser, kUserPassword));
    MariaBasesDD bases = BasesFor(params);
    bases.cUsuario = kUser;
    bases.cPassword = kUserPassword;
    ConnectionRef cn;
    bases.AbrirBdD(cn);
    const QString id = Single(bases, cn, QStringLiteral("CONNECTION_ID()"));
    admin_->exec(QStringLiteral("ALTER USER '%1'@'%' IDENTIFIED BY 'otra_clave'").arg(kUser));
    cn->Execute(QString::fromLatin1(kDropWhenIdle));
    QTRY_VERIFY_WITH_TIMEOUT(SessionGone(*admin_, id), 30000);
    RecordsetRef rs;
    try {
        bases.AbrirTabla(rs, cn, QStringLiteral("DUAL"), QStringLiteral("1"));
        QFAIL("the listing ran without a session");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), 1045);
    }
    QVERIFY(!rs);
    QVERIFY(!cn);
}

// Sessions share one thread: a session that the server killed must not make the next one's
// wait for its answer look like a failure of its own.
void TstDbWait::lostSessionLeavesTheOthersAlone() {
    REQUIRE_TEST_SERVER(params);
    QVERIFY(admin_);
    MariaBasesDD bases = BasesFor(params);
    ConnectionRef survivor = Open(bases);
    ConnectionRef victim = Open(bases);
    admin_->exec(QStringLiteral("KILL CONNECTION %1")
                     .arg(static_cast<kovra::MariaConnection&>(*victim).SessionId()));
    RecordingWait wait;
    QVERIFY_THROWS_EXCEPTION(kovra::ComError, victim->Execute(QStringLiteral("DO 1"), wait));
    // Long enough that the answer is waited for.
    survivor->Execute(QStringLiteral("DO SLEEP(0.1)"), wait);
}

QTEST_GUILESS_MAIN(TstDbWait)
#include "tst_db_wait.moc"
