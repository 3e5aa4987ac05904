#pragma once

// What the verdicts ask of the server: the catalogue's views for the whole listing, and an empty
// copy of each table that only a copy can tell about, a temporary table of the checking session
// that no other session sees and that is gone with it. Nothing here changes a user's table.

#include "run/VerdictRules.h"

#include <QString>

#include <map>
#include <utility>
#include <vector>

namespace kovra {

class Connection;
class ServerWait;

// A table by its database and its name, exactly as the server gives them.
using TableKey = std::pair<QString, QString>;

class VerdictChecks {
public:
    // session is the checks' own: it may lose binary logging, and holds the copies while they
    // last. Every query waits through wait.
    VerdictChecks(Connection& session, ServerWait& wait) : session_(session), wait_(wait) {}

    ServerFacts Server();
    // Each view of the catalogue is read once for the whole listing, each part on any session,
    // so that the server reads them side by side; Combine joins them.
    //
    // The tables view: every table of the source engine, marked with the MERGE tables that list
    // it (towards InnoDB).
    std::map<TableKey, CatalogueFacts> Tables(TargetEngine target);
    // The statistics, columns and character sets views: every table's columns and keys.
    std::map<TableKey, TableShape> Shapes();
    // The referential constraints view: each foreign key's table and the table it references.
    std::vector<std::pair<TableKey, TableKey>> ForeignKeys();
    // The facts of the tables that Tables gave, with their shapes and their foreign keys.
    static void Combine(std::map<TableKey, CatalogueFacts>& tables,
                        std::map<TableKey, TableShape>&& shapes,
                        const std::vector<std::pair<TableKey, TableKey>>& foreignKeys);
    // Empty when the copies can be made; otherwise why not. A copy on a server that logs its
    // changes would reach every replica, so the session stops logging its own, or makes none.
    QString PrepareCopies();
    CopyAnswer Copy(const TableKey& table, TargetEngine target, const CatalogueFacts& facts);

    // The members of a MERGE table as its definition names them, each with its database;
    // unqualified ones belong to the MERGE table's own database.
    static std::vector<TableKey> MergeMembers(const QString& createTable, const QString& database);
    // Where option (as "UNION=(") begins in a table's definition or options outside quoted texts
    // and identifiers, where a comment, a path or a name could otherwise fake it; -1 when absent.
    static qsizetype FindOption(const QString& text, const QString& option);

private:
    void execute(const QString& statement);

    Connection& session_;
    ServerWait& wait_;
};

} // namespace kovra
