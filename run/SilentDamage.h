#pragma once

#include "db/Database.h"
#include "run/VerdictRules.h"

#include <QString>

#include <vector>

namespace kovra {
class Connection;
} // namespace kovra

namespace velmora {

// What an engine change did that the server does not warn of, looked for on the server right
// after it: a MERGE table that lists the table and no longer opens (towards InnoDB), a unique key
// that became a hash key (towards MyISAM). Only where the verdict foretold such a thing, or could
// not tell: elsewhere it costs nothing.
class SilentDamage {
public:
    // facts: the catalogue's, from before the change (its hash keys were hash keys already).
    static bool Foretold(kovra::TargetEngine target, kovra::Forecast forecast,
                         const kovra::CatalogueFacts& facts);

    // One message for each damage found, in the user's words; a check that could not be made
    // says so. Over the session that made the change, which is open and idle.
    static std::vector<kovra::ServerMessage>
    Find(kovra::Connection& session, kovra::ServerWait& wait, kovra::TargetEngine target,
         const QString& database, const QString& table, const kovra::CatalogueFacts& facts);
};

} // namespace velmora
