#pragma once

#include <QString>

namespace kovra {
class libTKCM;
} // namespace kovra

namespace velmora {

// The settings file's [Conversión] entries of the online conversion: "En línea" (Sí/No; absent or
// empty is No) and "Sesiones activas máximas" (Threads_running above which the copy waits between
// chunks; decimal digits alone from 1 to kMaxSesionesActivas, 25 when absent or empty).
struct OnlineSettings {
    static constexpr int kDefaultActiveSessions = 25;
    static constexpr unsigned kMaxSesionesActivas = 100000;

    bool enabled = false;
    int activeSessionsMax = kDefaultActiveSessions;
};

// Raises BadArgument naming the file, the entry and its value for anything else.
OnlineSettings LeeConversionEnLinea(kovra::libTKCM& lib, QString& cArchivoIni);

} // namespace velmora
