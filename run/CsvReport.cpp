/*
 * Builds a CSV document in memory and stores it as a new file, never over an existing one.
 * CsvDocument assembles the bytes from CsvLine, which takes each value through CsvField. Both
 * writers take finished bytes and share writeIfNew; they differ when the name is taken, where
 * WriteNewFile raises and WriteReport tries another name.
 */
#include "run/CsvReport.h"

#include "base/Error.h"

#include "run/PrivateFile.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace kovra {

QString CsvField(const QString& value) {
    // A tab is quoted too, so that a name holding one reads back as one field anywhere.
    static const QString special = QStringLiteral(",\"\r\n\t");
    bool quote = false;
    for (const QChar c : value)
        if (special.contains(c)) {
            quote = true;
            break;
        }
    if (!quote)
        return value;
    QString inner = value;
    // Doubled before the outer pair goes on, which must stay single: a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QByteArray CsvLine(const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields)
        quoted << CsvField(field);
    // An empty list still gives a record, a bare CR LF.
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray CsvDocument(const QStringList& header, const std::vector<QStringList>& rows) {
    QByteArray document = CsvByteOrderMark() + CsvLine(header);
    for (const QStringList& row : rows)
        document += CsvLine(row);
    return document;
}

QString ReportFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/velmora/informes");
}

namespace {

// False when the name is taken.
bool writeIfNew(const QString& path, const QByteArray& document) {
    std::unique_ptr<PrivateFile> file = PrivateFile::Create(path);
    if (!file)
        return false;
    // The file exists from Create on, so all three steps stand inside the try: a failure in any of
    // them, Close included, removes the name before the error goes on.
    try {
        file->Write(document);
        file->Sync();
        file->Close();
    } catch (...) {
        // A report cut short is worse than none.
        ::unlink(QFile::encodeName(path).constData());
        throw;
    }
    return true;
}

} // namespace

void WriteNewFile(const QString& path, const QByteArray& document) {
    if (!writeIfNew(path, document))
        throw ComError(ErrorNumber::FileAccess,
                       QStringLiteral("no puede crearse %1: el nombre ya existe").arg(path));
}

QString WriteReport(const QString& folder, const QDateTime& localTime, const QByteArray& document) {
    MakePrivateFolder(folder);
    const QString stem = folder + QStringLiteral("/informe-") +
                         localTime.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Only a taken name goes round again; an error leaves the loop. The first try has no number,
    // so a second report in the same second ends in -2.csv.
    for (int attempt = 1;; ++attempt) {
        const QString path = stem +
                             (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt)) +
                             QStringLiteral(".csv");
        if (writeIfNew(path, document))
            return path;
    }
}

} // namespace kovra
