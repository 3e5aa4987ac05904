// What BasesDD does when whatever answers at the server's address asks for the password in a form
// it could read, or offers no TLS. No real server does either on request, so a fake one on
// 127.0.0.1 plays the server and keeps every byte it receives.

#include "ConnectionSecurity.h"
#include "Error.h"
#include "FakeMariaServer.h"
#include "MariaBasesDD.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using kovra::ComError;
using kovra::ConnectionRef;
using kovra::ConnectionSecurity;
using kovra::MariaBasesDD;
using testing_support::FakeMariaServer;

namespace {

const QString kPassword = QStringLiteral("Contraseña-Secreta-7Q");
// The client library's codes for a refused method and for a TLS failure.
constexpr int kMethodNotAllowed = 5010;
constexpr int kTlsError = 2026;

MariaBasesDD BasesFor(const FakeMariaServer& server) {
    MariaBasesDD bases;
    bases.cRuta = QStringLiteral("127.0.0.1");
    bases.cPuerto = QString::number(server.port());
    bases.cUsuario = QStringLiteral("ana");
    bases.cPassword = kPassword;
    return bases;
}

bool AnyStatement(const QList<QByteArray>& packets) {
    constexpr char kComQuery = 0x03;
    return std::any_of(
        packets.cbegin() + (packets.isEmpty() ? 0 : 1), packets.cend(),
        [](const QByteArray& packet) { return !packet.isEmpty() && packet[0] == kComQuery; });
}

} // namespace

Q_DECLARE_METATYPE(FakeMariaServer::Answer)

class TstDbFakeServer : public QObject {
    Q_OBJECT

private slots:
    void methodThatRevealsThePassword_data();
    void methodThatRevealsThePassword();
    void serverWithoutTls_data();
    void serverWithoutTls();
};

void TstDbFakeServer::methodThatRevealsThePassword_data() {
    QTest::addColumn<QByteArray>("greetingMethod");
    QTest::addColumn<FakeMariaServer::Answer>("answer");
    QTest::addColumn<QByteArray>("switchTo");
    QTest::addColumn<int>("nativeCode");
    QTest::addColumn<QString>("said"); // what the message must contain

    const QByteArray native = "mysql_native_password";
    const auto switchTo = FakeMariaServer::Answer::SwitchMethod;
    const QString unnamed = QStringLiteral("con un método que Velmora no admite");
    for (const char* method :
         {"mysql_clear_password", "dialog", "sha256_password", "caching_sha2_password"})
        QTest::addRow("asks for %s", method)
            << native << switchTo << QByteArray(method) << kMethodNotAllowed
            << QStringLiteral("con el método «%1»").arg(QLatin1String(method));
    QTest::newRow("greets with mysql_clear_password")
        << QByteArray("mysql_clear_password") << FakeMariaServer::Answer::Accept << QByteArray()
        << kMethodNotAllowed << QStringLiteral("con el método «mysql_clear_password»");
    QTest::newRow("asks for the pre-4.1 method")
        << native << FakeMariaServer::Answer::OldPasswordSwitch << QByteArray() << kMethodNotAllowed
        << unnamed;
    QTest::newRow("asks for a method the client library does not know")
        << native << switchTo << QByteArray("metodo_desconocido") << kMethodNotAllowed << unnamed;
    // An allowed method goes on: the password's proof reaches the server, which refuses it.
    QTest::newRow("asks again for mysql_native_password")
        << native << switchTo << native << 1045 << QStringLiteral("Access denied");
}

// The connect ends with a message that names the method, and not one byte of the password leaves.
void TstDbFakeServer::methodThatRevealsThePassword() {
    QFETCH(QByteArray, greetingMethod);
    QFETCH(FakeMariaServer::Answer, answer);
    QFETCH(QByteArray, switchTo);
    QFETCH(int, nativeCode);
    QFETCH(QString, said);

    FakeMariaServer server({greetingMethod, answer, switchTo});
    MariaBasesDD bases = BasesFor(server);
    ConnectionRef cn;
    try {
        bases.AbrirBdD(cn);
        QFAIL("the connection opened");
    } catch (const ComError& error) {
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), nativeCode);
        QVERIFY2(error.Description().contains(said), qPrintable(error.Description()));
        QVERIFY(!error.Description().contains(kPassword));
    }
    QVERIFY(!cn);
    QVERIFY(server.connected());
    const QByteArray received = server.received();
    QVERIFY2(!received.contains(kPassword.toUtf8()), received.toHex().constData());
    QVERIFY(!received.contains(kPassword.toLatin1()));
}

void TstDbFakeServer::serverWithoutTls_data() {
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<bool>("verifyHostName");
    QTest::addColumn<bool>("opens");
    // The client library refuses before it sends anything when it checks the certificate; when
    // it does not, Velmora closes the session after the login, before any statement.
    QTest::addColumn<bool>("loginSent");

    QTest::newRow("nothing asked") << false << false << false << true << true;
    QTest::newRow("TLS required") << true << false << false << false << true;
    QTest::newRow("CA file") << false << true << false << false << true;
    QTest::newRow("host name checked") << false << false << true << false << false;
    QTest::newRow("all three") << true << true << true << false << false;
}

void TstDbFakeServer::serverWithoutTls() {
    QFETCH(bool, requireTls);
    QFETCH(bool, withCaFile);
    QFETCH(bool, verifyHostName);
    QFETCH(bool, opens);
    QFETCH(bool, loginSent);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeMariaServer server({});
    MariaBasesDD bases = BasesFor(server);
    // Never read: without TLS there is no certificate to check against it.
    bases.security = ConnectionSecurity{
        requireTls, withCaFile ? dir.filePath(QStringLiteral("ca.pem")) : "", verifyHostName};
    {
        ConnectionRef cn;
        try {
            bases.AbrirBdD(cn);
            QVERIFY2(opens, "a plain session opened although TLS was required");
            QVERIFY(cn);
        } catch (const ComError& error) {
            QVERIFY2(!opens, qPrintable(error.Description()));
            QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
            QCOMPARE(error.NativeCode(), kTlsError);
            QVERIFY2(error.Description().contains(
                         QStringLiteral("«127.0.0.1» no ofrece conexiones cifradas (TLS)")),
                     qPrintable(error.Description()));
            QVERIFY(!cn);
        }
    }
    const QList<QByteArray> packets = server.packets();
    QCOMPARE(!packets.isEmpty(), loginSent);
    // A plain session is plain indeed: the statements arrive as text.
    QCOMPARE(AnyStatement(packets), opens);
    if (opens)
        QVERIFY(server.received().contains("SET SESSION"));
    QVERIFY(!server.received().contains(kPassword.toUtf8()));
}

QTEST_GUILESS_MAIN(TstDbFakeServer)
#include "tst_db_fake_server.moc"
