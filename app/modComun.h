#pragma once

#include "app/OnlineSettings.h"
#include "base/ComponentFactory.h"
#include "base/UserInterface.h"
#include "support/SupportClasses.h"

#include <QString>

#include <memory>

namespace velmora {

// The settings file's [Conversión] entry "Sesiones simultáneas": how many tables a run may convert
// at once, each over a session of its own.
inline constexpr int kMaxSesionesSimultaneas = 16;
// The entry as start-up reads it: after the spaces around it, decimal digits alone (leading zeros
// allowed) from 1 to kMaxSesionesSimultaneas; 1 when absent or empty. Raises BadArgument naming
// the file, the entry and its value otherwise.
int LeeSesionesSimultaneas(kovra::libTKCM& lib, QString& cArchivoIni);

// The shared module: the eight long-lived support objects, and start-up and shutdown of the
// settings.
class modComun {
public:
    // programFolder: the folder that holds the executable.
    modComun(const kovra::ComponentFactory& factory, kovra::UserInterface& ui,
             QString programFolder);

    // Creates the eight objects, finds the main application's store through the settings file,
    // fills in missing entries and loads the connection parameters into oBases, with what the
    // settings file asks of TLS, and reads how many tables a run may convert at once. False (after
    // telling the user) when the settings file names no installation. Errors pass to the caller.
    bool Inicializar(QString& cArchivoIni);
    // Releases the eight objects in creation order.
    void Finalizar();

    std::shared_ptr<kovra::libTKCM> oLib;
    std::shared_ptr<kovra::BasesDD> oBases;
    std::shared_ptr<kovra::DeAyudaV7> oAyuda;
    std::shared_ptr<kovra::DeArchivos> oArchivos;
    std::shared_ptr<kovra::DeEquipo> oEquipo;
    std::shared_ptr<kovra::DeMonedas> oMonedas;
    std::shared_ptr<kovra::DelRegistro> oRegistro;
    std::shared_ptr<kovra::Utilerias> oUtilerias;

    // The settings file's "Sesiones simultáneas", once Inicializar has read it.
    int nSesionesSimultaneas = 1;
    // The settings file's "En línea" and "Sesiones activas máximas", read with it.
    OnlineSettings enLinea;

private:
    const kovra::ComponentFactory& factory_;
    kovra::UserInterface& ui_;
    QString programFolder_;
};

} // namespace velmora
