#pragma once

// The record a run keeps on disk while it goes, so that a run that never reaches its end (killed,
// a power cut, the desktop session ending) still leaves what it did.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace kovra {
class PrivateFile;
} // namespace kovra

namespace velmora {

// The files of one run, all named after its start in local time:
// informe-AAAAMMDD-HHMMSS (with -2, -3… when any of them is taken) followed by these.
namespace RunFile {
inline const QString kReport = QStringLiteral(".csv");
inline const QString kWorkbook = QStringLiteral(".xlsx");
inline const QString kRecord = QStringLiteral("-en-curso.csv");
inline const QString kInterrupted = QStringLiteral("-interrumpido.csv");
inline const QString kDefinitions = QStringLiteral("-definiciones.sql");
} // namespace RunFile

// informe-…-en-curso.csv: the report's header, then each table's row as the table ends, written
// at once (a killed program loses none) and put on the disk by a thread of its own while the run
// goes on. Locked while its run holds it, so that another start tells a live run from one that
// died.
class RunRecord {
public:
    // Reserves the run's name in folder (made 0700 where missing) and writes the header. Raises
    // FileAccess saying why it could not.
    RunRecord(const QString& folder, const QDateTime& start, const QStringList& header);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // The folder and the name without what RunFile adds.
    const QString& Stem() const { return stem_; }
    QString Path() const { return stem_ + RunFile::kRecord; }
    // Raises FileAccess (a failed sync: at the next append); the rows written before stay.
    void Append(const QStringList& row);
    // The full report is written: the record goes.
    void Remove();

private:
    QString stem_;
    std::unique_ptr<kovra::PrivateFile> file_;
};

// Every record in folder that no live run holds, renamed …-interrumpido.csv (never over a file
// that exists): one line each, saying that the run of that date did not finish and where its
// record is now. A record that cannot be renamed is told where it is.
QStringList TakeInterruptedRuns(const QString& folder);

} // namespace velmora
