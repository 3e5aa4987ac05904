/*
 * Locates the settings store in a folder named by the caller, then reads and writes the entries of
 * one section of it through IniFile. A successful BuscarRegistroV7W puts the path in the shared
 * Installation, and the other methods work from that path. Until it is set, DatosV7W gives empty
 * text, while GuardaDatosV7W and HoldWrites throw. HoldWrites hands its caller a lock on the
 * store, and GuardaDatosV7W writes through that lock for as long as it lives.
 */
#include "support/StoreRegistro.h"

#include "base/Error.h"
#include "settings/IniFile.h"
#include "settings/StoreEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace kovra {

namespace {

// The store holds credentials: readable by its owner only when this library creates it. Its
// folder may be another user's, so its writes follow no link that its owner could aim anywhere.
const IniFile::WriteOptions kStoreWrites{.newFileMode = 0600, .links = LinkRule::OwnersFileOnly};

// Owns the lock on the caller's behalf. StoreRegistro keeps just a weak reference, so destroying
// this object ends the hold.
class HeldLock final : public DelRegistro::Hold {
public:
    explicit HeldLock(std::shared_ptr<IniFile::Lock> lock) : lock_(std::move(lock)) {}

private:
    std::shared_ptr<IniFile::Lock> lock_;
};

[[noreturn]] void noStore(const QString& name) {
    throw ComError(ErrorNumber::NoStoreLocated,
                   QStringLiteral("No puede guardarse «%1»: aún no se ha localizado el almacén "
                                  "de configuración de Orbalis")
                       .arg(name));
}

} // namespace

StoreRegistro::StoreRegistro(std::shared_ptr<Installation> installation)
    : installation_(std::move(installation)) {}

QString StoreRegistro::BuscarRegistroV7W(QString& path) {
    QString folder = path.trimmed();
    // Stops at one character so that the root folder "/" is not reduced to empty text.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (folder.isEmpty())
        return {};
    // Absolute now, so a later change of the current directory cannot move the store.
    const QFileInfo store(QDir(folder).absoluteFilePath(QLatin1String(kStoreFile)));
    // A failed lookup leaves storePath alone, so a store found earlier stays in use.
    if (!store.isFile())
        return {};
    installation_->storePath = QDir::cleanPath(store.absoluteFilePath());
    return installation_->storePath;
}

QString StoreRegistro::DatosV7W(const QString& name) {
    if (installation_->storePath.isEmpty())
        return {};
    try {
        return IniFile::Read(installation_->storePath, QLatin1String(kSection), name);
    } catch (const ComError& error) {
        const QByteArray path = QFile::encodeName(installation_->storePath);
        // Advice is added only when permission is the cause. errno is read last because it has a
        // meaning here only once access has failed.
        if (error.Number() != ErrorNumber::FileAccess || ::access(path.constData(), R_OK) == 0 ||
            errno != EACCES)
            throw;
        throw ComError(error.Number(), error.Description() + QStringLiteral(". ") +
                                           StoreEntries::AccessAdvice(installation_->storePath));
    }
}

void StoreRegistro::GuardaDatosV7W(const QString& name, const QString& value) {
    if (installation_->storePath.isEmpty())
        noStore(name);
    // The path is compared because a later lookup may have moved storePath to another store, which
    // the held lock does not cover.
    if (const auto held = held_.lock(); held && heldPath_ == installation_->storePath)
        held->Write(QLatin1String(kSection), name, value);
    else
        IniFile::Write(installation_->storePath, QLatin1String(kSection), name, value,
                       kStoreWrites);
}

std::unique_ptr<DelRegistro::Hold> StoreRegistro::HoldWrites() {
    if (installation_->storePath.isEmpty())
        noStore(QLatin1String(kSection));
    auto lock = std::make_shared<IniFile::Lock>(installation_->storePath, kStoreWrites);
    held_ = lock;
    heldPath_ = installation_->storePath;
    return std::make_unique<HeldLock>(std::move(lock));
}

} // namespace kovra
