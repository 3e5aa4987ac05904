/*
 * Formats table definitions as SQL text and appends them to a file made on the first Append. The
 * entry functions only build strings; DefinitionsFile writes them and returns a mark for each. The
 * caller hands that mark to Sync before changing the table, so that the definition is on the disk
 * first.
 */
#include "run/DefinitionsFile.h"

#include "base/Error.h"
#include "run/PrivateFile.h"
#include "text/TextHelpers.h"
#include "text/VisibleText.h"

namespace velmora {

namespace {

QString header(const QString& database, const QString& table, const QDateTime& when) {
    return SqlLineComment(QStringLiteral("%1.%2, %3")
                              .arg(kovra::QuotedIdentifier(database),
                                   kovra::QuotedIdentifier(table), when.toString(Qt::ISODate)));
}

} // namespace

QString SqlLineComment(const QString& text) {
    // VisibleText spells out the line breaks and invisible characters; the other control
    // characters, which a client might take for the end of a line, are spelt out here too.
    QString line;
    for (const QChar c : kovra::VisibleText(text)) {
        // A DEL that reaches this point becomes <U+007F>: four hexadecimal digits, padded with
        // zeros.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            line += QStringLiteral("<U+%1>").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        else
            line += c;
    }
    return QStringLiteral("-- ") + line + QLatin1Char('\n');
}

QString DefinitionEntry(const QString& database, const QString& table, const QDateTime& when,
                        const QString& createTable) {
    // The match is exact, case and quoting included. When it holds, only the table's name is
    // replaced and the text after it is kept: for table t of database d, the quoted t becomes the
    // quoted d.t and the column list follows unchanged.
    const QString head = QStringLiteral("CREATE TABLE ") + kovra::QuotedIdentifier(table);
    QString statement;
    if (createTable.startsWith(head))
        statement = QStringLiteral("CREATE TABLE ") + kovra::QualifiedName(database, table) +
                    createTable.mid(head.size());
    else
        statement = QStringLiteral("USE ") + kovra::QuotedIdentifier(database) +
                    QStringLiteral(";\n") + createTable;
    return header(database, table, when) + statement + QStringLiteral(";\n\n");
}

QString UnreadDefinitionEntry(const QString& database, const QString& table, const QDateTime& when,
                              const QString& why) {
    // The reason goes through SqlLineComment as well, so that a server message of several lines
    // cannot leave a line that would run as SQL.
    return header(database, table, when) +
           SqlLineComment(QStringLiteral("no pudo leerse la definición: ") + why) +
           QLatin1Char('\n');
}

DefinitionsFile::DefinitionsFile(QString path) : path_(std::move(path)) {}

// Defined here because the header only declares PrivateFile, and unique_ptr needs the whole type
// to delete it.
DefinitionsFile::~DefinitionsFile() = default;

std::uint64_t DefinitionsFile::Append(const QString& entry) {
    // If the name is taken, file_ stays null and the next Append tries again; a run that appends
    // nothing makes no file.
    if (!file_) {
        file_ = kovra::PrivateFile::Create(path_);
        if (!file_)
            throw kovra::ComError(
                kovra::ErrorNumber::FileAccess,
                QStringLiteral("no puede crearse %1: el nombre ya existe").arg(path_));
        file_->Write((SqlLineComment(QStringLiteral("Definiciones leídas con sql_mode '' antes "
                                                    "de cada cambio de motor; ejecútense con "
                                                    "sql_mode ''.")) +
                      QLatin1Char('\n'))
                         .toUtf8());
    }
    const std::uint64_t mark = file_->Write(entry.toUtf8());
    // Read ahead of its statement, the entry is most often on the disk by the time Sync asks.
    file_->SyncSoon();
    return mark;
}

void DefinitionsFile::Sync(std::uint64_t entry) {
    if (file_)
        file_->Sync(entry);
}

} // namespace velmora
