// A statement's progress read from the process list: what a recorded row says, and how the
// reading goes over a session whose server answers as recorded, fails, or lacks the columns.
#include "FakeMariaServer.h"
#include "db/MariaDb.h"
#include "db/ProgressPoll.h"
#include "support/MariaBasesDD.h"

#include <QTest>

#include <poll.h>

#include <chrono>
#include <optional>

using kovra::ProgressPoll;
using kovra::ServerProgress;
using kovra::ServerWait;
using testing_support::FakeMariaServer;

Q_DECLARE_METATYPE(std::optional<ServerProgress>)

namespace {

const QList<QByteArray> kColumns{"STATE", "STAGE", "MAX_STAGE", "PROGRESS"};

kovra::ConnectionRef openOn(const FakeMariaServer& server) {
    kovra::MariaBasesDD bases;
    bases.cRuta = QStringLiteral("127.0.0.1");
    bases.cPuerto = QString::number(server.port());
    bases.cUsuario = QStringLiteral("ana");
    bases.cPassword = QStringLiteral("clave");
    kovra::ConnectionRef cn;
    bases.AbrirBdD(cn);
    return cn;
}

// Serves the poll's socket until it has nothing on its way (15 s at most, for a loaded machine).
void serve(ProgressPoll& poll) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        std::vector<ServerWait::WatchedSocket> sockets;
        poll.Watch(sockets);
        if (sockets.empty() || std::chrono::steady_clock::now() > deadline)
            return;
        pollfd watched{sockets[0].fd, 0, 0};
        if (sockets[0].wanted & ServerWait::Readable)
            watched.events |= POLLIN;
        if (sockets[0].wanted & ServerWait::Writable)
            watched.events |= POLLOUT;
        if (::poll(&watched, 1, 100) <= 0)
            continue;
        sockets[0].ready =
            (watched.revents & (POLLIN | POLLHUP | POLLERR) ? ServerWait::Readable : 0) |
            (watched.revents & POLLOUT ? ServerWait::Writable : 0);
        poll.Served(sockets);
    }
}

int readsSent(FakeMariaServer& server) {
    int reads = 0;
    for (const QByteArray& packet : server.packets())
        reads += packet.contains("information_schema.PROCESSLIST") ? 1 : 0;
    return reads;
}

} // namespace

class TstProgressPoll : public QObject {
    Q_OBJECT
private slots:
    void recordedRows_data();
    void recordedRows();
    void readings_data();
    void readings();
    void readAboutAnotherSessionDropped();
};

void TstProgressPoll::recordedRows_data() {
    QTest::addColumn<QVariant>("state");
    QTest::addColumn<QVariant>("stage");
    QTest::addColumn<QVariant>("maxStage");
    QTest::addColumn<QVariant>("progress");
    QTest::addColumn<std::optional<ServerProgress>>("expected");
    auto text = [](const char* value) { return QVariant(QString::fromLatin1(value)); };
    // As a MariaDB 10.11 server showed them during an engine change.
    QTest::newRow("copy") << text("copy to tmp table") << text("1") << text("2") << text("41.000")
                          << std::optional<ServerProgress>(
                                 {1, 2, 41.0, QStringLiteral("copy to tmp table")});
    QTest::newRow("keys, no share yet")
        << text("Enabling keys") << text("2") << text("2") << text("0.000")
        << std::optional<ServerProgress>({2, 2, 0, QStringLiteral("Enabling keys")});
    QTest::newRow("held by a lock: no stages")
        << text("Waiting for table metadata lock") << text("0") << text("0") << text("0.000")
        << std::optional<ServerProgress>(
               {0, 0, 0, QStringLiteral("Waiting for table metadata lock")});
    QTest::newRow("no state") << QVariant() << text("1") << text("2") << text("5.000")
                              << std::optional<ServerProgress>();
    QTest::newRow("empty state") << text("") << text("1") << text("2") << text("5.000")
                                 << std::optional<ServerProgress>();
    QTest::newRow("stage past the last: no share")
        << text("copy to tmp table") << text("3") << text("2") << text("50.000")
        << std::optional<ServerProgress>({0, 0, 0, QStringLiteral("copy to tmp table")});
    QTest::newRow("numbers unreadable")
        << text("copy to tmp table") << text("uno") << text("2") << text("x")
        << std::optional<ServerProgress>({0, 0, 0, QStringLiteral("copy to tmp table")});
}

void TstProgressPoll::recordedRows() {
    QFETCH(QVariant, state);
    QFETCH(QVariant, stage);
    QFETCH(QVariant, maxStage);
    QFETCH(QVariant, progress);
    QFETCH(std::optional<ServerProgress>, expected);
    const std::optional<ServerProgress> report =
        kovra::ProgressFromProcesslist(state, stage, maxStage, progress);
    QCOMPARE(report.has_value(), expected.has_value());
    if (!report)
        return;
    QCOMPARE(report->stage, expected->stage);
    QCOMPARE(report->stages, expected->stages);
    QCOMPARE(report->percent, expected->percent);
    QCOMPARE(report->stageName, expected->stageName);
}

void TstProgressPoll::readings_data() {
    using Reply = FakeMariaServer::Reply;
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<QStringList>("reported"); // "stage/stages percent name", one per second
    QTest::addColumn<int>("reads");            // sent to the server in those seconds
    QTest::addColumn<bool>("unsupported");
    QTest::addColumn<bool>("lost");
    QTest::newRow("rows as recorded")
        << QList<Reply>{{{"copy to tmp table", "1", "2", "10.082"}},
                        {{"copy to tmp table", "1", "2", "92.082"}},
                        {{"Enabling keys", "2", "2", "0.000"}}}
        << QStringList{"1/2 10.082 copy to tmp table", "1/2 92.082 copy to tmp table",
                       "2/2 0 Enabling keys"}
        << 3 << false << false;
    QTest::newRow("session gone from the list")
        << QList<Reply>{{{}}} << QStringList{"", "", ""} << 3 << false << false;
    QTest::newRow("server without the columns: asked once")
        << QList<Reply>{{{}, 1054, "Unknown column 'STAGE' in 'field list'"}}
        << QStringList{"", "", ""} << 1 << true << false;
    QTest::newRow("another failure: one read lost")
        << QList<Reply>{{{}, 1227, "Access denied"}, {{"copy to tmp table", "1", "2", "50"}}}
        << QStringList{"", "1/2 50 copy to tmp table", "1/2 50 copy to tmp table"} << 3 << false
        << false;
    QTest::newRow("watcher's session lost: no more reading")
        << QList<Reply>{{{"copy to tmp table", "1", "2", "5"}}, {{}, -1, {}}}
        << QStringList{"1/2 5 copy to tmp table", "", ""} << 2 << false << true;
}

void TstProgressPoll::readings() {
    QFETCH(QList<FakeMariaServer::Reply>, replies);
    QFETCH(QStringList, reported);
    QFETCH(int, reads);
    QFETCH(bool, unsupported);
    QFETCH(bool, lost);
    FakeMariaServer server({}, {}, {}, {"SELECT STATE, STAGE", kColumns, replies});
    std::int64_t now = 0;
    QStringList seen;
    {
        ProgressPoll poll(openOn(server));
        poll.Follow(42, now);
        for (qsizetype second = 0; second < reported.size(); ++second) {
            poll.Turn(now += ProgressPoll::kEveryMs - 1);
            QVERIFY(!poll.TakeReport()); // not due yet
            poll.Turn(now += 1);
            serve(poll);
            const std::optional<ServerProgress> report = poll.TakeReport();
            seen << (report ? QStringLiteral("%1/%2 %3 %4")
                                  .arg(report->stage)
                                  .arg(report->stages)
                                  .arg(report->percent)
                                  .arg(report->stageName)
                            : QString());
        }
        QCOMPARE(poll.Unsupported(), unsupported);
        QCOMPARE(poll.Lost(), lost);
    }
    QCOMPARE(seen, reported);
    QCOMPARE(readsSent(server), reads);
}

// A reply about the session followed before is not about the statement of now.
void TstProgressPoll::readAboutAnotherSessionDropped() {
    FakeMariaServer server(
        {}, {}, {}, {"SELECT STATE, STAGE", kColumns, {{{"copy to tmp table", "1", "2", "70"}}}});
    ProgressPoll poll(openOn(server));
    poll.Follow(42, 0);
    poll.Turn(ProgressPoll::kEveryMs);
    poll.Follow(43, ProgressPoll::kEveryMs);
    serve(poll);
    QVERIFY(!poll.TakeReport());
    poll.Turn(2 * ProgressPoll::kEveryMs);
    serve(poll);
    QVERIFY(poll.TakeReport().has_value());
}

QTEST_MAIN(TstProgressPoll)
#include "tst_progress_poll.moc"
