#pragma once

#include "settings/Installation.h"
#include "support/SupportClasses.h"

#include <memory>

namespace kovra {

// "kovra.Utilerias": libsodium's secretbox under a 32-byte key kept in "Orbalis.key" beside the
// located store. The enciphered form is "v1:" followed by base64 of nonce and ciphertext.
class SodiumUtilerias final : public Utilerias {
public:
    explicit SodiumUtilerias(std::shared_ptr<Installation> installation);

    // Creates the key file (mode 0600, the store's owner and group) the first time one is needed.
    QString Encripta(const QString& text) override;
    // Never creates a key: a key made now could not open anything stored before.
    QString DesEncripta(const QString& text) override;

    static constexpr char kKeyFile[] = "Orbalis.key";
    static constexpr char kPrefix[] = "v1:";

private:
    QString keyPath() const;

    std::shared_ptr<Installation> installation_;
};

} // namespace kovra
