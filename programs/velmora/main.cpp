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
#include <cstring>

namespace {

constexpr char kHelp[] =
    "Uso: velmora [--ayuda | --version]\n"
    "Abre la ventana que lista las tablas InnoDB o MyISAM del servidor y cambia su motor.\n"
    "El servidor y la cuenta son los que guarda la aplicación principal (véase velmora-config).\n"
    "\n"
    "  --ayuda, --help     muestra esta ayuda\n"
    "  --version           muestra la versión\n";

} // namespace

int main(int argc, char* argv[]) {
    // Asked from a terminal, where there may be no display: answered before anything needs one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmora %s\n", VELMORA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--ayuda") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }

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
