#pragma once

// Which tables of a listing a run from the terminal takes: shell-style patterns over the names
// exactly as the server gives them (no case folding, no accent folding, tabs and all).

#include <QString>
#include <QStringList>

namespace velmora {

// A pattern over one name: '*' stands for any run of characters, '?' for one character (a code
// point: an accented letter or an emoji is one), '\' takes the next character as itself; every
// other character stands for itself.
bool NameMatches(const QString& pattern, const QString& name);

// A pattern over both names, BASE.TABLA: it matches when one of its '.' that no '\' escapes
// splits it into a pattern that matches the database and one that matches the table, so that a
// dot inside a name needs no escape where only one split fits.
bool QualifiedMatches(const QString& pattern, const QString& database, const QString& table);
// Whether the pattern has such a '.' at all.
bool IsQualifiedPattern(const QString& pattern);

class TableSelection {
public:
    // --base: every table of a database that matches.
    void AddDatabase(const QString& pattern) { databases_ << pattern; }
    // --tabla: every table that matches BASE.TABLA.
    void AddTable(const QString& pattern) { tables_ << pattern; }
    // --excluir: left out, whatever else matches it.
    void AddExcluded(const QString& pattern) { excluded_ << pattern; }

    // With neither --base nor --tabla every table is taken, less the excluded ones.
    bool Takes(const QString& database, const QString& table) const;

private:
    QStringList databases_;
    QStringList tables_;
    QStringList excluded_;
};

} // namespace velmora
