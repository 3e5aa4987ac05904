// The settings file's [Conversión] entries "En línea" and "Sesiones activas máximas" through the
// window's load: what reaches the shared module, and the values that stop start-up before any
// connection.

#include "StartupFixture.h"
#include "app/modComun.h"
#include "ui/EventGuard.h"
#include "ui/frmPrincipal.h"

#include <QTest>

#include <optional>

using namespace startup_tests;

namespace {

// The {orbalis} mark is filled in by inst.expand once the test has its own folders. The
// [Conversión] heading is added later, in onlineEntries, so each row supplies only the lines
// beneath it.
const QString kIni = QStringLiteral("[Conexión]\r\nRuta de Orbalis={orbalis}\r\n");

} // namespace

class TstStartupOnline : public QObject {
    Q_OBJECT
private slots:
    void init() { startDir_ = QDir::currentPath(); }
    // Qt Test runs this after each data row, failed ones included, so a current folder changed
    // during one row does not carry over to the next.
    void cleanup() { QDir::setCurrent(startDir_); }

    void onlineEntries_data();
    void onlineEntries();

private:
    QString startDir_;
};

void TstStartupOnline::onlineEntries_data() {
    QTest::addColumn<QString>("section"); // [Conversión]'s lines
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("active");   // 0: start-up stops
    QTest::addColumn<QString>("said"); // the end of the message that stops it

    // Accepted rows leave the message column empty, since the test returns before reading it. The
    // values must be streamed in the order the columns were added.
    const auto accepted = [](const char* name, const QString& lines, bool online, int active) {
        QTest::newRow(name) << lines << online << active << QString();
    };
    // Only the entries are absent here: the [Conversión] heading is still written, with nothing
    // under it.
    accepted("absent: off, 25", QString(), false, 25);
    accepted("empty", QStringLiteral("En línea=\r\nSesiones activas máximas= \r\n"), false, 25);
    accepted("Sí", QStringLiteral("En línea=Sí\r\n"), true, 25);
    accepted("si, without its accent, any case", QStringLiteral("en LÍNEA= si \r\n"), true, 25);
    accepted("No", QStringLiteral("En línea=NO\r\n"), false, 25);
    // Leading zeros are allowed and the number stays decimal: 0040 gives 40, where an octal
    // reading would give 32.
    accepted("a limit of its own",
             QStringLiteral("En línea=Sí\r\nSesiones activas máximas=0040\r\n"), true, 40);

    const auto refused = [](const char* name, const QString& lines, const QString& said) {
        QTest::newRow(name) << lines << false << 0 << said;
    };
    // %1 takes the value as the file has it, so the message must quote the rejected text back.
    const QString yesOrNo = QStringLiteral("la entrada «En línea» de la sección [Conversión] debe "
                                           "valer «Sí» o «No»; vale «%1».");
    refused("a word", QStringLiteral("En línea=quizá\r\n"), yesOrNo.arg(QStringLiteral("quizá")));
    refused("a number", QStringLiteral("En línea=1\r\n"), yesOrNo.arg(QStringLiteral("1")));
    const QString number = QStringLiteral("la entrada «Sesiones activas máximas» de la sección "
                                          "[Conversión] debe ser un número entero de 1 a 100000, "
                                          "escrito solo con cifras; vale «%1».");
    refused("zero", QStringLiteral("Sesiones activas máximas=0\r\n"),
            number.arg(QStringLiteral("0")));
    refused("negative", QStringLiteral("Sesiones activas máximas=-5\r\n"),
            number.arg(QStringLiteral("-5")));
    // The first value above the range, as zero is the first below it; together they pin both ends
    // of 1 to 100000.
    refused("past the limit", QStringLiteral("Sesiones activas máximas=100001\r\n"),
            number.arg(QStringLiteral("100001")));
    // 4294967321 is 2^32 + 25, so cut down to 32 bits it would become 25, a valid limit and also
    // the default, and the mistake would go unnoticed.
    refused("wraps round in 32 bits", QStringLiteral("Sesiones activas máximas=4294967321\r\n"),
            number.arg(QStringLiteral("4294967321")));
}

void TstStartupOnline::onlineEntries() {
    QFETCH(QString, section);
    QFETCH(bool, online);
    QFETCH(int, active);
    QFETCH(QString, said);

    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    testing_support::ScriptedUserInterface ui;
    const QByteArray ini =
        inst.expand(kIni + QStringLiteral("[Conversión]\r\n") + section).toUtf8();
    writeBytes(inst.iniPath(), ini);
    // Refused rows get a complete server entry too, so that a missing address cannot be the reason
    // why no connection is requested.
    inst.writeStore(inst.orbalis(), {{QStringLiteral("MySQLServer"), QStringLiteral("db.ejemplo")},
                                     {QStringLiteral("MySQLPuerto"), QStringLiteral("3306")},
                                     {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                                     {QStringLiteral("MySQLPassword"), QStringLiteral("enc:x")}});
    velmora::modComun comun(factory, ui, inst.programa());
    // Throwing takes control out of the load and back to the test, where a real exit would end the
    // test process.
    const auto ended = [](int exitCode) { throw velmora::ProgramEnded{exitCode}; };
    velmora::frmPrincipal form({factory, ui, comun, inst.programa(), ended});

    // Stays empty when the load returns normally, which keeps that case apart from an exit with
    // code 0.
    std::optional<int> exitCode;
    try {
        velmora::EventGuard(ui, ended).Run([&] { form.Form_Load(); });
    } catch (const velmora::ProgramEnded& end) {
        exitCode = end.exitCode;
    }
    if (active != 0) {
        QVERIFY2(!exitCode, ui.messages.empty() ? "ended" : qPrintable(ui.messages[0].prompt));
        QCOMPARE(comun.enLinea.enabled, online);
        QCOMPARE(comun.enLinea.activeSessionsMax, active);
        return;
    }
    // From here on the row is a refused one. The message count is checked before messages[0] is
    // read, because a failed QCOMPARE leaves the function.
    QCOMPARE(exitCode, std::optional<int>(1));
    QCOMPARE(ui.messages.size(), size_t(1));
    // Bits outside the mask are ignored, so other flags in the style do not affect the comparison.
    QCOMPARE(ui.messages[0].style & 0x70, kovra::MsgBoxStyle::Critical);
    QVERIFY2(ui.messages[0].prompt.endsWith(said), qPrintable(ui.messages[0].prompt));
    QVERIFY2(inst.bases->requests.isEmpty(), "a connection was asked for");
}

QTEST_MAIN(TstStartupOnline)
#include "tst_startup_online.moc"
