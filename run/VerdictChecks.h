#pragma once

// What the verdicts ask of the server: a few catalogue queries for the whole listing, and one
// empty copy of each table, a temporary table of the checking session that no other session
// sees and that is gone with it. Nothing here changes a user's table.

#include "run/VerdictRules.h"

#include <QString>

#include <map>
#include <utility>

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
    // The facts of every table of the source engine, and of the tables that their foreign keys
    // and MERGE tables involve.
    std::map<TableKey, CatalogueFacts> Catalogue(TargetEngine target);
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
