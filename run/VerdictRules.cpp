#include "run/VerdictRules.h"

#include "db/ServerMessageText.h"

#include <algorithm>

namespace kovra {

namespace {

// Server error numbers that a verdict names.
constexpr int kRowIsReferenced = 1217;   // ER_ROW_IS_REFERENCED
constexpr int kVersioningEngine = 4120;  // ER_VERS_ALTER_ENGINE_PROHIBITED
constexpr int kStrictReplication = 4165; // ER_GALERA_REPLICATION_NOT_SUPPORTED
constexpr int kMergeUnderlying = 1168;   // ER_WRONG_MRG_TABLE
constexpr int kCantCreateTable = 1005;   // ER_CANT_CREATE_TABLE
constexpr int kReadOnly = 1290;          // ER_OPTION_PREVENTS_STATEMENT

void raise(Verdict& verdict, Forecast forecast, int code, const QString& reason) {
    if (forecast > verdict.forecast) {
        verdict.forecast = forecast;
        // The number that explains the worst of it.
        if (code != 0)
            verdict.code = code;
    } else if (verdict.code == 0 && forecast == verdict.forecast) {
        verdict.code = code;
    }
    verdict.reasons << reason;
}

} // namespace

QString EngineName(TargetEngine engine) {
    return engine == TargetEngine::MyIsam ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");
}

QString ForecastWord(Forecast forecast) {
    switch (forecast) {
    case Forecast::Converts:
        return QStringLiteral("cambiará");
    case Forecast::ConvertsWithWarnings:
        return QStringLiteral("cambiará con avisos");
    case Forecast::Unchecked:
        return QStringLiteral("sin comprobar");
    case Forecast::Refuses:
        return QStringLiteral("rechazará");
    }
    return QString();
}

bool MayWriteWhenReadOnly(const QStringList& grants, const QString& version) {
    // "10.11.19-MariaDB-0+deb12u1", "8.0.36".
    const QStringList numbers = version.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    const int major = numbers.value(0).toInt();
    const int minor = numbers.value(1).toInt();
    const bool mariaDb = version.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
    const bool superWrites = !mariaDb || major < 10 || (major == 10 && minor < 11);
    for (const QString& grant : grants) {
        if (!grant.startsWith(QLatin1String("GRANT ")))
            continue;
        const qsizetype on = grant.indexOf(QLatin1String(" ON "));
        if (on < 0)
            continue;
        const QString privileges = grant.mid(6, on - 6);
        // A global grant lists keywords only, and names its objects after ON: a quoted name
        // before it (a column's, a role's) is no global privilege, whatever it spells.
        if (privileges.contains(QLatin1Char('`')) || privileges.contains(QLatin1Char('\'')) ||
            privileges.contains(QLatin1Char('"')) ||
            !grant.mid(on + 4).startsWith(QLatin1String("*.* TO ")))
            continue;
        for (const QString& each : privileges.split(QLatin1Char(','))) {
            const QString privilege = each.trimmed().toUpper();
            if (privilege == QLatin1String("ALL PRIVILEGES") || privilege == QLatin1String("ALL") ||
                privilege == QLatin1String("READ_ONLY ADMIN") ||
                privilege == QLatin1String("READ ONLY ADMIN") ||
                (superWrites && privilege == QLatin1String("SUPER")) ||
                (!mariaDb && privilege == QLatin1String("CONNECTION_ADMIN")))
                return true;
        }
    }
    return false;
}

Verdict CatalogueVerdict(TargetEngine target, const CatalogueFacts& facts,
                         const ServerFacts& server) {
    Verdict verdict;
    if (server.readOnly)
        raise(verdict, Forecast::Refuses, kReadOnly,
              QStringLiteral("el servidor es de solo lectura (read_only) y esta cuenta no puede "
                             "escribir en él (error 1290)"));
    if (target == TargetEngine::MyIsam) {
        if (facts.foreignKeyParent)
            raise(verdict, Forecast::Refuses, kRowIsReferenced,
                  QStringLiteral("otra tabla la referencia con una clave foránea, que MyISAM no "
                                 "admite (error 1217)"));
        if (facts.foreignKeyChild)
            raise(verdict, Forecast::Refuses, kRowIsReferenced,
                  QStringLiteral("tiene una clave foránea, que MyISAM no admite (error 1217)"));
        if (facts.systemVersioned)
            raise(verdict, Forecast::Refuses, kVersioningEngine,
                  QStringLiteral("tiene versionado del sistema, que no cambia de motor "
                                 "(error 4120)"));
        if (server.galera && server.strictReplication)
            raise(verdict, Forecast::Refuses, kStrictReplication,
                  QStringLiteral("el nodo Galera replica solo InnoDB (wsrep_mode "
                                 "STRICT_REPLICATION, error 4165)"));
        else if (server.galera)
            raise(verdict, Forecast::ConvertsWithWarnings, 0,
                  QStringLiteral("dejará de replicarse a los demás nodos del clúster Galera"));
    } else {
        if (facts.indexDirectory)
            raise(verdict, Forecast::Refuses, kCantCreateTable,
                  QStringLiteral("tiene la opción INDEX DIRECTORY, que InnoDB no admite "
                                 "(error 1005)"));
        for (const QString& merge : facts.mergeTables)
            raise(verdict, Forecast::ConvertsWithWarnings, kMergeUnderlying,
                  QStringLiteral("forma parte de la tabla MERGE %1, que dejará de abrirse "
                                 "(error 1168)")
                      .arg(merge));
        if (server.galera)
            raise(verdict, Forecast::ConvertsWithWarnings, 0,
                  QStringLiteral("pasará a replicarse en el clúster Galera, y sus filas pueden "
                                 "diferir ya entre los nodos"));
    }
    return verdict;
}

bool CopyTells(const Verdict& catalogue, const CatalogueFacts& facts) {
    return catalogue.forecast != Forecast::Refuses && !facts.partitioned;
}

Verdict WithCopy(Verdict verdict, const CopyAnswer& copy) {
    if (!copy.made)
        return WithoutCopy(std::move(verdict), copy.whyNot);
    if (copy.refusal.code != 0 || !copy.refusal.text.isEmpty()) {
        raise(verdict, Forecast::Refuses, copy.refusal.code, MessageLine(copy.refusal));
        return verdict;
    }
    for (const ServerMessage& warning : copy.warnings)
        raise(verdict, Forecast::ConvertsWithWarnings, warning.code, MessageLine(warning));
    for (const QString& key : copy.hashedKeys)
        raise(verdict, Forecast::ConvertsWithWarnings, 0,
              QStringLiteral("la clave única «%1» pasará a ser una clave hash (USING HASH); el "
                             "servidor no avisa de ello")
                  .arg(key));
    return verdict;
}

Verdict WithoutCopy(Verdict verdict, const QString& why) {
    if (verdict.forecast != Forecast::Refuses)
        raise(verdict, Forecast::Unchecked, 0,
              QStringLiteral("sin comprobar el ancho de fila, AUTO_INCREMENT, el formato de fila "
                             "y las claves: ") +
                  why);
    return verdict;
}

} // namespace kovra
