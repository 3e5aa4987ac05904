#include "app/modComun.h"

#include "base/Error.h"
#include "settings/StoreEntries.h"
#include "text/NumericText.h"
#include "text/TextHelpers.h"

#include <QDir>

#include <optional>

namespace velmora {

using namespace kovra;

namespace {

const QString kSeccion = QStringLiteral("Conexión");
const QString kClave = QStringLiteral("Ruta de Orbalis");
const QString kSeccionConversion = QStringLiteral("Conversión");
const QString kClaveSesiones = QStringLiteral("Sesiones simultáneas");

// A refused value as a message quotes it: a long one cut short.
QString Shown(const QString& value) {
    constexpr qsizetype kShown = 40;
    return value.size() > kShown ? value.left(kShown) + QChar(0x2026) : value;
}

// What the settings file asks of the connections' TLS (ConnectionSecurity.h). A switch that is
// neither "Sí" nor "No" is refused: read as either, it could weaken what the administrator meant.
ConnectionSecurity ReadConnectionSecurity(libTKCM& lib, QString& cArchivoIni,
                                          const QString& programFolder) {
    const auto entry = [&](const char16_t* key) {
        return BasicTrim(lib.LeeIni(kSeccion, QString::fromUtf16(key), cArchivoIni));
    };
    const auto yesOrNo = [&](const char16_t* key) {
        const QString value = entry(key);
        if (value.isEmpty() || value.compare(QStringLiteral("No"), Qt::CaseInsensitive) == 0)
            return false;
        if (value.compare(QStringLiteral("Sí"), Qt::CaseInsensitive) == 0 ||
            value.compare(QStringLiteral("Si"), Qt::CaseInsensitive) == 0)
            return true;
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("En el archivo de configuración (%1), la entrada «%2» de la "
                                      "sección [%3] debe valer «Sí» o «No»; vale «%4».")
                           .arg(cArchivoIni, QString::fromUtf16(key), kSeccion, Shown(value)));
    };
    ConnectionSecurity security;
    security.requireTls = yesOrNo(SecurityEntry::RequireTls);
    if (const QString caFile = entry(SecurityEntry::CaFile); !caFile.isEmpty())
        security.caFile = QDir(programFolder).absoluteFilePath(caFile);
    security.verifyHostName = yesOrNo(SecurityEntry::VerifyHostName);
    return security;
}

} // namespace

int LeeSesionesSimultaneas(libTKCM& lib, QString& cArchivoIni) {
    const QString value = BasicTrim(lib.LeeIni(kSeccionConversion, kClaveSesiones, cArchivoIni));
    if (value.isEmpty())
        return 1;
    const std::optional<unsigned> sesiones = DecimalDigits(value, kMaxSesionesSimultaneas);
    if (sesiones && *sesiones >= 1 && *sesiones <= kMaxSesionesSimultaneas)
        return static_cast<int>(*sesiones);
    throw ComError(ErrorNumber::BadArgument,
                   QStringLiteral("En el archivo de configuración (%1), la entrada «%2» de la "
                                  "sección [%3] debe ser un número entero de 1 a %4, escrito solo "
                                  "con cifras; vale «%5».")
                       .arg(cArchivoIni, kClaveSesiones, kSeccionConversion)
                       .arg(kMaxSesionesSimultaneas)
                       .arg(Shown(value)));
}

modComun::modComun(const ComponentFactory& factory, UserInterface& ui, QString programFolder)
    : factory_(factory), ui_(ui), programFolder_(std::move(programFolder)) {}

bool modComun::Inicializar(QString& cArchivoIni) {
    oLib = factory_.CreateObject<libTKCM>(QString::fromLatin1(ProgId::libTKCM));
    oBases = factory_.CreateObject<BasesDD>(QString::fromLatin1(ProgId::BasesDD));
    oAyuda = factory_.CreateObject<DeAyudaV7>(QString::fromLatin1(ProgId::DeAyudaV7));
    oArchivos = factory_.CreateObject<DeArchivos>(QString::fromLatin1(ProgId::DeArchivos));
    oEquipo = factory_.CreateObject<DeEquipo>(QString::fromLatin1(ProgId::DeEquipo));
    oMonedas = factory_.CreateObject<DeMonedas>(QString::fromLatin1(ProgId::DeMonedas));
    oRegistro = factory_.CreateObject<DelRegistro>(QString::fromLatin1(ProgId::DelRegistro));
    oUtilerias = factory_.CreateObject<Utilerias>(QString::fromLatin1(ProgId::Utilerias));

    // No drive letters here: the folder alone is the whole of it.
    if (!QDir::setCurrent(programFolder_))
        throw ComError(ErrorNumber::FileAccess,
                       QStringLiteral("No se puede hacer de la carpeta del programa «%1» la "
                                      "carpeta actual")
                           .arg(programFolder_));

    QString cRutaOrbalis = BasicTrim(oLib->LeeIni(kSeccion, kClave, cArchivoIni));
    if (cRutaOrbalis.isEmpty()) {
        oLib->EscribeIni(kSeccion, kClave, programFolder_, cArchivoIni);
        cRutaOrbalis = BasicTrim(oLib->LeeIni(kSeccion, kClave, cArchivoIni));
        // Writing again would only read back empty again, for ever.
        if (cRutaOrbalis.isEmpty())
            throw ComError(ErrorNumber::FileAccess,
                           QStringLiteral("No se pudo guardar la entrada «%1» de la sección «%2» "
                                          "en el archivo de configuración «%3»")
                               .arg(kClave, kSeccion, cArchivoIni));
    }

    if (oRegistro->BuscarRegistroV7W(cRutaOrbalis).isEmpty()) {
        ui_.MsgBox(
            QStringLiteral("En el archivo de configuración (") + cArchivoIni + QStringLiteral(")") +
                QLatin1Char('\r') +
                QStringLiteral("de este programa debe indicarse la ruta correcta de Orbalis") +
                QLatin1Char('\r') + QStringLiteral("Ruta indicada e incorrecta: ") + cRutaOrbalis,
            MsgBoxStyle::Critical, QStringLiteral("Atención"));
        return false;
    }

    oBases->cPuerto = QVariant::fromValue<qint16>(StoreEntries::kDefaultPort);
    oBases->cPassword = QString();
    oBases->cUsuario = StoreEntries::kDefaultUser;

    const auto portMissing = [&] {
        return StoreEntries::PortIsMissing(oLib->tkVal(oRegistro->DatosV7W(StoreEntries::kPort)));
    };
    const auto textMissing = [&](QLatin1String entry) {
        return StoreEntries::TextIsMissing(oRegistro->DatosV7W(entry));
    };
    // Each entry is tested again under the store's lock, and only that test decides a write, so
    // that a value saved by velmora-config meanwhile is never overwritten with a default. A full
    // store is neither locked nor written: users who may only read it can start the program.
    if (portMissing() || textMissing(StoreEntries::kServer) || textMissing(StoreEntries::kUser) ||
        textMissing(StoreEntries::kPassword)) {
        const auto hold = oRegistro->HoldWrites();
        if (portMissing())
            oRegistro->GuardaDatosV7W(StoreEntries::kPort, oBases->cPuerto.toString());
        if (textMissing(StoreEntries::kServer))
            oRegistro->GuardaDatosV7W(StoreEntries::kServer,
                                      oRegistro->DatosV7W(StoreEntries::kServidor));
        if (textMissing(StoreEntries::kUser))
            oRegistro->GuardaDatosV7W(StoreEntries::kUser, oUtilerias->Encripta(oBases->cUsuario));
        if (textMissing(StoreEntries::kPassword))
            oRegistro->GuardaDatosV7W(StoreEntries::kPassword,
                                      oUtilerias->Encripta(oBases->cPassword));
    }

    // The only way to mend an undecipherable credential is velmora-config, so the message says so.
    const auto decipher = [&](const QString& entry, const QString& what) {
        try {
            return oUtilerias->DesEncripta(oRegistro->DatosV7W(entry));
        } catch (const ComError& error) {
            if (error.Number() != ErrorNumber::CannotDecipher)
                throw;
            throw ComError(
                error.Number(),
                QStringLiteral("No puede descifrarse %1 que guarda la instalación de «%2» "
                               "(entrada %3). Establezca de nuevo el usuario y la contraseña "
                               "con:\nvelmora-config --usuario USUARIO --password \"%2\"")
                    .arg(what, cRutaOrbalis, entry),
                error.NativeCode());
        }
    };
    oBases->cPassword = decipher(StoreEntries::kPassword, QStringLiteral("la contraseña"));
    oBases->cUsuario = decipher(StoreEntries::kUser, QStringLiteral("el usuario"));
    oBases->cPuerto = oRegistro->DatosV7W(StoreEntries::kPort);
    oBases->cRuta = oRegistro->DatosV7W(StoreEntries::kServer);
    oBases->security = ReadConnectionSecurity(*oLib, cArchivoIni, programFolder_);
    nSesionesSimultaneas = LeeSesionesSimultaneas(*oLib, cArchivoIni);
    enLinea = LeeConversionEnLinea(*oLib, cArchivoIni);
    return true;
}

void modComun::Finalizar() {
    oLib.reset();
    oBases.reset();
    oAyuda.reset();
    oArchivos.reset();
    oEquipo.reset();
    oMonedas.reset();
    oRegistro.reset();
    oUtilerias.reset();
}

} // namespace velmora
