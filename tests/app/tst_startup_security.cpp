// The settings file's demands on TLS, from the file to the connection, and what start-up does when
// the server at the stored address asks for more than Velmora gives.

#include "FakeMariaServer.h"
#include "StartupFixture.h"
#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "base/Error.h"
#include "db/ConnectionSecurity.h"
#include "support/MariaBasesDD.h"
#include "ui/EventGuard.h"
#include "ui/frmPrincipal.h"

#include <QTest>

#include <optional>

using kovra::ConnectionSecurity;
using testing_support::FakeMariaServer;
using namespace startup_tests;

namespace {

const QString kPassword = QStringLiteral("Contraseña-de-Ana-9");

const QString kIni = QStringLiteral("[Conexión]\nRuta de Orbalis={orbalis}\n");

} // namespace

Q_DECLARE_METATYPE(ConnectionSecurity)

class TstStartupSecurity : public QObject {
    Q_OBJECT
private slots:
    void init() { startDir_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startDir_); }

    void settingsFileEntries_data();
    void settingsFileEntries();
    void refusalIsFatalAtStartUp_data();
    void refusalIsFatalAtStartUp();

private:
    QString startDir_;
};

void TstStartupSecurity::settingsFileEntries_data() {
    QTest::addColumn<QString>("entries"); // lines after the folder's entry; {programa} expanded
    QTest::addColumn<ConnectionSecurity>("security");
    QTest::addColumn<QString>("refusal"); // what the error says; empty: Inicializar returns

    QTest::newRow("none: TLS when offered") << "" << ConnectionSecurity{} << "";
    QTest::newRow("all three") << "TLS obligatorio=Sí\nCertificado de la CA=/etc/velmora/ca.pem\n"
                                  "Verificar nombre del servidor=Sí\n"
                               << ConnectionSecurity{true, QStringLiteral("/etc/velmora/ca.pem"),
                                                     true}
                               << "";
    QTest::newRow("any case, no accent, spaces around")
        << "TLS obligatorio=  si \nVerificar nombre del servidor=SÍ\n"
        << ConnectionSecurity{true, QString(), true} << "";
    QTest::newRow("No and empty")
        << "TLS obligatorio=No\nCertificado de la CA=   \nVerificar nombre del servidor=\n"
        << ConnectionSecurity{} << "";
    QTest::newRow("CA file relative to the program's folder")
        << "Certificado de la CA=certs/ca.pem\n"
        << ConnectionSecurity{false, QStringLiteral("{programa}/certs/ca.pem"), false} << "";
    // Read as "No", either would silently weaken what the administrator asked for.
    QTest::newRow("a switch in another language")
        << "TLS obligatorio=yes\n"
        << ConnectionSecurity{}
        << "la entrada «TLS obligatorio» de la sección [Conexión] debe "
           "valer «Sí» o «No»; vale «yes»";
    QTest::newRow("a switch as a number")
        << "Verificar nombre del servidor=1\n"
        << ConnectionSecurity{} << "«Verificar nombre del servidor»";
}

void TstStartupSecurity::settingsFileEntries() {
    QFETCH(QString, entries);
    QFETCH(ConnectionSecurity, security);
    QFETCH(QString, refusal);

    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    testing_support::ScriptedUserInterface ui;
    writeBytes(inst.iniPath(), inst.expand(kIni + entries).toUtf8());
    inst.writeStore(inst.orbalis(), {{QStringLiteral("MySQLServer"), QStringLiteral("db.ejemplo")},
                                     {QStringLiteral("MySQLPuerto"), QStringLiteral("3306")},
                                     {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                                     {QStringLiteral("MySQLPassword"), kEnc + kPassword}});
    velmora::modComun comun(factory, ui, inst.programa());
    QString cArchivoIni = inst.iniPath();
    try {
        QVERIFY(comun.Inicializar(cArchivoIni));
        QVERIFY2(refusal.isEmpty(), "Inicializar returned");
        security.caFile = inst.expand(security.caFile);
        QCOMPARE(inst.bases->security, security);
        // The checks the process was prepared for, before start-up read the file, are these.
        const ConnectionSecurity checks = velmora::ChecksAskedFor(cArchivoIni);
        QCOMPARE(checks.verifyHostName, security.verifyHostName);
        QCOMPARE(checks.verifiesServer(), security.verifiesServer());
    } catch (const kovra::ComError& error) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.Description()));
        QCOMPARE(error.Number(), kovra::ErrorNumber::BadArgument);
        QVERIFY2(error.Description().contains(refusal), qPrintable(error.Description()));
        QVERIFY(error.Description().contains(cArchivoIni));
    }
    QVERIFY(ui.messages.empty());
}

void TstStartupSecurity::refusalIsFatalAtStartUp_data() {
    QTest::addColumn<QString>("entries");
    QTest::addColumn<FakeMariaServer::Answer>("answer");
    QTest::addColumn<QString>("said");

    QTest::newRow("a method that sends the password in clear")
        << "" << FakeMariaServer::Answer::SwitchMethod
        << "pidió autenticarse con el método «mysql_clear_password»";
    QTest::newRow("TLS required, not offered")
        << "TLS obligatorio=Sí\n"
        << FakeMariaServer::Answer::Accept << "no ofrece conexiones cifradas (TLS)";
}

// The window's connection at load: the usual fatal message, and the window never shows.
void TstStartupSecurity::refusalIsFatalAtStartUp() {
    QFETCH(QString, entries);
    QFETCH(FakeMariaServer::Answer, answer);
    QFETCH(QString, said);

    FakeMariaServer server({"mysql_native_password", answer, "mysql_clear_password"});
    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    factory.Register(QString::fromLatin1(kovra::ProgId::BasesDD),
                     [] { return std::make_shared<kovra::MariaBasesDD>(); });
    testing_support::ScriptedUserInterface ui;
    writeBytes(inst.iniPath(), inst.expand(kIni + entries).toUtf8());
    inst.writeStore(inst.orbalis(),
                    {{QStringLiteral("MySQLServer"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("MySQLPuerto"), QString::number(server.port())},
                     {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                     {QStringLiteral("MySQLPassword"), kEnc + kPassword}});
    velmora::modComun comun(factory, ui, inst.programa());
    const auto ended = [](int exitCode) { throw velmora::ProgramEnded{exitCode}; };
    velmora::frmPrincipal form({factory, ui, comun, inst.programa(), ended});

    std::optional<int> exitCode;
    try {
        velmora::EventGuard(ui, ended).Run([&] { form.Form_Load(); });
    } catch (const velmora::ProgramEnded& end) {
        exitCode = end.exitCode;
    }
    QVERIFY(exitCode && *exitCode != 0);
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].style & 0x70, kovra::MsgBoxStyle::Critical);
    QVERIFY2(ui.messages[0].prompt.contains(said), qPrintable(ui.messages[0].prompt));
    QVERIFY(!ui.messages[0].prompt.contains(kPassword));
    QVERIFY(!form.isVisible());

    QVERIFY(server.connected());
    QVERIFY(!server.received().contains(kPassword.toUtf8()));
    for (const QByteArray& packet : server.packets().mid(1))
        QVERIFY2(packet.startsWith('\x01'), "a statement reached the server"); // COM_QUIT only
}

QTEST_MAIN(TstStartupSecurity)
#include "tst_startup_security.moc"
