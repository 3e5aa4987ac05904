#include "StoreRegistro.h"

#include "Error.h"
#include "IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace kovra {

StoreRegistro::StoreRegistro(std::shared_ptr<Installation> installation)
    : installation_(std::move(installation)) {}

QString StoreRegistro::BuscarRegistroV7W(QString& path) {
    QString folder = path.trimmed();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty())
        return {};
    // Absolute now, so a later change of the current directory cannot move the store.
    const QFileInfo store(QDir(folder).absoluteFilePath(QLatin1String(kStoreFile)));
    if (!store.isFile())
        return {};
    installation_->storePath = QDir::cleanPath(store.absoluteFilePath());
    return installation_->storePath;
}

QString StoreRegistro::DatosV7W(const QString& name) {
    if (installation_->storePath.isEmpty())
        return {};
    return IniFile::Read(installation_->storePath, QLatin1String(kSection), name);
}

void StoreRegistro::GuardaDatosV7W(const QString& name, const QString& value) {
    if (installation_->storePath.isEmpty())
        throw ComError(ErrorNumber::NoStoreLocated,
                       QStringLiteral("No puede guardarse «%1»: aún no se ha localizado el almacén "
                                      "de configuración de Orbalis")
                           .arg(name));
    // The store holds credentials: readable by its owner only when this library creates it.
    IniFile::Write(installation_->storePath, QLatin1String(kSection), name, value,
                   {.newFileMode = 0600, .links = LinkRule::OwnersFileOnly});
}

} // namespace kovra
