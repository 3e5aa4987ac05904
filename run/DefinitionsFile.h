#pragma once

// informe-…-definiciones.sql: each table's definition as the server gave it before its engine
// change, so that what the change lost (a key cut to a prefix, a unique key made a hash key) can
// be put back by hand.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>

namespace kovra {
class PrivateFile;
} // namespace kovra

namespace velmora {

// The text as one SQL line comment: "-- " and the text with every line break, control character
// and invisible one spelt out (<U+000A>), so that no name ends the comment early.
QString SqlLineComment(const QString& text);

// A table's entry: a comment with its database, its name and the time, then createTable (SHOW
// CREATE TABLE's text, read with sql_mode '' and quoted names) made to name the table with its
// database, ended by ";". A text that does not begin as SHOW CREATE TABLE's does is kept as it
// is, after a USE of its database.
QString DefinitionEntry(const QString& database, const QString& table, const QDateTime& when,
                        const QString& createTable);
// The entry of a table whose definition could not be read: the comment, and why.
QString UnreadDefinitionEntry(const QString& database, const QString& table, const QDateTime& when,
                              const QString& why);

class DefinitionsFile {
public:
    // The file is made (0600, never over one that exists) with its first entry.
    explicit DefinitionsFile(QString path);
    ~DefinitionsFile();
    DefinitionsFile(const DefinitionsFile&) = delete;
    DefinitionsFile& operator=(const DefinitionsFile&) = delete;

    const QString& Path() const { return path_; }
    // Written now, and put on the disk meanwhile; returns the entry's mark for Sync. Raises
    // FileAccess.
    std::uint64_t Append(const QString& entry);
    // Before the statement whose table the entry of that mark keeps: waits, if need be, until
    // it is on the disk. Raises FileAccess.
    void Sync(std::uint64_t entry);
    bool Made() const { return file_ != nullptr; }

private:
    QString path_;
    std::unique_ptr<kovra::PrivateFile> file_;
};

} // namespace velmora
