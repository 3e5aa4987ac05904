#include "app/ConnectionStartup.h"
#include "app/modComun.h"
#include "base/ComponentFactory.h"
#include "ui/QtUserInterface.h"
#include "ui/frmPrincipal.h"
#include "widgets/SupportLibrary.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // As QApplication will find it, but before QApplication starts threads that may read the
    // environment that preparing the connections sets.
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    velmora::PrepareConnections(velmora::SettingsFile(programFolder));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmora.png")));

    QTranslator qtSpanish;
    velmora::InstallQtSpanish(qtSpanish);

    kovra::ComponentFactory factory;
    kovra::RegisterSupportLibrary(factory);
    velmora::QtUserInterface ui;
    velmora::modComun comun(factory, ui, programFolder);

    // Nothing may run after the end: not the rest of a handler, not the objects' destructors.
    const velmora::ProgramEnder endProgram = [](int exitCode) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    };
    velmora::frmPrincipal window({factory, ui, comun, programFolder, endProgram});
    ui.setParentWindow(&window);

    velmora::EventGuard(ui, endProgram).Run([&] { window.Form_Load(); });
    window.ShowCentred();
    return QApplication::exec();
}
