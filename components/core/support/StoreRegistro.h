#pragma once

#include "settings/Installation.h"
#include "support/SupportClasses.h"

#include <QString>

#include <memory>

namespace kovra {

namespace IniFile {
class Lock;
}

// "kovra.DelRegistro": an installation of the main application is a folder holding
// "Orbalis.ini"; its entries live in that file's section "Orbalis".
class StoreRegistro final : public DelRegistro {
public:
    explicit StoreRegistro(std::shared_ptr<Installation> installation);

    QString BuscarRegistroV7W(QString& path) override;
    QString DatosV7W(const QString& name) override;
    // Raises NoStoreLocated before a lookup succeeded.
    void GuardaDatosV7W(const QString& name, const QString& value) override;
    // Raises NoStoreLocated before a lookup succeeded.
    std::unique_ptr<Hold> HoldWrites() override;

    static constexpr char kStoreFile[] = "Orbalis.ini";
    static constexpr char kSection[] = "Orbalis";

private:
    std::shared_ptr<Installation> installation_;
    // The lock of the last HoldWrites while its result lives, and the store that it locks.
    std::weak_ptr<IniFile::Lock> held_;
    QString heldPath_;
};

} // namespace kovra
