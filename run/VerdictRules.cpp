/*
 * Turns facts about a server and a table into a forecast of an engine change, with its reasons and
 * an error number. CatalogueVerdict applies the rules that need no copy, and CopyTells says
 * whether a copy could still add something. AnswerFromCatalogue then tries to predict the copy's
 * answer from the table's shape, and gives none when a value lies near a limit or a feature is not
 * covered. WithCopy merges a predicted or real answer into the verdict, and WithoutCopy records
 * why there is none. The changes to a verdict pass through raise, which keeps the worst forecast
 * seen.
 */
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
constexpr int kTooLongKey = 1071;        // ER_TOO_LONG_KEY
constexpr int kWrongAutoKey = 1075;      // ER_WRONG_AUTO_KEY

// The limits that the catalogue's rules check, as MariaDB 10.11 answers an empty copy: MyISAM's
// longest key (its parts counted without length or NULL bytes), InnoDB's with 16 KiB pages and its
// longest key part in the COMPACT and REDUNDANT row formats, and InnoDB's most parts in a key.
constexpr std::int64_t kMyIsamKeyBytes = 1000;
constexpr std::int64_t kInnoDbKeyBytes = 3072;
constexpr std::int64_t kInnoDbShortPartBytes = 767;
constexpr std::size_t kInnoDbKeyParts = 16;
// The InnoDB limits here hold for this page size; with another, towardsInnoDb leaves the answer to
// the copy.
constexpr std::int64_t kInnoDbPageSize = 16384;
// Far enough below each row-size limit (InnoDB's 8,126 bytes with 16 KiB pages, 65,535 bytes)
// and each column limit that no detail of how the engine counts can reach it.
constexpr std::int64_t kInnoDbFarRowBytes = 4000;
constexpr std::int64_t kMyIsamFarRowBytes = 30000;
constexpr std::int32_t kFewColumns = 500;

// Relies on the enumerators of Forecast being ordered from mildest to worst. A worse forecast
// brings its own number, unless that is 0, when the earlier one stays. For example, a warning with
// 1168 followed by a warning with 0 keeps 1168, and a refusal with 1290 then replaces it. The
// reason is added in each case, even when the forecast does not move.
void raise(Verdict& verdict, Forecast forecast, int code, const QString& reason) {
    if (forecast > verdict.forecast) {
        verdict.forecast = forecast;
        // The number that explains the worst of it.
        if (code != 0)
            verdict.code = code;
    } else if (verdict.code == 0 && forecast == verdict.forecast) {
        // An equally bad finding may supply the number that the first one lacked, but does not
        // replace one already there.
        verdict.code = code;
    }
    verdict.reasons << reason;
}

// Bounds on a key's length in bytes. When sized is false, the sums leave out at least one part and
// must not be compared with a limit.
struct KeyLength {
    std::int64_t least = 0;
    std::int64_t most = 0;
    std::int64_t longestPart = 0; // the most bytes of its longest part
    bool sized = true;
};

// Adds up the parts' bounds: parts of 4 to 4 and 40 to 160 bytes give least 44, most 164 and
// longestPart 160.
KeyLength lengthOf(const KeyShape& key) {
    KeyLength length;
    for (const KeyPartShape& part : key.parts) {
        // A negative or inverted range means that the size is not known. The part is skipped so
        // that it cannot lower the sums unnoticed, and the whole key is marked.
        if (part.leastBytes < 0 || part.mostBytes < part.leastBytes) {
            length.sized = false;
            continue;
        }
        length.least += part.leastBytes;
        length.most += part.mostBytes;
        length.longestPart = std::max(length.longestPart, part.mostBytes);
    }
    return length;
}

// Gives a predicted refusal the same form as a server message, so WithCopy needs no separate path
// for it.
ServerMessage refusal(int code, const QString& text) {
    return {QStringLiteral("Error"), code, text};
}

// The row format an InnoDB table gets from these options: theirs, or the server's default;
// empty for any other option, which only the copy can tell about.
QString innodbRowFormat(const QString& createOptions, const ServerFacts& server) {
    // "row_format=COMPACT" gives "compact". A second option after a space, as in
    // "row_format=COMPACT key_block_size=8", gives an empty text, which towardsInnoDb takes as a
    // reason to give no answer.
    const QString options = createOptions.trimmed();
    if (options.isEmpty())
        return server.innodbDefaultRowFormat.toLower();
    const QString prefix = QStringLiteral("row_format=");
    if (!options.startsWith(prefix, Qt::CaseInsensitive) || options.contains(QLatin1Char(' ')))
        return QString();
    return options.mid(prefix.size()).toLower();
}

// Predicts how MyISAM would answer, or gives nothing when only the copy can tell. It counts on
// AnswerFromCatalogue having turned away keys with parts of unknown size, as it does not look at
// sized itself.
std::optional<CopyAnswer> towardsMyIsam(const TableShape& shape) {
    if (!shape.createOptions.trimmed().isEmpty() || shape.myisamRowBytes > kMyIsamFarRowBytes)
        return std::nullopt;
    CopyAnswer answer;
    answer.made = true;
    std::optional<ServerMessage> refused;
    for (const KeyShape& key : shape.keys) {
        const KeyLength length = lengthOf(key);
        // The upper bound proves that a key fits and the lower one that it does not. At most 1000
        // bytes passes, 1020 to 1020 is too long, and 900 to 1200 could go either way, so it ends
        // the prediction for the whole table.
        if (length.most <= kMyIsamKeyBytes)
            continue;
        if (length.least <= kMyIsamKeyBytes)
            return std::nullopt; // near the limit: the copy tells
        const QString bytes = QString::number(length.least);
        // Replaces a refusal noted for an earlier key, while the last branch sets one only if
        // there is none. The primary key is thus the one reported, or else the first key of
        // several parts that is too long.
        if (key.name == QLatin1String("PRIMARY")) {
            refused =
                refusal(kTooLongKey,
                        QStringLiteral("la clave primaria ocupa %1 bytes o más, y MyISAM admite "
                                       "claves de 1000 bytes como mucho")
                            .arg(bytes));
        } else if (key.unique) {
            // Not a refusal: WithCopy turns each name into a warning that the key becomes a hash.
            answer.hashedKeys << key.name;
        } else if (key.parts.size() == 1) {
            answer.warnings.push_back(
                {QStringLiteral("Note"), kTooLongKey,
                 QStringLiteral("la clave «%1» ocupa %2 bytes o más, y MyISAM la cortará a un "
                                "prefijo de 1000 bytes como mucho")
                     .arg(key.name, bytes)});
        } else if (!refused) {
            // A key of several parts is not cut: the server refuses it.
            refused = refusal(kTooLongKey,
                              QStringLiteral("la clave «%1» ocupa %2 bytes o más, y MyISAM admite "
                                             "claves de 1000 bytes como mucho")
                                  .arg(key.name, bytes));
        }
    }
    // Decided after the loop, because a later key near the limit must still be able to withdraw
    // the prediction. The fresh answer drops the notes and hashed keys gathered so far, which mean
    // nothing for a table that will not be changed.
    if (refused) {
        CopyAnswer refusedAnswer;
        // Set even for a refusal, since WithCopy tests it first and would otherwise report the
        // table as unchecked.
        refusedAnswer.made = true;
        refusedAnswer.refusal = *refused;
        return refusedAnswer;
    }
    return answer;
}

// Predicts how InnoDB would answer. Unlike towardsMyIsam, it does not predict a refusal for a long
// key: whatever may pass a limit is left to the copy.
std::optional<CopyAnswer> towardsInnoDb(const TableShape& shape, const ServerFacts& server) {
    if (server.innodbPageSize != kInnoDbPageSize || !server.innodbStrict ||
        shape.innodbRowBytes > kInnoDbFarRowBytes)
        return std::nullopt;
    const QString format = innodbRowFormat(shape.createOptions, server);
    const bool knownFormat = format == QLatin1String("dynamic") ||
                             format == QLatin1String("compact") ||
                             format == QLatin1String("redundant");
    // These two formats also give a certain answer, a refusal, because strict mode was required
    // above. An empty or unfamiliar format belongs to neither group and gives none.
    const bool refusedFormat = format == QLatin1String("fixed") || format == QLatin1String("page");
    if (!knownFormat && !refusedFormat)
        return std::nullopt;
    // A part of 1020 bytes is accepted for "dynamic", but goes to the copy for "compact" and
    // "redundant", where the limit is 767.
    const std::int64_t longestPart =
        format == QLatin1String("dynamic") ? kInnoDbKeyBytes : kInnoDbShortPartBytes;
    // The server checks the keys and the AUTO_INCREMENT column before InnoDB sees the options.
    bool autoIncrementLeads = false;
    for (const KeyShape& key : shape.keys) {
        const KeyLength length = lengthOf(key);
        // The upper bounds are compared, so a key passes only if its longest possible form fits.
        if (!length.sized || key.parts.size() > kInnoDbKeyParts || length.most > kInnoDbKeyBytes ||
            length.longestPart > longestPart)
            return std::nullopt;
        // One key that starts with the column is enough. With AUTO_INCREMENT on id, a key on (id,
        // a) counts and one on (a, id) does not.
        if (!shape.autoIncrement.isEmpty() && !key.parts.empty() &&
            key.parts.front().column == shape.autoIncrement)
            autoIncrementLeads = true;
    }
    CopyAnswer answer;
    answer.made = true;
    if (!shape.autoIncrement.isEmpty()) {
        if (!shape.autoIncrementInteger)
            return std::nullopt;
        // Returned before the row format is looked at, so a table with both problems reports this
        // one, as the server would.
        if (!autoIncrementLeads) {
            answer.refusal = refusal(
                kWrongAutoKey,
                QStringLiteral("la columna AUTO_INCREMENT «%1» no es la primera de ninguna clave, "
                               "y InnoDB lo exige")
                    .arg(shape.autoIncrement));
            return answer;
        }
    }
    if (refusedFormat)
        answer.refusal =
            refusal(kCantCreateTable, QStringLiteral("InnoDB no admite ROW_FORMAT=%1 y no creará "
                                                     "la tabla (innodb_strict_mode)")
                                          .arg(format.toUpper()));
    return answer;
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
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return QString();
}

// Looks through the account's grants for a global privilege that permits writing on a read-only
// server. The version decides which ones count: with "10.11.19-MariaDB" SUPER is not enough, while
// with "8.0.36" both SUPER and CONNECTION_ADMIN are.
bool MayWriteWhenReadOnly(const QStringList& grants, const QString& version) {
    // "10.11.19-MariaDB-0+deb12u1", "8.0.36".
    const QStringList numbers = version.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'));
    // A missing or unreadable part of the version becomes 0 instead of failing.
    const int major = numbers.value(0).toInt();
    const int minor = numbers.value(1).toInt();
    const bool mariaDb = version.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive);
    const bool superWrites = !mariaDb || major < 10 || (major == 10 && minor < 11);
    for (const QString& grant : grants) {
        if (!grant.startsWith(QLatin1String("GRANT ")))
            continue;
        // In "GRANT SUPER ON *.* TO ...", " ON " is at 11, so the five characters from 6 are the
        // privileges and the object starts at 15. A grant of a role has no " ON " and is skipped.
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
        // Splitting at commas is sound here because texts with quoted names, which may contain
        // commas, have been passed over. Whole names are compared, so a longer privilege that
        // merely contains one of these does not match.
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

// Goes through the rules without stopping at the first refusal, so the verdict lists each reason
// that applies. A table that is both parent and child of foreign keys gets two reasons and the one
// number, 1217.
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
        // The two Galera cases exclude each other: strict replication refuses the change, and
        // without it the change goes through with a warning.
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
        // Each MERGE table adds its own reason, so the note names them all.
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

// A refusal cannot get any worse, and a partitioned table cannot be copied as a temporary one. The
// caller tells the two apart by looking at partitioned again.
bool CopyTells(const Verdict& catalogue, const CatalogueFacts& facts) {
    return catalogue.forecast != Forecast::Refuses && !facts.partitioned;
}

// Saves a copy when the answer is certain. No value means that the copy must be made, not that the
// change would fail, so a doubtful case here costs time and not accuracy.
std::optional<CopyAnswer> AnswerFromCatalogue(TargetEngine target, const CatalogueFacts& facts,
                                              const ServerFacts& server) {
    const TableShape& shape = facts.shape;
    if (!shape.known || !shape.plainColumns || shape.columns <= 0 || shape.columns > kFewColumns ||
        facts.partitioned || facts.systemVersioned || !facts.fulltextKeys.isEmpty() ||
        !facts.hashKeys.isEmpty())
        return std::nullopt;
    // One key of another type, without parts or of unknown size is enough to give up the
    // prediction for the whole table.
    for (const KeyShape& key : shape.keys)
        if (key.type != QLatin1String("BTREE") || key.parts.empty() || !lengthOf(key).sized)
            return std::nullopt;
    return target == TargetEngine::MyIsam ? towardsMyIsam(shape) : towardsInnoDb(shape, server);
}

// Takes the verdict by value and returns it enlarged, so the caller's catalogue verdict stays as
// it was.
Verdict WithCopy(Verdict verdict, const CopyAnswer& copy) {
    if (!copy.made)
        return WithoutCopy(std::move(verdict), copy.whyNot);
    // Either a number or a text counts as a refusal. Returning here leaves out the warnings, which
    // would describe a change that will not happen.
    if (copy.refusal.code != 0 || !copy.refusal.text.isEmpty()) {
        raise(verdict, Forecast::Refuses, copy.refusal.code, MessageLine(copy.refusal));
        return verdict;
    }
    for (const ServerMessage& warning : copy.warnings)
        raise(verdict, Forecast::ConvertsWithWarnings, warning.code, MessageLine(warning));
    // These have no server number, so they pass 0 and an earlier warning's number stays in the
    // verdict.
    for (const QString& key : copy.hashedKeys)
        raise(verdict, Forecast::ConvertsWithWarnings, 0,
              QStringLiteral("la clave única «%1» pasará a ser una clave hash (USING HASH); el "
                             "servidor no avisa de ello")
                  .arg(key));
    return verdict;
}

// A refusal is returned untouched, because what was left unchecked could not alter it. Otherwise
// the forecast rises to Unchecked and earlier warnings keep their reasons and number.
Verdict WithoutCopy(Verdict verdict, const QString& why) {
    if (verdict.forecast != Forecast::Refuses)
        raise(verdict, Forecast::Unchecked, 0,
              QStringLiteral("sin comprobar el ancho de fila, AUTO_INCREMENT, el formato de fila "
                             "y las claves: ") +
                  why);
    return verdict;
}

} // namespace kovra
