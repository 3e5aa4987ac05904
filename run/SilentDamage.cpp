/*
 * Asks the server about two effects of an engine change and returns them in the shape of server
 * warnings. Foretold decides from the target, the forecast and the catalogue facts whether to
 * look; Find then runs one of two checks, chosen by the target. One opens the MERGE tables that
 * the facts name and watches for error 1168, the other lists the unique hash keys and leaves out
 * those known from before the change. A check that fails with a ComError becomes a message itself,
 * so that error does not reach the caller.
 */
#include "run/SilentDamage.h"

#include "base/Error.h"
#include "db/MariaDb.h"
#include "text/TextHelpers.h"
#include "text/VisibleText.h"

#include <QStringList>

#include <utility>

namespace velmora {

namespace {

// The server gives this error when a MERGE table lists one that is not MyISAM or is defined
// differently.
constexpr int kMergeUnderlying = 1168; // ER_WRONG_MRG_TABLE

using TableKey = std::pair<QString, QString>;

QString text(kovra::Recordset& rows, std::int16_t field) {
    return rows.Fields(field).Value.toString();
}

kovra::ServerMessage warning(int code, const QString& text) {
    return {QStringLiteral("Warning"), code, text};
}

// The catalogue keeps a MERGE table as "database.table", and either name may hold a dot: every
// split that names an existing MERGE table is one.
std::vector<TableKey> mergeTablesNamed(kovra::Connection& session, kovra::ServerWait& wait,
                                       const QStringList& names) {
    QStringList parts;
    // A name "a.b.c" is looked up twice, as table "b.c" in "a" and as table "c" in "a.b"; a name
    // without a dot adds no query.
    for (const QString& name : names)
        for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0;
             dot = name.indexOf(QLatin1Char('.'), dot + 1))
            parts << QStringLiteral("SELECT table_schema, table_name FROM "
                                    "information_schema.tables WHERE table_schema = %1 AND "
                                    "table_name = %2 AND engine = 'MRG_MyISAM'")
                         .arg(kovra::HexLiteral(name.left(dot)),
                              kovra::HexLiteral(name.mid(dot + 1)));
    std::vector<TableKey> found;
    // Joining no parts would send an empty statement.
    if (parts.isEmpty())
        return found;
    const kovra::RecordsetRef rows =
        session.OpenRecordset(parts.join(QStringLiteral(" UNION ALL ")), wait);
    for (; rows && !rows->Eof(); rows->MoveNext())
        found.emplace_back(text(*rows, 0), text(*rows, 1));
    return found;
}

void checkMergeTables(kovra::Connection& session, kovra::ServerWait& wait,
                      const kovra::CatalogueFacts& facts,
                      std::vector<kovra::ServerMessage>& found) {
    for (const TableKey& merge : mergeTablesNamed(session, wait, facts.mergeTables)) {
        // For the message only; the query below takes the names as the catalogue gave them.
        const QString shown =
            kovra::VisibleText(merge.first) + QLatin1Char('.') + kovra::VisibleText(merge.second);
        try {
            // LIMIT 0 returns no row, yet the server must open the table and those it lists, and
            // that is where the damage shows.
            session.OpenRecordset(QStringLiteral("SELECT 1 FROM ") +
                                      kovra::QualifiedName(merge.first, merge.second) +
                                      QStringLiteral(" LIMIT 0"),
                                  wait);
        } catch (const kovra::ComError& error) {
            // Without a session the remaining tables would fail too, so the error leaves the loop
            // and Find reports it once.
            if (kovra::SessionLostBy(error.NativeCode()))
                throw;
            // Another error does not prove this damage: it adds no message and the loop goes on to
            // the next table.
            if (error.NativeCode() == kMergeUnderlying)
                found.push_back(warning(
                    kMergeUnderlying,
                    QStringLiteral("la tabla MERGE %1 ya no se abre (error 1168): lista esta "
                                   "tabla, que ya no es MyISAM")
                        .arg(shown)));
        }
    }
}

void checkHashKeys(kovra::Connection& session, kovra::ServerWait& wait, const QString& database,
                   const QString& table, const kovra::CatalogueFacts& facts,
                   std::vector<kovra::ServerMessage>& found) {
    const kovra::RecordsetRef keys = session.OpenRecordset(
        QStringLiteral("SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                       "table_schema = %1 AND table_name = %2 AND non_unique = 0 AND "
                       "index_type = 'HASH' ORDER BY index_name")
            .arg(kovra::HexLiteral(database), kovra::HexLiteral(table)),
        wait);
    for (; keys && !keys->Eof(); keys->MoveNext()) {
        const QString key = text(*keys, 0);
        // A key that was a hash key before the change is not its doing. The code is 0 because no
        // server error stands behind this message.
        if (!facts.hashKeys.contains(key))
            found.push_back(warning(
                0, QStringLiteral("la clave única «%1» pasó a ser una clave hash (USING HASH); el "
                                  "servidor no avisó de ello")
                       .arg(kovra::VisibleText(key))));
    }
}

} // namespace

bool SilentDamage::Foretold(kovra::TargetEngine target, kovra::Forecast forecast,
                            const kovra::CatalogueFacts& facts) {
    // Towards InnoDB the forecast plays no part: without MERGE names Find would have nothing to
    // open.
    if (target == kovra::TargetEngine::InnoDb)
        return !facts.mergeTables.isEmpty();
    return forecast == kovra::Forecast::ConvertsWithWarnings ||
           forecast == kovra::Forecast::Unchecked;
}

std::vector<kovra::ServerMessage> SilentDamage::Find(kovra::Connection& session,
                                                     kovra::ServerWait& wait,
                                                     kovra::TargetEngine target,
                                                     const QString& database, const QString& table,
                                                     const kovra::CatalogueFacts& facts) {
    // Declared outside the try, so that messages gathered before a failure are still returned.
    std::vector<kovra::ServerMessage> found;
    try {
        if (target == kovra::TargetEngine::InnoDb)
            checkMergeTables(session, wait, facts, found);
        else
            checkHashKeys(session, wait, database, table, facts, found);
    } catch (const kovra::ComError& error) {
        found.push_back(
            warning(error.NativeCode(),
                    QStringLiteral("no pudo comprobarse lo que el servidor no avisa: ") +
                        error.Description()));
    }
    return found;
}

} // namespace velmora
