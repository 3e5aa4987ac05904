#include "run/Listing.h"

#include "base/Error.h"
#include "run/RunPlan.h"
#include "run/TableSelection.h"
#include "support/SupportClasses.h"

namespace velmora {

QString ListingSource(const QString& engine) {
    // The schema column compares without regard to case and accents; only the bytes tell the
    // system schemas from user databases such as "Mysql" or "mýsql". A sequence has an engine too,
    // but converting it would discard its cached values.
    return QStringLiteral("information_schema.tables where Engine='") + engine +
           QStringLiteral("' and BINARY Table_schema<>'information_schema' and ") +
           QStringLiteral("BINARY Table_schema<>'mysql' and ") +
           QStringLiteral("Table_type<>'SEQUENCE'");
}

QString ListingFields() {
    return QStringLiteral("Table_schema,Table_Name");
}

QString SourceEngine(kovra::TargetEngine target) {
    return kovra::EngineName(target == kovra::TargetEngine::MyIsam ? kovra::TargetEngine::InnoDb
                                                                   : kovra::TargetEngine::MyIsam);
}

void LoadListing(kovra::BasesDD& bases, kovra::ConnectionRef& connection,
                 kovra::TargetEngine target, RunPlan& plan, const TableSelection* selection) {
    plan.Clear();
    plan.SetTarget(target);
    kovra::RecordsetRef tables;
    bases.AbrirTabla(tables, connection, ListingSource(SourceEngine(target)), ListingFields());
    if (!tables)
        throw kovra::ComError(kovra::ErrorNumber::TypeMismatch,
                              QStringLiteral("La consulta de las tablas no devolvió un recordset"));
    // Each field is an entry's own: a name may hold a tab or a line break.
    for (; !tables->Eof(); tables->MoveNext()) {
        const QString database = tables->Fields(0).Value.toString();
        const QString table = tables->Fields(1).Value.toString();
        if (!selection || selection->Takes(database, table))
            plan.Add(database, table);
    }
}

} // namespace velmora
