// What BasesDD does when whatever answers at the server's address asks for the password in a form
// it could read, or offers no TLS, and how it speaks caching_sha2_password, which the test server
// lacks. No real server does these on request, so a fake one on 127.0.0.1 plays the server and
// keeps every byte it receives.
//
// Built twice: the client library registers a method's name once per process, so each build
// prepares its process as the program does for settings that check the server's name
// (VELMORA_CHECKS_HOST_NAME=1) or for settings that do not.

#include "FakeMariaServer.h"
#include "base/Error.h"
#include "db/ConnectionSecurity.h"
#include "db/MariaSecurity.h"
#include "support/MariaBasesDD.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using kovra::ComError;
using kovra::ConnectionRef;
using kovra::ConnectionSecurity;
using kovra::MariaBasesDD;
using testing_support::FakeMariaServer;

namespace {

constexpr bool kProcessChecksHostName = VELMORA_CHECKS_HOST_NAME;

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

QByteArray Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// caching_sha2_password's proof: XOR(SHA256(password), SHA256(SHA256(SHA256(password)), nonce)).
QByteArray Sha2Scramble(const QByteArray& password, const QByteArray& nonce) {
    const QByteArray once = Sha256(password);
    QByteArray scramble = Sha256(Sha256(once) + nonce);
    for (qsizetype i = 0; i < scramble.size(); ++i)
        scramble[i] = static_cast<char>(scramble[i] ^ once[i]);
    return scramble;
}

// The authentication data of a login: after 32 bytes of capabilities, sizes and filler, the user
// name, then the data with its length before it.
QByteArray LoginProof(const QByteArray& login) {
    const qsizetype userEnd = login.indexOf('\0', 32);
    if (userEnd < 0 || userEnd + 1 >= login.size())
        return "(no proof)";
    return login.mid(userEnd + 2, static_cast<unsigned char>(login[userEnd + 1]));
}

bool RunOpenssl(const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        qWarning("%s", openssl.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(FakeMariaServer::Answer)

class TstDbFakeServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void methodThatRevealsThePassword_data();
    void methodThatRevealsThePassword();
    void serverWithoutTls_data();
    void serverWithoutTls();
    void cachingSha2_data();
    void cachingSha2();

private:
    QTemporaryDir files_;
    // A CA of the test's own and a certificate for 127.0.0.1 that it signed.
    QString ca_;
    FakeMariaServer::Tls tls_;
};

void TstDbFakeServer::initTestCase() {
    kovra::PrepareConnections(ConnectionSecurity{false, QString(), kProcessChecksHostName});
    QVERIFY(files_.isValid());
    ca_ = files_.filePath(QStringLiteral("ca.pem"));
    tls_ = {files_.filePath(QStringLiteral("server.pem")),
            files_.filePath(QStringLiteral("server-key.pem"))};
    const QString caKey = files_.filePath(QStringLiteral("ca-key.pem"));
    const QString request = files_.filePath(QStringLiteral("server.csr"));
    const QString extensions = files_.filePath(QStringLiteral("server.ext"));
    QFile extensionFile(extensions);
    QVERIFY(extensionFile.open(QIODevice::WriteOnly));
    extensionFile.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    extensionFile.close();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QVERIFY(RunOpenssl(
        QStringList{"req", "-x509"} + ec +
        QStringList{"-keyout", caKey, "-out", ca_, "-days", "2", "-subj", "/CN=Velmora fake CA"}));
    QVERIFY(
        RunOpenssl(QStringList{"req"} + ec +
                   QStringList{"-keyout", tls_.key, "-out", request, "-subj", "/CN=127.0.0.1"}));
    QVERIFY(
        RunOpenssl({"x509", "-req", "-in", request, "-CA", ca_, "-CAkey", caKey, "-CAcreateserial",
                    "-out", tls_.certificate, "-days", "2", "-extfile", extensions}));
}

void TstDbFakeServer::methodThatRevealsThePassword_data() {
    QTest::addColumn<QByteArray>("greetingMethod");
    QTest::addColumn<FakeMariaServer::Answer>("answer");
    QTest::addColumn<QByteArray>("switchTo");
    QTest::addColumn<int>("nativeCode");
    QTest::addColumn<QString>("said"); // what the message must contain

    const QByteArray native = "mysql_native_password";
    const auto switchTo = FakeMariaServer::Answer::SwitchMethod;
    const QString unnamed = QStringLiteral("con un método que Velmora no admite");
    for (const char* method : {"mysql_clear_password", "dialog", "sha256_password"})
        QTest::addRow("asks for %s", method)
            << native << switchTo << QByteArray(method) << kMethodNotAllowed
            << QStringLiteral("con el método «%1»").arg(QLatin1String(method));
    // Where the settings check the name, the library's own method holds the name, and the
    // library refuses it on a session whose settings do not.
    QTest::newRow("asks for caching_sha2_password")
        << native << switchTo << QByteArray("caching_sha2_password") << kMethodNotAllowed
        << (kProcessChecksHostName ? unnamed
                                   : QStringLiteral("con el método «caching_sha2_password»"));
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
    QTest::addColumn<bool>("pluggableMethods"); // in the greeting
    QTest::addColumn<bool>("opens");

    QTest::newRow("nothing asked") << false << false << false << true << true;
    QTest::newRow("TLS required") << true << false << false << true << false;
    QTest::newRow("CA file") << false << true << false << true << false;
    QTest::newRow("host name checked") << false << false << true << true << false;
    QTest::newRow("all three") << true << true << true << true << false;
    // What an impostor might answer to skip the check of the greeting.
    QTest::newRow("TLS required, a greeting without pluggable methods")
        << true << false << false << false << false;
    QTest::newRow("host name checked, a greeting without pluggable methods")
        << false << false << true << false << false;
}

// With TLS required, not one byte follows the greeting of a server that offers no TLS: neither the
// login nor the proof of the password, from which an impostor could guess it offline.
void TstDbFakeServer::serverWithoutTls() {
    QFETCH(bool, requireTls);
    QFETCH(bool, withCaFile);
    QFETCH(bool, verifyHostName);
    QFETCH(bool, pluggableMethods);
    QFETCH(bool, opens);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FakeMariaServer::Script script;
    script.pluggableMethods = pluggableMethods;
    FakeMariaServer server(script);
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
    QVERIFY(server.connected());
    const QList<QByteArray> packets = server.packets();
    QCOMPARE(!packets.isEmpty(), opens);
    // A plain session is plain indeed: the statements arrive as text.
    QCOMPARE(AnyStatement(packets), opens);
    if (opens)
        QVERIFY(server.received().contains("SET SESSION"));
    QVERIFY(!server.received().contains(kPassword.toUtf8()));
}

void TstDbFakeServer::cachingSha2_data() {
    QTest::addColumn<bool>("atGreeting"); // else a switch from mysql_native_password
    QTest::addColumn<FakeMariaServer::Answer>("answer");
    QTest::addColumn<bool>("offersTls");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<bool>("verifyHostName");
    QTest::addColumn<QString>("password");
    // For a refused connect: what the message says, its code and how many packets the client
    // sent before it ended. Empty for a session that opens.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("nativeCode");
    QTest::addColumn<int>("packetsSent");

    const auto fast = FakeMariaServer::Answer::Sha2FastPath;
    const auto full = FakeMariaServer::Answer::Sha2FullPath;
    // Where the settings check the name the library's own method holds the name, and the library
    // refuses it, unnamed, on a session whose settings do not.
    const QString refused = kProcessChecksHostName
                                ? QStringLiteral("con un método que Velmora no admite")
                                : QStringLiteral("con el método «caching_sha2_password»");
    // Without a check of the certificate's chain and name the method never runs: at a plain
    // greeting nothing at all leaves; after a switch, or with TLS required, nothing beyond the
    // login, which carries the proof of another method or none.
    QTest::newRow("greeting, plain") << true << full << false << false << false << kPassword
                                     << refused << kMethodNotAllowed << 0;
    QTest::newRow("greeting, TLS with the CA, name not checked")
        << true << full << true << true << false << kPassword << refused << kMethodNotAllowed
        << 2; // the request for TLS and an empty login
    QTest::newRow("switch, plain") << false << full << false << false << false << kPassword
                                   << refused << kMethodNotAllowed << 1;
    QTest::newRow("switch, TLS with the CA, name not checked")
        << false << fast << true << true << false << kPassword << refused << kMethodNotAllowed << 2;
    if (!kProcessChecksHostName)
        return;

    // Settings that check the name, in a process prepared for them.
    QTest::newRow("greeting, plain, name checked")
        << true << full << false << true << true << kPassword
        << QStringLiteral("no ofrece conexiones cifradas (TLS)") << kTlsError << 0;
    // The server's own refusal of the proof, with nothing after it.
    QTest::newRow("switch, verified, proof refused")
        << false << FakeMariaServer::Answer::Sha2Deny << true << true << true << kPassword
        << QStringLiteral("Access denied") << 1045 << 3;
    for (const bool atGreeting : {true, false}) {
        const char* how = atGreeting ? "greeting" : "switch";
        QTest::addRow("%s, verified, fast path", how)
            << atGreeting << fast << true << true << true << kPassword << "" << 0 << 0;
        QTest::addRow("%s, verified, full path", how)
            << atGreeting << full << true << true << true << kPassword << "" << 0 << 0;
        QTest::addRow("%s, verified, no password", how)
            << atGreeting << FakeMariaServer::Answer::Sha2AcceptAtOnce << true << true << true << ""
            << "" << 0 << 0;
    }
}

// The client library's method runs only on a session whose server certificate it verified: the
// proof answers the server's nonce, and the password itself leaves only inside that TLS, when the
// server asks for it. Elsewhere the method never runs.
void TstDbFakeServer::cachingSha2() {
    QFETCH(bool, atGreeting);
    QFETCH(FakeMariaServer::Answer, answer);
    QFETCH(bool, offersTls);
    QFETCH(bool, withCaFile);
    QFETCH(bool, verifyHostName);
    QFETCH(QString, password);
    QFETCH(QString, refusal);
    QFETCH(int, nativeCode);
    QFETCH(int, packetsSent);

    const QByteArray method = "caching_sha2_password";
    FakeMariaServer server({atGreeting ? method : QByteArray("mysql_native_password"), answer,
                            atGreeting ? QByteArray() : method},
                           offersTls ? tls_ : FakeMariaServer::Tls{});
    MariaBasesDD bases = BasesFor(server);
    bases.cPassword = password;
    bases.security = ConnectionSecurity{false, withCaFile ? ca_ : "", verifyHostName};
    {
        ConnectionRef cn;
        try {
            bases.AbrirBdD(cn);
            QVERIFY2(refusal.isEmpty(), "the connection opened");
            QVERIFY(cn);
        } catch (const ComError& error) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(error.Description()));
            QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
            QCOMPARE(error.NativeCode(), nativeCode);
            QVERIFY2(error.Description().contains(refusal), qPrintable(error.Description()));
            if (nativeCode == kMethodNotAllowed)
                QVERIFY2(error.Description().contains(
                             QStringLiteral("«Verificar nombre del servidor=Sí»")),
                         qPrintable(error.Description()));
            QVERIFY(!cn);
        }
    }
    const QList<QByteArray> packets = server.packets();
    const QByteArray wire = server.received();
    const QByteArray secret = password.toUtf8();
    if (!secret.isEmpty())
        QVERIFY2(!wire.contains(secret), wire.toHex().constData());
    if (!refusal.isEmpty()) {
        QCOMPARE(packets.size(), packetsSent);
        for (const QByteArray& packet : packets)
            QVERIFY(secret.isEmpty() || !packet.contains(secret));
        return;
    }

    // The request for TLS, the login, the answer to a switch, the password when asked for, and
    // then the session's statements, which travel enciphered too.
    const int proofAt = atGreeting ? 1 : 2;
    QVERIFY2(packets.size() > proofAt + 1, QByteArray::number(packets.size()).constData());
    const QByteArray proof = atGreeting ? LoginProof(packets[1]) : packets[2];
    const QByteArray nonce =
        atGreeting ? FakeMariaServer::kGreetingNonce : FakeMariaServer::kSwitchNonce;
    QCOMPARE(proof.toHex(),
             (secret.isEmpty() ? QByteArray() : Sha2Scramble(secret, nonce)).toHex());
    const bool fullPath = answer == FakeMariaServer::Answer::Sha2FullPath;
    if (fullPath)
        QCOMPARE(packets[proofAt + 1], secret + '\0');
    for (int i = 0; i < packets.size(); ++i)
        if (!(fullPath && i == proofAt + 1))
            QVERIFY2(secret.isEmpty() || !packets[i].contains(secret), packets[i].constData());
    QVERIFY(AnyStatement(packets.mid(proofAt + (fullPath ? 1 : 0))));
    QVERIFY(!wire.contains("SET SESSION"));
}

QTEST_GUILESS_MAIN(TstDbFakeServer)
#include "tst_db_fake_server.moc"
