#include "run/VerdictChecks.h"

#include "base/Error.h"
#include "db/MariaDb.h"
#include "db/ServerMessageText.h"
#include "text/TextHelpers.h"

#include <QSet>

namespace kovra {

namespace {

constexpr int kUnknownSystemVariable = 1193; // ER_UNKNOWN_SYSTEM_VARIABLE
constexpr int kDatabaseAccessDenied = 1044;  // ER_DBACCESS_DENIED_ERROR
constexpr int kTableAccessDenied = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr int kPeriodTemporary = 4152;       // ER_PERIOD_TEMPORARY_NOT_ALLOWED

QString qualified(const TableKey& table) {
    return QuotedIdentifier(table.first) + QLatin1Char('.') + QuotedIdentifier(table.second);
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
    return facts;
}

std::map<TableKey, CatalogueFacts> VerdictChecks::Catalogue(TargetEngine target) {
    std::map<TableKey, CatalogueFacts> facts;
    const QString source =
        target == TargetEngine::MyIsam ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM");
    auto rows = session_.OpenRecordset(
        QStringLiteral("SELECT table_schema, table_name, table_rows, data_length + index_length, "
                       "create_options, table_type FROM information_schema.tables WHERE "
                       "engine = '%1'")
            .arg(source),
        wait_);
    for (; !rows->Eof(); rows->MoveNext()) {
        CatalogueFacts& table = facts[{text(*rows, 0), text(*rows, 1)}];
        const Field rowCount = rows->Fields(2);
        const Field bytes = rows->Fields(3);
        table.rows = rowCount.Value.isNull() ? -1 : rowCount.Value.toLongLong();
        table.bytes = bytes.Value.isNull() ? -1 : bytes.Value.toLongLong();
        table.partitioned = text(*rows, 4)
                                .split(QLatin1Char(' '))
                                .contains(QStringLiteral("partitioned"), Qt::CaseInsensitive);
        table.systemVersioned = text(*rows, 5) == QLatin1String("SYSTEM VERSIONED");
        table.indexDirectory = FindOption(text(*rows, 4), QStringLiteral("INDEX DIRECTORY=")) >= 0;
    }
    // Only the listed tables matter; a foreign key or a MERGE table elsewhere marks them alone.
    auto listed = [&](const TableKey& key) -> CatalogueFacts* {
        const auto found = facts.find(key);
        return found == facts.end() ? nullptr : &found->second;
    };

    rows = session_.OpenRecordset(
        QStringLiteral("SELECT constraint_schema, table_name, unique_constraint_schema, "
                       "referenced_table_name FROM information_schema.referential_constraints"),
        wait_);
    for (; !rows->Eof(); rows->MoveNext()) {
        if (CatalogueFacts* child = listed({text(*rows, 0), text(*rows, 1)}))
            child->foreignKeyChild = true;
        if (CatalogueFacts* parent = listed({text(*rows, 2), text(*rows, 3)}))
            parent->foreignKeyParent = true;
    }

    rows = session_.OpenRecordset(
        QStringLiteral("SELECT DISTINCT table_schema, table_name, index_name, index_type FROM "
                       "information_schema.statistics WHERE index_type IN ('FULLTEXT', 'HASH')"),
        wait_);
    for (; !rows->Eof(); rows->MoveNext()) {
        CatalogueFacts* table = listed({text(*rows, 0), text(*rows, 1)});
        if (!table)
            continue;
        (text(*rows, 3) == QLatin1String("FULLTEXT") ? table->fulltextKeys : table->hashKeys)
            << text(*rows, 2);
    }

    if (target == TargetEngine::InnoDb) {
        const auto merges = session_.OpenRecordset(
            QStringLiteral("SELECT table_schema, table_name FROM information_schema.tables WHERE "
                           "engine = 'MRG_MyISAM'"),
            wait_);
        // SHOW CREATE TABLE quotes names and prints a table's options as the session's sql_mode
        // says (ANSI_QUOTES, NO_TABLE_OPTIONS): the definitions are read under the default mode,
        // and the session's own is put back for the copies, whatever happens.
        const bool anyMerge = !merges->Eof();
        const auto restoreMode = [&] {
            execute(QStringLiteral("SET SESSION sql_mode = @velmora_sql_mode"));
        };
        if (anyMerge)
            execute(QStringLiteral(
                "SET @velmora_sql_mode = @@SESSION.sql_mode, SESSION sql_mode = ''"));
        try {
            for (; !merges->Eof(); merges->MoveNext()) {
                const TableKey merge{text(*merges, 0), text(*merges, 1)};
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
        if (anyMerge)
            restoreMode();
    }
    return facts;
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
