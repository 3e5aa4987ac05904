#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The plain keys of a table as SHOW CREATE TABLE spells them, each to be dropped from an empty
// InnoDB table and added back once it is filled: InnoDB builds a key by sorting far quicker than
// row by row, and adds it while the table is still written to.
struct OnlineKeys {
    QStringList names;   // as the server spells them, each one's backticks doubled
    QStringList clauses; // "KEY `n` (`a`,`b`(10)) COMMENT '…'", exactly as shown

    // Nothing when the table has a full-text or spatial key, which InnoDB does not add while the
    // table is written to, or when the text cannot be read as a table's definition.
    static OnlineKeys From(const QString& createTable);
    bool Empty() const { return clauses.isEmpty(); }
};

} // namespace velmora
