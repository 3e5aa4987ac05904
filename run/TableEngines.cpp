#include "run/TableEngines.h"

#include "base/Error.h"
#include "support/SupportClasses.h"

namespace velmora {

TableEngines TableEngines::Read(kovra::BasesDD& bases, kovra::ConnectionRef& connection) {
    TableEngines engines;
    kovra::RecordsetRef rows;
    // Only the bytes tell the system schemas from user databases such as "Mysql".
    bases.AbrirTabla(rows, connection,
                     QStringLiteral("information_schema.tables where Table_type<>'VIEW' and "
                                    "Table_type<>'SEQUENCE' and "
                                    "BINARY Table_schema<>'information_schema' and "
                                    "BINARY Table_schema<>'mysql'"),
                     QStringLiteral("Table_schema,Table_Name,Engine"));
    if (!rows)
        throw kovra::ComError(
            kovra::ErrorNumber::TypeMismatch,
            QStringLiteral("La consulta de los motores no devolvió un recordset"));
    for (; !rows->Eof(); rows->MoveNext())
        engines.engines_.insert(
            {rows->Fields(0).Value.toString(), rows->Fields(1).Value.toString()},
            rows->Fields(2).Value.toString());
    return engines;
}

std::optional<QString> TableEngines::Of(const QString& database, const QString& table) const {
    const auto found = engines_.constFind({database, table});
    if (found == engines_.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace velmora
