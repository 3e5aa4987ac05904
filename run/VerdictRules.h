#pragma once

// What the server will do to a listed table when its engine changes, worked out before any
// statement: from the catalogue for what an empty copy answers wrongly (foreign keys, system
// versioning, partitioning, FULLTEXT, MERGE membership, a Galera node), and from an empty copy of
// the table for the rest (row width, AUTO_INCREMENT, row format, key lengths). Pure rules.

#include "db/Database.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kovra {

enum class TargetEngine { MyIsam, InnoDb };

// "InnoDB" or "MyISAM", as the server names them.
QString EngineName(TargetEngine engine);

// In the order of precedence: a refusal outweighs everything, not knowing outweighs damage.
enum class Forecast { Converts, ConvertsWithWarnings, Unchecked, Refuses };

// The words of the report and the tooltip: "cambiará", "cambiará con avisos", "rechazará",
// "sin comprobar".
QString ForecastWord(Forecast forecast);

// What the catalogue says of one table.
struct CatalogueFacts {
    bool foreignKeyParent = false; // another table's foreign key references it
    bool foreignKeyChild = false;  // it has a foreign key
    bool systemVersioned = false;
    bool partitioned = false;
    bool indexDirectory = false; // created with INDEX DIRECTORY, which InnoDB refuses
    QStringList fulltextKeys;    // names of its FULLTEXT indexes
    QStringList hashKeys;        // names of its indexes that are already USING HASH
    QStringList mergeTables;     // "database.table" of each MERGE table that lists it
    std::int64_t rows = -1;      // as the catalogue estimates them; -1 unknown
    std::int64_t bytes = -1;     // data and indexes; -1 unknown
};

// What the catalogue says of the server.
struct ServerFacts {
    bool galera = false;            // wsrep_on
    bool strictReplication = false; // wsrep_mode holds STRICT_REPLICATION
    bool readOnly = false;          // read_only holds for this account: it may write nothing
};

// Whether an account whose SHOW GRANTS gave these lines (its current role's among them) may
// write under read_only on a server of this @@version: a global READ_ONLY ADMIN or ALL
// PRIVILEGES; SUPER on MariaDB before 10.11 and on MySQL (where CONNECTION_ADMIN too).
bool MayWriteWhenReadOnly(const QStringList& grants, const QString& version);

// What the empty copy answered: it could not be made (whyNot), or the engine change was
// refused (refusal), or it went through with these warnings and these unique keys turned into
// hash keys.
struct CopyAnswer {
    bool made = false;
    QString whyNot;
    ServerMessage refusal; // code 0: none
    std::vector<ServerMessage> warnings;
    QStringList hashedKeys; // unique keys that are USING HASH after the change, and were not
};

struct Verdict {
    Forecast forecast = Forecast::Converts;
    int code = 0;        // the refusal's number, or the first warning's; 0 when none
    QStringList reasons; // each one line, in the user's words
};

// The catalogue's part of the verdict.
Verdict CatalogueVerdict(TargetEngine target, const CatalogueFacts& facts,
                         const ServerFacts& server);

// Whether the copy can tell anything more: not when the catalogue already knows the server will
// refuse, nor when the copy cannot be made alike (a partitioned table cannot be temporary).
bool CopyTells(const Verdict& catalogue, const CatalogueFacts& facts);

// The whole verdict: the catalogue's with the copy's answer added.
Verdict WithCopy(Verdict verdict, const CopyAnswer& copy);

// The verdict of a table that the copy could not be made alike for.
Verdict WithoutCopy(Verdict verdict, const QString& why);

} // namespace kovra
