/*
 * Fallbacks for connections that cannot return rows or run statements in the background: both
 * refuse by throwing.
 */
#include "db/Database.h"

#include "base/Error.h"

namespace kovra {

RecordsetRef Connection::OpenRecordset(const QString& statement, ServerWait& wait) {
    static_cast<void>(statement);
    static_cast<void>(wait);
    // Nothing has been sent, so the session is unchanged.
    throw ComError(ErrorNumber::Database, QStringLiteral("la conexión no devuelve filas"));
}

// Goes with Drivable() returning false; a class overriding one must override both.
std::unique_ptr<PendingStatement> Connection::Start(const QString& statement, bool keepRows) {
    static_cast<void>(statement);
    static_cast<void>(keepRows);
    throw ComError(ErrorNumber::Database,
                   QStringLiteral("la conexión no admite sentencias en segundo plano"));
}

} // namespace kovra
