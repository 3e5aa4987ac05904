// The settings file's [Conversión] entry "Sesiones simultáneas" through the window's load: what
// reaches the shared module, and the values that stop start-up before any connection.

#include "StartupFixture.h"
#include "app/modComun.h"
#include "ui/EventGuard.h"
#include "ui/frmPrincipal.h"

#include <QTest>

#include <optional>

using namespace startup_tests;

namespace {

enum class Encoding { Utf8, Latin1, Utf16LE };

const QString kIni = QStringLiteral("[Conexión]\r\nRuta de Orbalis={orbalis}\r\n");

QByteArray encoded(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Latin1:
        return text.toLatin1();
    case Encoding::Utf16LE:
        break;
    }
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text)
        bytes.append(static_cast<char>(c.unicode() & 0xFF))
            .append(static_cast<char>(c.unicode() >> 8));
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Encoding)

class TstStartupSessions : public QObject {
    Q_OBJECT
private slots:
    void init() { startDir_ = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startDir_); }

    void sessionsEntry_data();
    void sessionsEntry();

private:
    QString startDir_;
};

void TstStartupSessions::sessionsEntry_data() {
    QTest::addColumn<QString>("after"); // the file's lines after [Conexión]'s
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<int>("sessions");  // what the shared module holds; 0: start-up stops
    QTest::addColumn<QString>("shown"); // the value as the message quotes it

    const auto entry = [](const QString& value) {
        return QStringLiteral("[Conversión]\r\nSesiones simultáneas=") + value +
               QStringLiteral("\r\n");
    };
    const auto accepted = [&](const char* name, const QString& after, int sessions,
                              Encoding encoding = Encoding::Utf8) {
        QTest::newRow(name) << after << encoding << sessions << QString();
    };
    accepted("no section: one at a time", QString(), 1);
    accepted("section without the entry", QStringLiteral("[Conversión]\r\nOtra=5\r\n"), 1);
    accepted("in [Conexión]: not this entry", QStringLiteral("Sesiones simultáneas=4\r\n"), 1);
    accepted("empty", entry(QString()), 1);
    accepted("spaces only", entry(QStringLiteral("   ")), 1);
    accepted("lowest", entry(QStringLiteral("1")), 1);
    accepted("highest", entry(QStringLiteral("16")), 16);
    accepted("blanks around", entry(QStringLiteral(" \t 8 \t ")), 8);
    accepted("leading zeros", entry(QStringLiteral("0016")), 16);
    accepted("names in another case", QStringLiteral("[CONVERSIÓN]\r\nsesiones SIMULTÁNEAS=3\r\n"),
             3);
    accepted("Windows-1252 file", entry(QStringLiteral("5")), 5, Encoding::Latin1);
    accepted("UTF-16 file", entry(QStringLiteral("6")), 6, Encoding::Utf16LE);

    const auto refused = [&](const char* name, const QString& value,
                             const QString& shown = QString()) {
        QTest::newRow(name) << entry(value) << Encoding::Utf8 << 0
                            << (shown.isNull() ? value : shown);
    };
    refused("zero", QStringLiteral("0"));
    refused("zeros", QStringLiteral("000"));
    refused("one too many", QStringLiteral("17"));
    refused("a decimal", QStringLiteral("2.5"));
    refused("negative", QStringLiteral("-1"));
    refused("with a sign", QStringLiteral("+4"));
    refused("a word", QStringLiteral("abc"));
    refused("digits and then a word", QStringLiteral("4abc"));
    refused("hexadecimal", QStringLiteral("0x4"));
    refused("Arabic-Indic digits", QStringLiteral("\u0661\u0662"));
    refused("full-width digit", QStringLiteral("\uFF14"));
    refused("two numbers", QStringLiteral("4 4"));
    refused("a tab inside", QStringLiteral("4\t4"));
    // Each wraps round to 1 in 32 or 64 bits.
    refused("2^32 + 1", QStringLiteral("4294967297"));
    refused("2^64 + 1", QStringLiteral("18446744073709551617"));
    refused("fifty digits, cut short in the message", QStringLiteral("1") + QString(49, u'0'),
            QStringLiteral("1") + QString(39, u'0') + QChar(0x2026));
}

void TstStartupSessions::sessionsEntry() {
    QFETCH(QString, after);
    QFETCH(Encoding, encoding);
    QFETCH(int, sessions);
    QFETCH(QString, shown);

    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    testing_support::ScriptedUserInterface ui;
    const QByteArray ini = encoded(inst.expand(kIni + after), encoding);
    writeBytes(inst.iniPath(), ini);
    inst.writeStore(inst.orbalis(), {{QStringLiteral("MySQLServer"), QStringLiteral("db.ejemplo")},
                                     {QStringLiteral("MySQLPuerto"), QStringLiteral("3306")},
                                     {QStringLiteral("MySQLUsuario"), QStringLiteral("enc:ana")},
                                     {QStringLiteral("MySQLPassword"), QStringLiteral("enc:x")}});
    velmora::modComun comun(factory, ui, inst.programa());
    const auto ended = [](int exitCode) { throw velmora::ProgramEnded{exitCode}; };
    velmora::frmPrincipal form({factory, ui, comun, inst.programa(), ended});

    std::optional<int> exitCode;
    try {
        velmora::EventGuard(ui, ended).Run([&] { form.Form_Load(); });
    } catch (const velmora::ProgramEnded& end) {
        exitCode = end.exitCode;
    }
    QCOMPARE(Installations::readFile(inst.iniPath()), ini);

    if (sessions != 0) {
        QVERIFY2(!exitCode, ui.messages.empty() ? "ended" : qPrintable(ui.messages[0].prompt));
        QVERIFY(ui.messages.empty());
        QCOMPARE(comun.nSesionesSimultaneas, sessions);
        QCOMPARE(inst.bases->requests.size(), qsizetype(1));
        return;
    }
    QCOMPARE(exitCode, std::optional<int>(1));
    QCOMPARE(ui.messages.size(), size_t(1));
    QCOMPARE(ui.messages[0].style & 0x70, kovra::MsgBoxStyle::Critical);
    const QString said = QStringLiteral("En el archivo de configuración (%1), la entrada "
                                        "«Sesiones simultáneas» de la sección [Conversión] debe "
                                        "ser un número entero de 1 a 16, escrito solo con cifras; "
                                        "vale «%2».")
                             .arg(inst.iniPath(), shown);
    QVERIFY2(ui.messages[0].prompt.endsWith(said), qPrintable(ui.messages[0].prompt));
    QVERIFY2(inst.bases->requests.isEmpty(), "a connection was asked for");
}

QTEST_MAIN(TstStartupSessions)
#include "tst_startup_sessions.moc"
