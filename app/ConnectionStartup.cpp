#include "app/ConnectionStartup.h"

#include "base/Error.h"
#include "db/MariaSecurity.h"
#include "settings/IniFile.h"

namespace velmora {

using namespace kovra;

QString SettingsFile(const QString& programFolder) {
    const QString folder =
        programFolder.endsWith(QLatin1Char('/')) ? programFolder.chopped(1) : programFolder;
    return folder + QStringLiteral("/Velmora.ini");
}

ConnectionSecurity ChecksAskedFor(const QString& settingsFile) {
    try {
        const auto entry = [&](const char16_t* key) {
            return IniFile::Read(settingsFile, QString::fromUtf16(SecurityEntry::Section),
                                 QString::fromUtf16(key));
        };
        const QString verify = entry(SecurityEntry::VerifyHostName);
        ConnectionSecurity checks;
        checks.caFile = entry(SecurityEntry::CaFile);
        checks.verifyHostName =
            !verify.isEmpty() && verify.compare(QStringLiteral("No"), Qt::CaseInsensitive) != 0;
        return checks;
    } catch (const ComError&) {
        return ConnectionSecurity{false, QString(), true};
    }
}

void PrepareConnections(const QString& settingsFile) {
    kovra::PrepareConnections(ChecksAskedFor(settingsFile));
}

} // namespace velmora
