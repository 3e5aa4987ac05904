#pragma once

#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

namespace velmora {

// The key an online conversion carries each write over by: the primary key, else the first
// unique key whose columns are all NOT NULL, whole (no prefix) and not a hash. Fed the catalogue's
// unique keys' columns in seq_in_index order, the primary key first.
class UsableKey {
public:
    void Add(const QString& index, const QString& column, bool nullable, bool prefix,
             const QString& indexType);
    // Empty when there is none.
    QString Name() const;
    QStringList Columns() const;

private:
    void close();

    QString chosen_;
    QStringList chosenColumns_;
    QString index_;
    QStringList columns_;
    bool usable_ = true;
};

// What keeps a table from going online, besides the catalogue's facts.
struct OnlineFacts {
    bool usableKey = false;
    bool ownTriggers = false; // triggers of the user's, which would fire twice
};

// Why the table cannot go online, in the user's words; empty when it can. Such a table converts
// with the plain change, its writes blocked for the copy.
QString WhyNotOnline(const kovra::CatalogueFacts& facts, const kovra::ServerFacts& server,
                     const OnlineFacts& online);

} // namespace velmora
