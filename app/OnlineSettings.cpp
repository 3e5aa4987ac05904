/*
 * Reads the two entries that govern the online conversion into an OnlineSettings that starts from
 * its defaults. A value is trimmed, then accepted, left at its default when empty, or turned by
 * Refused into a BadArgument error. The switch is checked before the session limit, so when both
 * are wrong the error names the switch.
 */
#include "app/OnlineSettings.h"

#include "base/Error.h"
#include "support/SupportClasses.h"
#include "text/NumericText.h"
#include "text/TextHelpers.h"

#include <optional>

namespace velmora {

using namespace kovra;

namespace {

const QString kSeccion = QStringLiteral("Conversión");
const QString kClaveEnLinea = QStringLiteral("En línea");
const QString kClaveActivas = QStringLiteral("Sesiones activas máximas");

QString Shown(const QString& value) {
    constexpr qsizetype kShown = 40;
    // A value of 40 characters is quoted whole; one of 41 keeps its first 40 and gains an
    // ellipsis.
    return value.size() > kShown ? value.left(kShown) + QChar(0x2026) : value;
}

ComError Refused(const QString& cArchivoIni, const QString& key, const QString& rule,
                 const QString& value) {
    // One arg call fills the five places in a single pass, so a "%1" inside the quoted value stays
    // as typed.
    return ComError(ErrorNumber::BadArgument,
                    QStringLiteral("En el archivo de configuración (%1), la entrada «%2» de la "
                                   "sección [%3] %4; vale «%5».")
                        .arg(cArchivoIni, key, kSeccion, rule, Shown(value)));
}

} // namespace

OnlineSettings LeeConversionEnLinea(libTKCM& lib, QString& cArchivoIni) {
    OnlineSettings settings;
    // Read as either, a value that is neither could do what the administrator did not mean.
    const QString enabled = BasicTrim(lib.LeeIni(kSeccion, kClaveEnLinea, cArchivoIni));
    if (enabled.compare(QStringLiteral("Sí"), Qt::CaseInsensitive) == 0 ||
        enabled.compare(QStringLiteral("Si"), Qt::CaseInsensitive) == 0)
        settings.enabled = true;
    else if (!enabled.isEmpty() && enabled.compare(QStringLiteral("No"), Qt::CaseInsensitive) != 0)
        throw Refused(cArchivoIni, kClaveEnLinea, QStringLiteral("debe valer «Sí» o «No»"),
                      enabled);

    const QString active = BasicTrim(lib.LeeIni(kSeccion, kClaveActivas, cArchivoIni));
    if (active.isEmpty())
        return settings;
    const std::optional<unsigned> count =
        DecimalDigits(active, OnlineSettings::kMaxSesionesActivas);
    // The empty optional is tested first, since *count may not be read without a value. 100000 is
    // accepted; 0 and 100001 are refused.
    if (!count || *count < 1 || *count > OnlineSettings::kMaxSesionesActivas)
        throw Refused(cArchivoIni, kClaveActivas,
                      QStringLiteral("debe ser un número entero de 1 a %1, escrito solo con cifras")
                          .arg(OnlineSettings::kMaxSesionesActivas),
                      active);
    settings.activeSessionsMax = static_cast<int>(*count);
    return settings;
}

} // namespace velmora
