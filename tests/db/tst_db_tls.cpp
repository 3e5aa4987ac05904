// TLS and authentication against the throwaway server, which offers TLS with a certificate for
// 127.0.0.1 signed by a CA of its own (VELMORA_TEST_CA).

#include "TestServer.h"
#include "base/Error.h"
#include "db/ConnectionSecurity.h"
#include "support/MariaBasesDD.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using kovra::ComError;
using kovra::ConnectionRef;
using kovra::ConnectionSecurity;
using kovra::MariaBasesDD;
using testing_support::AdminSession;
using testing_support::ServerParams;

namespace {

// initTestCase creates this account and cleanupTestCase drops it, so its login method is ed25519
// whatever the configured test account uses.
const QString kEdUser = QStringLiteral("velmora_ed25519");
// The ñ takes two bytes in UTF-8, so the login only works when the client signs with the same
// bytes that CREATE USER gave the server.
const QString kEdPassword = QStringLiteral("Clave-ed25519-ñ");

// The cipher of the session as the server sees it; empty for a plain one.
QString SessionCipher(ConnectionRef& cn) {
    // The cast of a null pointer gives null too, so an unopened connection and one of another type
    // take the same branch.
    auto* connection = dynamic_cast<kovra::MariaConnection*>(cn.get());
    if (!connection)
        return QStringLiteral("(no connection)");
    const auto rs = connection->OpenRecordset(QStringLiteral("SHOW SESSION STATUS LIKE "
                                                             "'Ssl_cipher'"));
    // SHOW STATUS answers with the variable's name in column 0 and its value in column 1.
    return rs->Eof() ? QString() : rs->Fields(1).Value.toString();
}

} // namespace

// The tests share one directory of certificate files and one administrator session, both prepared
// by initTestCase. Each _data slot supplies the rows for the test of the same name, which opens
// its own connection per row.
class TstDbTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void certificateChecks_data();
    void certificateChecks();
    void allowedMethods_data();
    void allowedMethods();

private:
    // Removed with the test object, so the files written by initTestCase last through every row.
    QTemporaryDir files_;
    QString otherCa_;
    QString notACertificate_;
    // Stays null when no server is configured; cleanupTestCase then has nothing to undo.
    std::unique_ptr<AdminSession> admin_;
    // True only when this run found the plugin absent, so that cleanup leaves alone one that was
    // already installed.
    bool installedEd25519_ = false;
};

void TstDbTls::initTestCase() {
    QVERIFY(files_.isValid());
    // A CA that signed nothing the server holds.
    otherCa_ = files_.filePath(QStringLiteral("otra-ca.pem"));
    QProcess openssl;
    // A self-signed certificate with a fresh key. -nodes leaves the key without a passphrase,
    // which openssl would otherwise stop to ask for.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), files_.filePath(QStringLiteral("otra-ca-key.pem")),
                   QStringLiteral("-out"), otherCa_, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=Otra CA")});
    // Also false when the program could not be started, so a machine without openssl stops here.
    QVERIFY2(openssl.waitForFinished(30000), "openssl did not finish");
    // The exit code means something only after a normal exit, hence the two conditions.
    QVERIFY2(openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0,
             openssl.readAllStandardError().constData());
    notACertificate_ = files_.filePath(QStringLiteral("no-es-un-certificado.pem"));
    QFile text(notACertificate_);
    QVERIFY(text.open(QIODevice::WriteOnly));
    // Readable text without any PEM block. The buffer reaches the disk when the QFile is destroyed
    // on leaving this function, by the early return as well, before a row uses the file.
    text.write("[Conexión]\nRuta de Orbalis=/opt/orbalis\n");

    const auto params = testing_support::TestServerParams();
    if (!params)
        return; // each test reports the missing server itself
    admin_ = std::make_unique<AdminSession>(*params);
    // The count is compared as text: "0" means the plugin is not there and has to be installed
    // before CREATE USER can name it.
    installedEd25519_ =
        admin_
            ->query(QStringLiteral("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE "
                                   "PLUGIN_NAME = 'ed25519'"))
            .value(0)
            .value(0) == QStringLiteral("0");
    if (installedEd25519_)
        admin_->exec(QStringLiteral("INSTALL SONAME 'auth_ed25519'"));
    // Clears what an interrupted run may have left, since CREATE USER fails on an existing
    // account. The lone % of the host is no placeholder for arg(), because no digit follows it.
    admin_->exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kEdUser));
    admin_->exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED VIA ed25519 USING "
                                "PASSWORD('%2')")
                     .arg(kEdUser, kEdPassword));
}

void TstDbTls::cleanupTestCase() {
    if (!admin_)
        return;
    // The account goes before the plugin, so that none is left naming a method the server has just
    // lost.
    admin_->exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(kEdUser));
    if (installedEd25519_)
        admin_->exec(QStringLiteral("UNINSTALL SONAME 'auth_ed25519'"));
}

void TstDbTls::certificateChecks_data() {
    QTest::addColumn<QString>("host"); // "" for the test server's, 127.0.0.1
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<QString>("caFile"); // "right", "other", "missing", "text" or none
    QTest::addColumn<bool>("verifyHostName");
    QTest::addColumn<QString>("refusal"); // what the message says; empty: an encrypted session
    // The system's trusted CAs (OpenSSL's SSL_CERT_FILE) hold the server's CA.
    QTest::addColumn<bool>("systemTrustsServer");

    const QString failsCheck = QStringLiteral("no supera la comprobación");
    // An empty refusal makes the test demand a cipher, so even a connection that asks for nothing
    // is expected to be encrypted.
    QTest::newRow("nothing asked") << "" << false << "" << false << "" << false;
    QTest::newRow("TLS required") << "" << true << "" << false << "" << false;
    QTest::newRow("the server's CA") << "" << false << "right" << false << "" << false;
    QTest::newRow("the server's CA and its host name")
        << "" << false << "right" << true << "" << false;
    QTest::newRow("a name the certificate does not hold")
        << "localhost" << false << "right" << true
        << QStringLiteral("no está expedido a nombre de «localhost»") << false;
    QTest::newRow("a name the certificate does not hold, not checked")
        << "localhost" << false << "right" << false << "" << false;
    QTest::newRow("another CA") << "" << false << "other" << false << failsCheck << false;
    QTest::newRow("another CA, TLS required and host name")
        << "" << true << "other" << true << failsCheck << false;
    // Without a CA file the check falls back on the system's store, which for this row points at a
    // file that does not exist. The next row makes the same request with a store that holds the
    // CA, and is accepted.
    QTest::newRow("host name against the system's CAs")
        << "" << false << "" << true << failsCheck << false;
    QTest::newRow("host name against system CAs that hold the server's")
        << "" << false << "" << true << "" << true;
    QTest::newRow("a CA file that is not there")
        << "" << false << "missing" << false
        << QStringLiteral("no puede leerse o no contiene ningún certificado") << false;
    QTest::newRow("a CA file that holds no certificate")
        << "" << false << "text" << false
        << QStringLiteral("no puede leerse o no contiene ningún certificado") << false;
}

void TstDbTls::certificateChecks() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(QString, host);
    QFETCH(bool, requireTls);
    QFETCH(QString, caFile);
    QFETCH(bool, verifyHostName);
    QFETCH(QString, refusal);
    QFETCH(bool, systemTrustsServer);
    // Reported here, a wrong setting is not mistaken for a refused connection in the rows that use
    // the right CA.
    QVERIFY2(QFile::exists(params.caFile), "VELMORA_TEST_CA names no file");
    // A connect leaves the environment, which other threads may read, alone.
    const QByteArray systemStore = systemTrustsServer ? QFile::encodeName(params.caFile)
                                                      : QByteArrayLiteral("/nonexistent/ca.pem");
    qputenv("SSL_CERT_FILE", systemStore);
    // A failed QVERIFY2 or QCOMPARE returns at once, so a guard clears the variable on every way
    // out. It runs after the last comparison, which still needs the value.
    const auto restore = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });

    MariaBasesDD bases;
    testing_support::PointAtServer(bases, params);
    if (!host.isEmpty())
        bases.cRuta = host;
    // "missing" names a file that nothing creates in the temporary directory; an empty caFile
    // gives an empty path, meaning no CA file.
    const QString path = caFile == QLatin1String("right")     ? params.caFile
                         : caFile == QLatin1String("other")   ? otherCa_
                         : caFile == QLatin1String("missing") ? files_.filePath("ninguna.pem")
                         : caFile == QLatin1String("text")    ? notACertificate_
                                                              : QString();
    bases.security = ConnectionSecurity{requireTls, path, verifyHostName};

    ConnectionRef cn;
    try {
        bases.AbrirBdD(cn);
        // A refused connection throws, so getting here is right only for a row with no refusal.
        QVERIFY2(refusal.isEmpty(), "the connection opened");
        QVERIFY2(!SessionCipher(cn).isEmpty(), "the session is plain");
    } catch (const ComError& error) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.Description()));
        QCOMPARE(error.Number(), kovra::ErrorNumber::Database);
        QCOMPARE(error.NativeCode(), 2026); // the client library's TLS error
        QVERIFY2(error.Description().contains(refusal), qPrintable(error.Description()));
        // A failed opening must leave the caller's reference empty.
        QVERIFY(!cn);
    }
    // Reached after success and refusal alike: neither may have changed the variable.
    QCOMPARE(qgetenv("SSL_CERT_FILE"), systemStore);
}

void TstDbTls::allowedMethods_data() {
    QTest::addColumn<QString>("user"); // "" for the test account, on mysql_native_password
    QTest::addColumn<QString>("password");
    // Else TLS required alone: the session starts with the check of the greeting, and the
    // server switches to the account's method.
    QTest::addColumn<bool>("verified");
    // Two accounts by two security settings give four rows.
    for (const bool verified : {true, false}) {
        const char* how = verified ? "verified" : "TLS required";
        QTest::addRow("mysql_native_password, %s", how) << ""
                                                        << "" << verified;
        QTest::addRow("ed25519, %s", how) << kEdUser << kEdPassword << verified;
    }
}

// The methods that never send the password still log in, over TLS.
void TstDbTls::allowedMethods() {
    REQUIRE_TEST_SERVER(params);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, verified);
    MariaBasesDD bases;
    testing_support::PointAtServer(bases, params, user, password);
    // The verified rows check both the CA and the host name; the others ask for encryption alone.
    bases.security = verified ? ConnectionSecurity{true, params.caFile, true}
                              : ConnectionSecurity{true, QString(), false};
    ConnectionRef cn;
    // No refusal is expected in any row, so a ComError is left to escape and fail the test.
    bases.AbrirBdD(cn);
    QVERIFY(!SessionCipher(cn).isEmpty());
}

QTEST_GUILESS_MAIN(TstDbTls)
#include "tst_db_tls.moc"
