#pragma once

// What the process's connections may rely on, decided once at start-up, before QApplication
// starts its threads (MariaSecurity.h's PrepareConnections).

#include "db/ConnectionSecurity.h"

#include <QString>

namespace velmora {

// The settings file beside the executable.
QString SettingsFile(const QString& programFolder);

// The checks of the server's certificate that the settings file's [Conexión] entries ask for (the
// CA file as written there). Read before start-up has looked at the file, so an entry that is
// neither "Sí" nor "No", or a file that cannot be read, counts as asking for every check, which
// weakens nothing; start-up then stops with its own message.
kovra::ConnectionSecurity ChecksAskedFor(const QString& settingsFile);

// PrepareConnections with the checks the settings file asks for.
void PrepareConnections(const QString& settingsFile);

} // namespace velmora
