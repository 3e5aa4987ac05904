/*
 * Keeps a run's rows in a file that is written as the run goes, and at a later start renames the
 * files that ended runs left behind. The constructor finds a free name, creates the record and
 * writes its header; Append then adds rows until Remove deletes the file. TakeInterruptedRuns
 * tells the two cases apart by the lock: a record it can lock has no run behind it.
 */
#include "run/RunRecord.h"

#include "base/Error.h"
#include "run/CsvReport.h"
#include "run/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

// A stem is free only when none of the five names built on it is in use, so the files written
// later find their names free too. exists() follows links and is false for a dangling one, hence
// the second test.
bool anyTaken(const QString& stem) {
    for (const QString& suffix : {RunFile::kReport, RunFile::kWorkbook, RunFile::kRecord,
                                  RunFile::kInterrupted, RunFile::kDefinitions}) {
        const QFileInfo file(stem + suffix);
        if (file.exists() || file.isSymLink())
            return true;
    }
    return false;
}

// renameat2's RENAME_NOREPLACE, where the file system has it; a link and an unlink elsewhere.
bool renameWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    // Only these two errors mean that the call or its flag is not supported. Any other, EEXIST
    // among them, is final, and the caller reads it from errno.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

// "20270104-091600" as the date and time it names; the name as it is otherwise.
QString startWords(const QString& stamp) {
    // The first 15 characters leave out a "-2" added to a taken name: "20270104-091600-2" gives
    // "del 04/01/2027 a las 09:16:00".
    const QDateTime when = QDateTime::fromString(stamp.left(15), QStringLiteral("yyyyMMdd-HHmmss"));
    if (!when.isValid())
        return stamp;
    return QStringLiteral("del %1 a las %2")
        .arg(when.toString(QStringLiteral("dd/MM/yyyy")),
             when.toString(QStringLiteral("HH:mm:ss")));
}

} // namespace

RunRecord::RunRecord(const QString& folder, const QDateTime& start, const QStringList& header) {
    kovra::MakePrivateFolder(folder);
    const QString base =
        folder + QStringLiteral("/informe-") + start.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; !file_; ++attempt) {
        const QString stem = base + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
        if (anyTaken(stem))
            continue;
        // Taken meanwhile: the next name.
        file_ = kovra::PrivateFile::Create(stem + RunFile::kRecord);
        stem_ = stem;
    }
    file_->TryLock();
    file_->Write(kovra::CsvByteOrderMark() + kovra::CsvLine(header));
    // The header is synced before the constructor returns; the rows use SyncSoon instead.
    file_->Sync();
}

RunRecord::~RunRecord() = default;

void RunRecord::Append(const QStringList& row) {
    // Written at once, so that a kill loses nothing; synced meanwhile, off the run's way.
    file_->Write(kovra::CsvLine(row));
    file_->SyncSoon();
}

// The name goes while the file is still open and only then is the file let go. No Append may
// follow, since file_ is null from here on.
void RunRecord::Remove() {
    ::unlink(QFile::encodeName(Path()).constData());
    file_.reset();
}

QStringList TakeInterruptedRuns(const QString& folder) {
    QStringList lines;
    const QDir dir(folder);
    const QStringList records =
        dir.entryList({QStringLiteral("informe-*") + RunFile::kRecord}, QDir::Files, QDir::Name);
    for (const QString& name : records) {
        const QString path = dir.filePath(name);
        std::unique_ptr<kovra::PrivateFile> record;
        try {
            record = kovra::PrivateFile::OpenToAppend(path);
        } catch (const kovra::ComError&) {
            continue;
        }
        // A run that goes on holds its record's lock.
        if (!record || !record->TryLock())
            continue;
        const QString stem = path.chopped(RunFile::kRecord.size());
        // Drops the 8 characters of "informe-" and the suffix, leaving "20270104-091600".
        const QString stamp = name.mid(8).chopped(RunFile::kRecord.size());
        QString now = stem + RunFile::kInterrupted;
        // Tries the plain name, then "-2" to "-99" while the target exists. After that, or on
        // another error, the record keeps its name and the line gives that path. The lock is held
        // throughout, as record lives until the end of the turn.
        for (int attempt = 2; !renameWithoutReplacing(path, now); ++attempt) {
            if (errno != EEXIST || attempt > 99) {
                now = path;
                break;
            }
            now = stem + QStringLiteral("-%1").arg(attempt) + RunFile::kInterrupted;
        }
        lines << QStringLiteral("La conversión %1 no terminó; lo que hizo está en %2")
                     .arg(startWords(stamp), now);
    }
    return lines;
}

} // namespace velmora
