// What a client option file asks of TLS, read by the client library before any connection: a CA
// brings the check of the server's name, a file may not turn that off, the later group wins, and
// reading it reaches no server, whatever the file names.
#include "db/OptionFile.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kovra;

// Writes an option text to a file in a temporary folder, lets OptionFileChecks read it for the
// group velmora-convertir, and compares the ConnectionSecurity returned, or the ComError thrown,
// with what the row expects. The table test covers what the entries mean; the other two cover
// paths that cannot be read and a file that names a live listener. The tests share no state, as
// each makes its own folder.
class TstOptionFile : public QObject {
    Q_OBJECT
private slots:
    // A row with text in error expects a refusal whose description holds that text; its caFile and
    // verifyHostName are then not compared.
    void checks_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<bool>("verifyHostName");
        QTest::addColumn<QString>("error");
        QTest::newRow("no TLS entries")
            << QByteArray("[client]\nhost=db\nuser=u\npassword=p\n") << "" << false << "";
        QTest::newRow("a CA brings the name's check")
            << QByteArray("[client]\nssl-ca=/etc/ca.pem\n") << "/etc/ca.pem" << true << "";
        // The check is on while caFile stays empty, so an empty caFile does not mean that TLS was
        // not asked for.
        QTest::newRow("a folder of CAs brings the name's check")
            << QByteArray("[client]\nssl-capath=/etc/ssl/certs\n") << "" << true << "";
        QTest::newRow("the name's check alone")
            << QByteArray("[client]\nssl-verify-server-cert=1\n") << "" << true << "";
        QTest::newRow("our group after [client]")
            << QByteArray("[client]\nssl-ca=/a.pem\n[velmora-convertir]\nssl-ca=/b.pem\n")
            << "/b.pem" << true << "";
        QTest::newRow("another program's group is not read")
            << QByteArray("[mysqldump]\nssl-ca=/a.pem\n") << "" << false << "";
        QTest::newRow("underscores as dashes")
            << QByteArray("[velmora-convertir]\nssl_ca=/a.pem\n") << "/a.pem" << true << "";
        QTest::newRow("the name's check without a value, which the library ignores")
            << QByteArray("[client]\nhost=db\n\n[velmora-convertir]\n  ssl_verify_server_cert \n")
            << "" << false << "En la línea 5";
        QTest::newRow("the same in a group that is not read")
            << QByteArray("[mysqldump]\nssl-verify-server-cert\n") << "" << false << "";
        QTest::newRow("a CA with the name's check turned off")
            << QByteArray("[client]\nssl-ca=/a.pem\nssl-verify-server-cert=0\n") << "" << false
            << "ssl-verify-server-cert=0";
    }
    void checks() {
        QFETCH(QByteArray, text);
        QFETCH(QString, caFile);
        QFETCH(bool, verifyHostName);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("cliente.cnf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        // Closing writes out what QFile still buffers, as the file is next read by its path.
        file.close();
        try {
            const ConnectionSecurity checks =
                OptionFileChecks(path, QStringLiteral("velmora-convertir"));
            QVERIFY2(error.isEmpty(), "taken");
            QCOMPARE(checks.caFile, caFile);
            QCOMPARE(checks.verifyHostName, verifyHostName);
            QCOMPARE(checks.requiresTls(), verifyHostName);
        } catch (const ComError& refused) {
            // contains() is true for an empty text, so the first half is what fails a row that
            // expected no refusal; the description then becomes the failure's message.
            QVERIFY2(!error.isEmpty() && refused.Description().contains(error),
                     qPrintable(refused.Description()));
            QVERIFY(refused.Description().contains(path));
        }
    }

    void unreadableFileRefused() {
        QTemporaryDir folder;
        for (const QString& path :
             {folder.filePath(QStringLiteral("no-existe.cnf")), folder.path()})
            QVERIFY_THROWS_EXCEPTION(ComError,
                                     OptionFileChecks(path, QStringLiteral("velmora-convertir")));
    }

    // A file that names a server that listens here: reading it connects to nothing.
    void readingReachesNoServer() {
        // accept() is not called on this socket, so a connection would stay where the last check
        // can see it.
        const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listening >= 0);
        // A failed QVERIFY returns early; the guard closes the socket then too.
        const auto closing = qScopeGuard([listening] { close(listening); });
        // The port stays 0, which lets bind() choose a free one; getsockname() then writes the
        // chosen port into address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(listening, 8) == 0 &&
                getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("cliente.cnf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[client]\nprotocol=tcp\nhost=127.0.0.1\nport=%1\nuser=u\n"
                                  "password=p\nssl-ca=/a.pem\n")
                       .arg(ntohs(address.sin_port))
                       .toUtf8());
        file.close();
        // The CA coming back shows that the file was read, so the silence checked next is not that
        // of a file passed over.
        QCOMPARE(OptionFileChecks(path, QStringLiteral("velmora-convertir")).caFile,
                 QStringLiteral("/a.pem"));
        // A connection made to it would wait in its queue, making it readable.
        pollfd queued{listening, POLLIN, 0};
        // With a timeout of 0 poll() returns at once, and 0 means that nothing is queued.
        QCOMPARE(poll(&queued, 1, 0), 0);
    }
};

QTEST_GUILESS_MAIN(TstOptionFile)
#include "tst_option_file.moc"
