#pragma once

// The engine of every table of a server now, by name exactly as the server gives it, for
// checking a report's tables before going back over them.

#include "db/Database.h"

#include <QHash>
#include <QString>

#include <optional>
#include <utility>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class TableEngines {
public:
    // Every table but views and sequences, in every database but the two system schemas.
    static TableEngines Read(kovra::BasesDD& bases, kovra::ConnectionRef& connection);

    // None for a table that is not there; empty for one whose engine the server does not say.
    std::optional<QString> Of(const QString& database, const QString& table) const;

private:
    QHash<std::pair<QString, QString>, QString> engines_;
};

} // namespace velmora
