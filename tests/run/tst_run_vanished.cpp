// A server that vanishes from the network while a statement runs: the test lives in a network
// namespace of its own, with its own server on its own loopback, and once the statement waits on
// the server (for another session's lock), a firewall rule there drops every packet of the
// server's port. Keepalive (shortened here) notices the silent peer, the row is refused with the
// client's message, and the rest of the run fails within the connect timeout instead of hanging.
// Needs root and nft.
#include "OwnServer.h"
#include "RunWindow.h"
#include "TestServer.h"
#include "support/MariaBasesDD.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace run_tests;
using testing_support::AdminSession;
using testing_support::quoteIdentifier;

namespace {

const QString kTable = QStringLiteral("velmora_corte");

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString tool(const QString& name) {
    return QStandardPaths::findExecutable(name).isEmpty()
               ? QStandardPaths::findExecutable(
                     name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
               : QStandardPaths::findExecutable(name);
}

} // namespace

class TstRunVanished : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void vanishedServer();

private:
    std::unique_ptr<OwnServer> server_;
    QString nft_;
};

void TstRunVanished::initTestCase() {
    REQUIRE_TEST_SERVER(params);
    nft_ = tool(QStringLiteral("nft"));
    const QString ip = tool(QStringLiteral("ip"));
    if (geteuid() != 0 || nft_.isEmpty() || ip.isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("needs root, nft and ip");
        QSKIP("needs root, nft and ip");
    }
    // Everything from here on, the server included, lives in the new namespace.
    QVERIFY2(::unshare(CLONE_NEWNET) == 0, std::strerror(errno));
    QVERIFY(run(ip, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                     QStringLiteral("up")}));
    server_ = std::make_unique<OwnServer>(params.sandboxScript);
    QVERIFY2(server_->start(), "could not start a server in the namespace");
}

void TstRunVanished::vanishedServer() {
    QVERIFY(server_);
    const QString first = QStringLiteral("velmora_run_corte_1");
    const QString second = QStringLiteral("velmora_run_corte_2");
    // Over the server's socket, which the firewall leaves alone.
    AdminSession admin(server_->params);
    for (const QString& database : {first, second}) {
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + quoteIdentifier(database));
        admin.exec(QStringLiteral("CREATE DATABASE ") + quoteIdentifier(database));
        admin.exec(QStringLiteral("CREATE TABLE %1.chica (id INT PRIMARY KEY) ENGINE=MyISAM")
                       .arg(quoteIdentifier(database)));
    }
    admin.exec(QStringLiteral("CREATE TABLE %1.grande (id INT PRIMARY KEY) ENGINE=MyISAM")
                   .arg(quoteIdentifier(first)));
    // The long statement: it waits for this session's lock until the test is done.
    AdminSession holder(server_->params);
    holder.exec(QStringLiteral("LOCK TABLES %1.grande WRITE").arg(quoteIdentifier(first)));

    auto bases = std::make_shared<kovra::MariaBasesDD>();
    testing_support::PointAtServer(*bases, server_->params);
    // Noticed after 3 s of silence instead of two minutes.
    bases->keepAlive = {1, 1, 2};
    RunWindow window(bases);
    window.fill({{first, QStringLiteral("grande")},
                 {first, QStringLiteral("chica")},
                 {second, QStringLiteral("chica")}});
    window.selectDirection(1);

    const QString port = QString::number(server_->params.port);
    auto nft = [&](const QString& command) { return run(nft_, QProcess::splitCommand(command)); };
    // Once the long statement waits on the server, the server's port goes silent both ways.
    bool cutTried = false;
    bool cut = false;
    QElapsedTimer sinceCut;
    window.ui.onDoEvents = [&] {
        QCoreApplication::processEvents();
        if (cutTried ||
            admin.query(QStringLiteral("SELECT COUNT(*) FROM information_schema.processlist "
                                       "WHERE state = 'Waiting for table metadata lock' AND "
                                       "info LIKE 'ALTER TABLE%'"))
                    .value(0)
                    .value(0) == QStringLiteral("0"))
            return;
        cutTried = true;
        cut = nft(QStringLiteral("add table inet ") + kTable) &&
              nft(QStringLiteral("add chain inet %1 entrada { type filter hook input priority 0 "
                                 "; policy accept ; }")
                      .arg(kTable)) &&
              nft(QStringLiteral("add rule inet %1 entrada tcp dport %2 drop").arg(kTable, port)) &&
              nft(QStringLiteral("add rule inet %1 entrada tcp sport %2 drop").arg(kTable, port));
        sinceCut.start();
    };
    // Should the silence go unnoticed, the network comes back rather than the test hanging.
    bool rescued = false;
    QTimer::singleShot(60000, window.form.get(), [&] {
        rescued = true;
        nft(QStringLiteral("delete table inet ") + kTable);
    });
    window.proceed();
    const qint64 took = sinceCut.isValid() ? sinceCut.elapsed() : -1;
    if (!rescued)
        nft(QStringLiteral("delete table inet ") + kTable);

    QVERIFY(cut);
    QVERIFY2(!rescued, "the vanished server went unnoticed");
    // 3 s of silence, then two rows that fail at once or within the 5 s connect timeout.
    QVERIFY2(took < 20000, qPrintable(QString::number(took)));
    QCOMPARE(window.ui.beeps, 3);
    const QStringList lines = window.lastMessage().prompt.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[3].startsWith(first + ".grande: Error 2013: Lost connection"),
             qPrintable(lines[3]));
    QVERIFY2(lines[4].startsWith(first + ".chica: "), qPrintable(lines[4]));
    QVERIFY2(lines[5].startsWith(second + ".chica: "), qPrintable(lines[5]));
    QVERIFY(window.form->isEnabled());
}

QTEST_MAIN(TstRunVanished)
#include "tst_run_vanished.moc"
