// The window's load tells once of a run that never reached its end, from the record it left in
// the reports' folder, and leaves a live run's record alone.
#include "StartupFixture.h"
#include "app/modComun.h"
#include "run/RunRecord.h"
#include "run/RunReport.h"
#include "ui/EventGuard.h"
#include "ui/frmPrincipal.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace startup_tests;

class TstRunInterrupted : public QObject {
    Q_OBJECT
private slots:
    void toldOnceAtLoad();
};

void TstRunInterrupted::toldOnceAtLoad() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString folder = data.path() + QStringLiteral("/velmora/informes");
    QVERIFY(QDir().mkpath(folder));
    writeBytes(folder + QStringLiteral("/informe-20270103-235959-en-curso.csv"), "base\r\n");
    const velmora::RunRecord live(folder, QDateTime(QDate(2027, 1, 4), QTime(9, 16, 0)),
                                  velmora::ReportHeader());

    Installations inst;
    kovra::ComponentFactory factory;
    inst.registerAll(factory);
    writeBytes(inst.iniPath(),
               inst.expand(QStringLiteral("[Conexión]\nRuta de Orbalis={orbalis}\n")).toUtf8());
    inst.writeStore(inst.orbalis(),
                    {{QStringLiteral("MySQLServer"), QStringLiteral("db")},
                     {QStringLiteral("MySQLPuerto"), QStringLiteral("3307")},
                     {QStringLiteral("MySQLUsuario"), kEnc + QStringLiteral("ana")},
                     {QStringLiteral("MySQLPassword"), kEnc + QStringLiteral("x")}});
    std::vector<QStringList> told;
    for (int start = 0; start < 2; ++start) {
        testing_support::ScriptedUserInterface ui;
        velmora::modComun comun(factory, ui, inst.programa());
        velmora::frmPrincipal form(
            velmora::WindowContext{factory, ui, comun, inst.programa(),
                                   [](int exitCode) { throw velmora::ProgramEnded{exitCode}; }});
        velmora::EventGuard(ui, [](int exitCode) {
            throw velmora::ProgramEnded{exitCode};
        }).Run([&] { form.Form_Load(); });
        QStringList prompts;
        for (const auto& message : ui.messages)
            prompts << message.title + QStringLiteral(": ") + message.prompt;
        told.push_back(prompts);
    }
    qputenv("XDG_DATA_HOME", saved);

    QCOMPARE(told[0],
             (QStringList{QStringLiteral("Conversión interrumpida: La conversión del "
                                         "03/01/2027 a las 23:59:59 no terminó; lo que "
                                         "hizo está en ") +
                          folder + QStringLiteral("/informe-20270103-235959-interrumpido.csv")}));
    QCOMPARE(told[1], QStringList());
    QVERIFY(QFile::exists(live.Path()));
}

QTEST_MAIN(TstRunInterrupted)
#include "tst_run_interrupted.moc"
