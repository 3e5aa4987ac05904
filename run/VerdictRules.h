#pragma once

// What the server will do to a listed table when its engine changes, worked out before any
// statement: from the catalogue for what an empty copy answers wrongly (foreign keys, system
// versioning, partitioning, FULLTEXT, MERGE membership, a Galera node), from the catalogue's
// columns and keys for what their sizes decide, and from an empty copy of the table for the rest
// (near a limit, what the rules do not know). Pure rules.

#include "db/Database.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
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

// One part of a key: its column, and the bytes of the key it takes, as the least and the most
// that its column's type allows (equal where the catalogue gives the type's size exactly); -1 when
// the rules do not know them.
struct KeyPartShape {
    QString column;
    std::int64_t subPart = -1; // a prefix's length as the catalogue gives it; -1 the whole column
    std::int64_t leastBytes = -1;
    std::int64_t mostBytes = -1;
};

// A key as the catalogue describes it.
struct KeyShape {
    QString name;
    bool unique = false; // PRIMARY too
    QString type;        // BTREE, HASH, FULLTEXT, SPATIAL, RTREE
    std::vector<KeyPartShape> parts;
};

// What the catalogue says of a table's columns and keys, for the rules that decide without an
// empty copy what the copy would answer.
struct TableShape {
    bool known = false;       // its columns and keys were read, and agree with each other
    bool plainColumns = true; // every column of a type whose size the rules know, none generated
    std::int32_t columns = 0;
    // The most bytes a row can take, counted as each engine's row-size check counts at most.
    std::int64_t innodbRowBytes = 0;
    std::int64_t myisamRowBytes = 0;
    QString autoIncrement; // its AUTO_INCREMENT column; empty when none
    bool autoIncrementInteger = false;
    QString createOptions; // as the catalogue's tables view gives them
    std::vector<KeyShape> keys;
};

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
    TableShape shape;
};

// What the catalogue says of the server.
struct ServerFacts {
    bool galera = false;            // wsrep_on
    bool strictReplication = false; // wsrep_mode holds STRICT_REPLICATION
    bool readOnly = false;          // read_only holds for this account: it may write nothing
    // InnoDB's, as the checking session sees them; 0 or empty where the server has no InnoDB.
    std::int64_t innodbPageSize = 0;
    QString innodbDefaultRowFormat; // lower case: "dynamic", "compact", "redundant"
    bool innodbStrict = false;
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

// What the empty copy would answer, where the catalogue decides it: an AUTO_INCREMENT column's
// place in the keys, the row format, each key's length against the target's limits, a row far
// below the row-size limit. Nothing where only the copy can tell (near a limit, a type or an
// option the rules do not know), nor when the copy tells nothing more (CopyTells).
std::optional<CopyAnswer> AnswerFromCatalogue(TargetEngine target, const CatalogueFacts& facts,
                                              const ServerFacts& server);

// The whole verdict: the catalogue's with the copy's answer added.
Verdict WithCopy(Verdict verdict, const CopyAnswer& copy);

// The verdict of a table that the copy could not be made alike for.
Verdict WithoutCopy(Verdict verdict, const QString& why);

} // namespace kovra
