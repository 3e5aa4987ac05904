#include "run/VerdictChecks.h"

#include "base/Error.h"
#include "db/MariaDb.h"
#include "db/ServerMessageText.h"
#include "text/TextHelpers.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kovra {

namespace {

constexpr int kUnknownSystemVariable = 1193; // ER_UNKNOWN_SYSTEM_VARIABLE
constexpr int kDatabaseAccessDenied = 1044;  // ER_DBACCESS_DENIED_ERROR
constexpr int kTableAccessDenied = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr int kPeriodTemporary = 4152;       // ER_PERIOD_TEMPORARY_NOT_ALLOWED
constexpr int kCompressedRefused = 4047;     // ER_UNSUPPORTED_COMPRESSED_TABLE

QString qualified(const TableKey& table) {
    return QualifiedName(table.first, table.second);
}

QString text(const Recordset& rows, std::int16_t column) {
    return rows.Fields(column).Value.toString();
}

ServerMessage messageOf(const ComError& error) {
    return {QStringLiteral("Error"), error.NativeCode(), error.Description()};
}

// Reads one backtick-quoted identifier at position at, moving at past it; false when there is
// none there.
bool readIdentifier(const QString& text, qsizetype& at, QString& identifier) {
    if (at >= text.size() || text[at] != QLatin1Char('`'))
        return false;
    identifier.clear();
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('`')) {
            identifier += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('`')) {
            identifier += QLatin1Char('`');
            ++i;
            continue;
        }
        at = i + 1;
        return true;
    }
    return false;
}

} // namespace

void VerdictChecks::execute(const QString& statement) {
    session_.Execute(statement, wait_);
}

ServerFacts VerdictChecks::Server() {
    ServerFacts facts;
    auto variable = [&](const QString& name) {
        try {
            const auto rows = session_.OpenRecordset(QStringLiteral("SELECT @@") + name, wait_);
            return rows->Eof() ? QString() : text(*rows, 0);
        } catch (const ComError& error) {
            // A server without the feature (Galera; MySQL's super_read_only) has no such
            // variable.
            if (error.NativeCode() != kUnknownSystemVariable)
                throw;
            return QString();
        }
    };
    const QString on = variable(QStringLiteral("wsrep_on"));
    facts.galera =
        on == QLatin1String("1") || on.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
    if (facts.galera)
        facts.strictReplication =
            variable(QStringLiteral("wsrep_mode"))
                .split(QLatin1Char(','))
                .contains(QStringLiteral("STRICT_REPLICATION"), Qt::CaseInsensitive);
    auto isOn = [](const QString& value) {
        return value == QLatin1String("1") ||
               value.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0;
    };
    if (isOn(variable(QStringLiteral("GLOBAL.read_only")))) {
        // MySQL's super_read_only holds every account to it.
        if (isOn(variable(QStringLiteral("GLOBAL.super_read_only")))) {
            facts.readOnly = true;
        } else {
            QStringList grants;
            for (auto rows = session_.OpenRecordset(QStringLiteral("SHOW GRANTS"), wait_);
                 !rows->Eof(); rows->MoveNext())
                grants << text(*rows, 0);
            facts.readOnly = !MayWriteWhenReadOnly(grants, variable(QStringLiteral("version")));
        }
    }
    // As this session has them: the run's sessions set the same.
    facts.innodbPageSize = variable(QStringLiteral("innodb_page_size")).toLongLong();
    facts.innodbDefaultRowFormat = variable(QStringLiteral("innodb_default_row_format")).toLower();
    facts.innodbStrict = isOn(variable(QStringLiteral("SESSION.innodb_strict_mode")));
    return facts;
}

std::map<TableKey, CatalogueFacts> VerdictChecks::Tables(TargetEngine target) {
    std::map<TableKey, CatalogueFacts> facts;
    // The MERGE tables come with the same read, towards InnoDB, where their members matter.
    const QString engines = target == TargetEngine::MyIsam
                                ? QStringLiteral("'InnoDB'")
                                : QStringLiteral("'MyISAM', 'MRG_MyISAM'");
    auto rows = session_.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name, table_rows, data_length + index_length, "
                       "create_options, table_type, engine FROM information_schema.tables WHERE "
                       "engine IN (%1)")
            .arg(engines),
        wait_);
    std::vector<TableKey> merges;
    for (; !rows->Eof(); rows->MoveNext()) {
        const TableKey key{text(*rows, 0), text(*rows, 1)};
        if (text(*rows, 6).compare(QLatin1String("MRG_MyISAM"), Qt::CaseInsensitive) == 0) {
            merges.push_back(key);
            continue;
        }
        CatalogueFacts& table = facts[key];
        const Field rowCount = rows->Fields(2);
        const Field bytes = rows->Fields(3);
        table.rows = rowCount.Value.isNull() ? -1 : rowCount.Value.toLongLong();
        table.bytes = bytes.Value.isNull() ? -1 : bytes.Value.toLongLong();
        const QString options = text(*rows, 4);
        table.partitioned = options.split(QLatin1Char(' '))
                                .contains(QStringLiteral("partitioned"), Qt::CaseInsensitive);
        table.systemVersioned = text(*rows, 5) == QLatin1String("SYSTEM VERSIONED");
        table.indexDirectory = FindOption(options, QStringLiteral("INDEX DIRECTORY=")) >= 0;
        table.shape.createOptions = options;
    }
    rows.reset();
    if (merges.empty())
        return facts;
    // Only the listed tables matter; a MERGE table elsewhere marks them alone.
    auto listed = [&](const TableKey& key) -> CatalogueFacts* {
        const auto found = facts.find(key);
        return found == facts.end() ? nullptr : &found->second;
    };
    // SHOW CREATE TABLE quotes names and prints a table's options as the session's sql_mode
    // says (ANSI_QUOTES, NO_TABLE_OPTIONS): the definitions are read under the default mode,
    // and the session's own is put back for the copies, whatever happens.
    const auto restoreMode = [&] {
        execute(QStringLiteral("SET SESSION sql_mode = @velmora_sql_mode"));
    };
    execute(QStringLiteral("SET @velmora_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = ''"));
    try {
        for (const TableKey& merge : merges) {
            kovra::RecordsetRef definition;
            try {
                definition = session_.OpenRecordset(
                    QStringLiteral("SHOW CREATE TABLE ") + qualified(merge), wait_);
            } catch (const ComError&) {
                // A MERGE table that cannot be opened (error 1168) is broken already; its
                // members lose nothing more.
                if (!session_.IsOpen())
                    throw;
                continue;
            }
            if (definition->Eof())
                continue;
            for (const TableKey& member : MergeMembers(text(*definition, 1), merge.first))
                if (CatalogueFacts* table = listed(member))
                    table->mergeTables << merge.first + QLatin1Char('.') + merge.second;
        }
    } catch (...) {
        if (session_.IsOpen())
            restoreMode();
        throw;
    }
    restoreMode();
    return facts;
}

namespace {

// What a column's type takes of a row and of a key, as far as the rules know it.
struct ColumnSize {
    bool known = true;
    bool string = false; // CHAR, VARCHAR, BINARY, VARBINARY: its bytes are the catalogue's
    bool blob = false;   // BLOB or TEXT: in a key by a prefix only, kept apart from the row
    bool integer = false;
    std::int64_t least = 0;
    std::int64_t most = 0;
};

ColumnSize sizeOf(const QString& dataType, const Field& octets) {
    struct Fixed {
        const char* type;
        std::int64_t least;
        std::int64_t most;
        bool integer;
    };
    // The storage of each type in bytes, the least and the most that its precision allows.
    static constexpr Fixed kFixed[] = {
        {"tinyint", 1, 1, true},    {"smallint", 2, 2, true},  {"mediumint", 3, 3, true},
        {"int", 4, 4, true},        {"bigint", 8, 8, true},    {"float", 4, 8, false},
        {"double", 8, 8, false},    {"decimal", 1, 30, false}, {"date", 3, 3, false},
        {"year", 1, 1, false},      {"time", 3, 6, false},     {"datetime", 5, 8, false},
        {"timestamp", 4, 7, false}, {"enum", 1, 2, false},     {"set", 1, 8, false},
        {"bit", 1, 8, false},
    };
    ColumnSize size;
    for (const Fixed& fixed : kFixed)
        if (dataType == QLatin1String(fixed.type)) {
            size.least = fixed.least;
            size.most = fixed.most;
            size.integer = fixed.integer;
            return size;
        }
    static const QStringList kStrings{QStringLiteral("char"), QStringLiteral("varchar"),
                                      QStringLiteral("binary"), QStringLiteral("varbinary")};
    static const QStringList kBlobs{QStringLiteral("tinytext"),   QStringLiteral("text"),
                                    QStringLiteral("mediumtext"), QStringLiteral("longtext"),
                                    QStringLiteral("tinyblob"),   QStringLiteral("blob"),
                                    QStringLiteral("mediumblob"), QStringLiteral("longblob")};
    if (kStrings.contains(dataType) && !octets.Value.isNull()) {
        size.string = true;
        size.least = size.most = octets.Value.toLongLong();
        return size;
    }
    if (kBlobs.contains(dataType)) {
        size.blob = true;
        return size;
    }
    size.known = false;
    return size;
}

// InnoDB keeps at most this much of a long column in the row (COMPACT, REDUNDANT), and a pointer
// to the rest.
constexpr std::int64_t kInnoDbInlineBytes = 768 + 20;

} // namespace

std::map<TableKey, TableShape> VerdictChecks::Shapes() {
    std::map<TableKey, TableShape> shapes;
    QHash<QString, std::int64_t> characterBytes;
    auto rows = session_.OpenRecordset(
        QStringLiteral("SELECT character_set_name, maxlen FROM information_schema.character_sets"),
        wait_);
    for (; !rows->Eof(); rows->MoveNext())
        characterBytes.insert(text(*rows, 0), rows->Fields(1).Value.toLongLong());

    rows = session_.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name, index_name, non_unique, seq_in_index, "
                       "column_name, sub_part, index_type FROM information_schema.statistics"),
        wait_);
    // Tables whose keys the view gave out of order; only the copy can tell about them.
    QSet<TableKey> disordered;
    for (; !rows->Eof(); rows->MoveNext()) {
        const TableKey table{text(*rows, 0), text(*rows, 1)};
        std::vector<KeyShape>& keys = shapes[table].keys;
        const QString name = text(*rows, 2);
        const std::int64_t seq = rows->Fields(4).Value.toLongLong();
        if (seq == 1) {
            KeyShape key;
            key.name = name;
            key.unique = text(*rows, 3) == QLatin1String("0");
            key.type = text(*rows, 7);
            keys.push_back(std::move(key));
        } else if (keys.empty() || keys.back().name != name ||
                   static_cast<std::int64_t>(keys.back().parts.size()) + 1 != seq) {
            disordered.insert(table);
            continue;
        }
        KeyPartShape part;
        part.column = text(*rows, 5);
        const Field subPart = rows->Fields(6);
        part.subPart = subPart.Value.isNull() ? -1 : subPart.Value.toLongLong();
        keys.back().parts.push_back(std::move(part));
    }

    rows = session_.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name, column_name, data_type, "
                       "character_octet_length, character_set_name, extra, is_generated, "
                       "column_type, column_key FROM information_schema.columns"),
        wait_);
    QSet<TableKey> keyed; // a column says it begins a key
    for (; !rows->Eof(); rows->MoveNext()) {
        const TableKey table{text(*rows, 0), text(*rows, 1)};
        TableShape& shape = shapes[table];
        const QString name = text(*rows, 2);
        const ColumnSize size = sizeOf(text(*rows, 3).toLower(), rows->Fields(4));
        const Field characterSet = rows->Fields(5);
        const std::int64_t perCharacter =
            characterSet.Value.isNull() ? 1
                                        : characterBytes.value(characterSet.Value.toString(), -1);
        const QString extra = text(*rows, 6).toLower();
        ++shape.columns;
        if (!size.known || perCharacter < 1 || text(*rows, 7) != QLatin1String("NEVER") ||
            text(*rows, 8).contains(QLatin1String("compressed"), Qt::CaseInsensitive))
            shape.plainColumns = false;
        if (!text(*rows, 9).isEmpty())
            keyed.insert(table);
        if (extra.contains(QLatin1String("auto_increment"))) {
            shape.autoIncrement = name;
            shape.autoIncrementInteger = size.integer;
        }
        // A null flag for each column, a length before a string's bytes.
        shape.innodbRowBytes += 1 + (size.blob     ? kInnoDbInlineBytes
                                     : size.string ? std::min(size.most, kInnoDbInlineBytes) + 2
                                                   : size.most);
        shape.myisamRowBytes += 1 + (size.blob ? 12 : size.string ? size.most + 2 : size.most);
        for (KeyShape& key : shape.keys)
            for (KeyPartShape& part : key.parts) {
                if (part.column != name)
                    continue;
                if (part.subPart >= 0 && (size.string || size.blob)) {
                    // A prefix counts characters of a text, bytes of a binary string.
                    part.leastBytes = part.mostBytes = part.subPart * perCharacter;
                } else if (part.subPart < 0 && !size.blob && size.known) {
                    part.leastBytes = size.least;
                    part.mostBytes = size.most;
                }
            }
    }
    rows.reset();
    for (auto& [table, shape] : shapes) {
        bool parted = true;
        for (const KeyShape& key : shape.keys)
            for (const KeyPartShape& part : key.parts)
                parted = parted && !part.column.isEmpty();
        // A table whose keys the statistics view could not read (it failed to open) still shows
        // them in its columns.
        shape.known = shape.columns > 0 && parted && !disordered.contains(table) &&
                      shape.keys.empty() == !keyed.contains(table);
    }
    return shapes;
}

std::vector<std::pair<TableKey, TableKey>> VerdictChecks::ForeignKeys() {
    std::vector<std::pair<TableKey, TableKey>> keys;
    const auto rows = session_.OpenRecordset(
        QStringLiteral("SELECT constraint_schema, table_name, unique_constraint_schema, "
                       "referenced_table_name FROM information_schema.referential_constraints"),
        wait_);
    for (; !rows->Eof(); rows->MoveNext())
        keys.push_back({{text(*rows, 0), text(*rows, 1)}, {text(*rows, 2), text(*rows, 3)}});
    return keys;
}

void VerdictChecks::Combine(std::map<TableKey, CatalogueFacts>& tables,
                            std::map<TableKey, TableShape>&& shapes,
                            const std::vector<std::pair<TableKey, TableKey>>& foreignKeys) {
    for (auto& [key, facts] : tables) {
        const auto found = shapes.find(key);
        if (found == shapes.end())
            continue;
        const QString options = facts.shape.createOptions;
        facts.shape = std::move(found->second);
        facts.shape.createOptions = options;
        for (const KeyShape& index : facts.shape.keys) {
            QStringList* names = index.type == QLatin1String("FULLTEXT") ? &facts.fulltextKeys
                                 : index.type == QLatin1String("HASH")   ? &facts.hashKeys
                                                                         : nullptr;
            if (names && !names->contains(index.name))
                *names << index.name;
        }
    }
    for (const auto& [child, parent] : foreignKeys) {
        if (const auto found = tables.find(child); found != tables.end())
            found->second.foreignKeyChild = true;
        if (const auto found = tables.find(parent); found != tables.end())
            found->second.foreignKeyParent = true;
    }
}

std::vector<TableKey> VerdictChecks::MergeMembers(const QString& createTable,
                                                  const QString& database) {
    const QString option = QStringLiteral("UNION=(");
    qsizetype at = FindOption(createTable, option);
    std::vector<TableKey> members;
    if (at < 0)
        return members;
    at += option.size();
    for (;;) {
        QString first;
        if (!readIdentifier(createTable, at, first))
            return members;
        TableKey member{database, first};
        if (at < createTable.size() && createTable[at] == QLatin1Char('.')) {
            ++at;
            QString second;
            if (!readIdentifier(createTable, at, second))
                return members;
            member = {first, second};
        }
        members.push_back(member);
        if (at < createTable.size() && createTable[at] == QLatin1Char(','))
            ++at;
        else
            return members;
    }
}

qsizetype VerdictChecks::FindOption(const QString& text, const QString& option) {
    QChar quote;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\') && quote == QLatin1Char('\''))
                ++at;
            else if (c == quote && at + 1 < text.size() && text[at + 1] == quote)
                ++at;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('`') || c == QLatin1Char('"'))
            quote = c;
        else if (text.mid(at, option.size()).compare(option, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

QString VerdictChecks::PrepareCopies() {
    const auto rows = session_.OpenRecordset(QStringLiteral("SELECT @@log_bin"), wait_);
    if (rows->Eof() || text(*rows, 0) != QLatin1String("1"))
        return QString();
    try {
        execute(QStringLiteral("SET SESSION sql_log_bin = 0"));
    } catch (const ComError& error) {
        return QStringLiteral("el registro binario está activo y esta cuenta no puede apagarlo "
                              "en su sesión, así que cada copia llegaría a las réplicas (") +
               MessageLine(messageOf(error)) + QLatin1Char(')');
    }
    return QString();
}

CopyAnswer VerdictChecks::Copy(const TableKey& table, TargetEngine target,
                               const CatalogueFacts& facts) {
    // A temporary table hides a table of the same name from this session alone, and every
    // statement below names it, never the original.
    const QString copy = QuotedIdentifier(table.first) + QStringLiteral(".`#velmora_copia_vacía`");
    CopyAnswer answer;
    try {
        execute(QStringLiteral("CREATE TEMPORARY TABLE ") + copy + QStringLiteral(" LIKE ") +
                qualified(table));
    } catch (const ComError& error) {
        if (!session_.IsOpen())
            throw;
        answer.whyNot = QStringLiteral("la copia vacía no pudo hacerse (") +
                        MessageLine(messageOf(error)) + QLatin1Char(')');
        if (error.NativeCode() == kDatabaseAccessDenied || error.NativeCode() == kTableAccessDenied)
            answer.whyNot += QStringLiteral("; hace falta el privilegio CREATE TEMPORARY TABLES");
        return answer;
    }
    answer.made = true;
    try {
        // A temporary InnoDB table takes no FULLTEXT index, which the real change keeps.
        if (target == TargetEngine::InnoDb && !facts.fulltextKeys.isEmpty()) {
            QStringList drops;
            for (const QString& key : facts.fulltextKeys)
                drops << QStringLiteral("DROP INDEX ") + QuotedIdentifier(key);
            execute(QStringLiteral("ALTER TABLE ") + copy + QLatin1Char(' ') +
                    drops.join(QStringLiteral(", ")));
        }
        try {
            execute(QStringLiteral("ALTER TABLE ") + copy + QStringLiteral(" ENGINE=") +
                    (target == TargetEngine::MyIsam ? QStringLiteral("MYISAM")
                                                    : QStringLiteral("INNODB")));
            answer.warnings = session_.Warnings(wait_);
        } catch (const ComError& error) {
            if (!session_.IsOpen())
                throw;
            if (error.NativeCode() == kPeriodTemporary) {
                // The copy cannot be made alike, though the real change goes through.
                answer.made = false;
                answer.whyNot = QStringLiteral("una tabla con un período de aplicación no admite "
                                               "copia temporal");
            } else if (error.NativeCode() == kCompressedRefused && target == TargetEngine::InnoDb) {
                // A temporary InnoDB table is never compressed; the table itself may well be.
                answer.made = false;
                answer.whyNot =
                    QStringLiteral("una tabla comprimida (ROW_FORMAT=COMPRESSED o "
                                   "KEY_BLOCK_SIZE) no admite copia temporal en InnoDB");
            } else {
                answer.refusal = messageOf(error);
            }
        }
        if (target == TargetEngine::MyIsam && answer.made && answer.refusal.code == 0) {
            QSet<QString> seen;
            const auto keys =
                session_.OpenRecordset(QStringLiteral("SHOW INDEX FROM ") + copy, wait_);
            for (; !keys->Eof(); keys->MoveNext()) {
                const QString name = text(*keys, 2);
                if (text(*keys, 1) == QLatin1String("0") &&
                    text(*keys, 10) == QLatin1String("HASH") && !facts.hashKeys.contains(name) &&
                    !seen.contains(name)) {
                    seen.insert(name);
                    answer.hashedKeys << name;
                }
            }
        }
    } catch (...) {
        if (session_.IsOpen())
            execute(QStringLiteral("DROP TEMPORARY TABLE IF EXISTS ") + copy);
        throw;
    }
    execute(QStringLiteral("DROP TEMPORARY TABLE IF EXISTS ") + copy);
    return answer;
}

} // namespace kovra
