/*
 * Keeps a run's files: a record row for each ended table and the table definitions while it goes
 * on, then the report and the workbook at the end. The constructor opens the record and the
 * definitions file, the methods called during the run append to them, and Finish writes the rest
 * and returns the lines to show the user. A ComError from these files is kept as text instead of
 * being passed on, so trouble with the disk does not stop the conversion; Finish reports it. For
 * each table, DefinitionRead or DefinitionUnread must come before DefinitionDue, which has nothing
 * to wait for otherwise.
 */
#include "run/ReportFiles.h"

#include "base/Error.h"
#include "run/CsvReport.h"
#include "run/DefinitionsFile.h"
#include "run/Listing.h"
#include "run/RunPlan.h"
#include "run/RunRecord.h"
#include "run/RunReport.h"
#include "settings/StoreEntries.h"
#include "support/SupportClasses.h"

#include <QFileInfo>

namespace velmora {

namespace {

// The report's ending is swapped for the workbook's, whatever its case. A path with another ending
// keeps its whole name and gets the workbook's ending after it.
QString workbookBeside(const QString& report) {
    return (report.endsWith(RunFile::kReport, Qt::CaseInsensitive)
                ? report.chopped(RunFile::kReport.size())
                : report) +
           RunFile::kWorkbook;
}

} // namespace

ReportFiles::ReportFiles(const RunPlan& plan, const QString& folder, const QDateTime& start)
    : plan_(plan), start_(start) {
    try {
        // The record comes first because the definitions file takes its stem from it.
        record_ = std::make_unique<RunRecord>(folder, start, ReportHeader());
        stem_ = record_->Stem();
        definitions_ = std::make_unique<DefinitionsFile>(stem_ + RunFile::kDefinitions);
    } catch (const kovra::ComError& error) {
        startFailure_ = error.Description();
        // Finish needs a stem even when the start failed: it takes the report's folder from it,
        // and the workbook's name when there is no report path to go by.
        stem_ = folder + QStringLiteral("/informe-") +
                start.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    }
}

ReportFiles::~ReportFiles() = default;

void ReportFiles::keepDefinition(std::int32_t index, const QString& entry) {
    // After the first failure nothing more is appended, so the reason kept is the first one.
    if (!definitions_ || !definitionsFailure_.isEmpty())
        return;
    try {
        // The mark is stored only once Append has succeeded; an entry that failed has none, and
        // DefinitionDue passes over it.
        definitionMarks_[index] = definitions_->Append(entry);
    } catch (const kovra::ComError& error) {
        definitionsFailure_ = error.Description();
    }
}

void ReportFiles::DefinitionRead(std::int32_t index, const QString& database, const QString& table,
                                 const QString& createTable) {
    keepDefinition(index,
                   DefinitionEntry(database, table, QDateTime::currentDateTime(), createTable));
}

// A definition that could not be read still gets an entry, with the reason, and a mark to sync by
// like the others.
void ReportFiles::DefinitionUnread(std::int32_t index, const QString& database,
                                   const QString& table, const QString& why) {
    keepDefinition(index,
                   UnreadDefinitionEntry(database, table, QDateTime::currentDateTime(), why));
}

void ReportFiles::DefinitionDue(std::int32_t index) {
    const auto mark = definitionMarks_.find(index);
    if (mark == definitionMarks_.end())
        return;
    // The mark is copied before erase, which makes the iterator invalid. Erasing it first also
    // means that a second call for the same table does nothing, whether or not the sync succeeds.
    const std::uint64_t entry = mark->second;
    definitionMarks_.erase(mark);
    if (!definitionsFailure_.isEmpty())
        return;
    try {
        // definitions_ cannot be null here, since a mark exists only after an Append through it.
        // Only the entries up to this one need to be on the disk, not those added since.
        definitions_->Sync(entry);
    } catch (const kovra::ComError& error) {
        definitionsFailure_ = error.Description();
    }
}

void ReportFiles::RowEnded(std::int32_t index, const TableOutcome& table) {
    // Once an append fails the record stops there, rather than going on with a row missing in the
    // middle.
    if (!record_ || !recordFailure_.isEmpty())
        return;
    try {
        record_->Append(ReportFields(table, plan_.Target(), plan_, index));
    } catch (const kovra::ComError& error) {
        recordFailure_ = error.Description();
    }
}

ReportFiles::Written ReportFiles::Finish(const RunOutcome& outcome, RunFacts facts,
                                         const QString& reportPath) {
    // What the caller has set stands; only what is missing is filled in. The facts come by value,
    // so the caller's own are not touched.
    if (!facts.start.isValid())
        facts.start = start_;
    if (!facts.end.isValid())
        facts.end = QDateTime::currentDateTime();
    if (facts.counts.empty())
        facts.counts = FactCounts(outcome);
    if (facts.version.isEmpty())
        facts.version = QStringLiteral(VELMORA_VERSION);
    Written written;
    QStringList lines;
    const QStringList header = ReportHeader();
    // Built once, so that the report and the workbook hold the same rows.
    const std::vector<QStringList> rows = ReportRows(outcome, plan_);
    try {
        const QByteArray document = kovra::CsvDocument(header, rows);
        // A path asked for goes before the record's stem; with neither, the report goes to the
        // stem's folder under a name made from the start time.
        if (!reportPath.isEmpty()) {
            kovra::WriteNewFile(reportPath, document);
            written.report = reportPath;
        } else if (record_) {
            written.report = stem_ + RunFile::kReport;
            kovra::WriteNewFile(written.report, document);
        } else {
            written.report = kovra::WriteReport(QFileInfo(stem_).path(), facts.start, document);
        }
        lines << QStringLiteral("Informe: ") + QFileInfo(written.report).absoluteFilePath();
    } catch (const kovra::ComError& error) {
        // The path may have been set before the write failed. It must be emptied, because the
        // choice of the workbook's path and the removal of the record below both take an empty one
        // to mean that there is no report.
        written.report.clear();
        lines << QStringLiteral("No pudo escribirse el informe: ") + error.Description();
    }
    // The workbook is tried even when the report failed, at the place where the report would have
    // gone.
    const QString workbook = workbookBeside(!written.report.isEmpty() ? written.report
                                            : !reportPath.isEmpty()   ? reportPath
                                                                      : stem_ + RunFile::kReport);
    try {
        WriteWorkbook(workbook, facts, header, rows, ReportNumberColumns());
        // Set only after the write, so an empty path tells the caller that there is no workbook.
        written.workbook = workbook;
        lines << QStringLiteral("Libro: ") + QFileInfo(workbook).absoluteFilePath();
    } catch (const kovra::ComError& error) {
        lines << QStringLiteral("No pudo escribirse el libro: ") + error.Description();
    }
    if (record_) {
        // The record stays until the report that replaces it is on the disk.
        if (!written.report.isEmpty())
            record_->Remove();
        else
            lines << QStringLiteral("Lo hecho queda en ") + record_->Path();
    }
    if (definitions_ && definitions_->Made())
        lines << QStringLiteral("Definiciones: ") + definitions_->Path();
    if (!startFailure_.isEmpty())
        lines << QStringLiteral("Sin registro ni definiciones durante la conversión: ") +
                     startFailure_;
    if (!recordFailure_.isEmpty())
        lines << QStringLiteral("El registro de la conversión se interrumpió: ") + recordFailure_;
    if (!definitionsFailure_.isEmpty())
        lines << QStringLiteral("No pudieron guardarse las definiciones: ") + definitionsFailure_;
    written.lines = lines.join(QLatin1Char('\n'));
    return written;
}

// Leaves the start, end, counts and version alone, for Finish to fill in.
RunFacts ServerFacts(const kovra::BasesDD& bases, kovra::TargetEngine target, int sessions) {
    RunFacts facts;
    facts.server = kovra::StoreEntries::ConnectionHost(bases.cRuta);
    try {
        // A port that cannot be read leaves the field as RunFacts made it, and the remaining facts
        // are still filled in.
        facts.port = kovra::StoreEntries::ConnectionPort(bases.cPuerto);
    } catch (const kovra::ComError&) {
        // The run connected as the support object says; the sheet says what it can.
    }
    facts.account = bases.cUsuario;
    facts.direction =
        QStringLiteral("de %1 a %2").arg(SourceEngine(target), kovra::EngineName(target));
    facts.sessions = sessions;
    return facts;
}

std::vector<std::pair<QString, int>> FactCounts(const RunOutcome& outcome) {
    std::int32_t marked = 0;
    // Marked means any result but NotMarked: of ten tables with four NotMarked, six count,
    // including those refused or left unprocessed.
    for (const TableOutcome& table : outcome.tables)
        marked += table.result != TableResult::NotMarked ? 1 : 0;
    return {
        {QStringLiteral("Tablas listadas"), static_cast<int>(outcome.tables.size())},
        {QStringLiteral("Tablas marcadas"), marked},
        {QStringLiteral("Cambiadas"), outcome.Count(TableResult::Converted)},
        {QStringLiteral("Cambiadas con avisos"), outcome.Count(TableResult::ConvertedWithWarnings)},
        {QStringLiteral("Rechazadas"), outcome.Count(TableResult::Refused)},
        {QStringLiteral("Ya convertidas"), outcome.Count(TableResult::AlreadyConverted)},
        {QStringLiteral("Sin procesar"), outcome.Count(TableResult::Unprocessed)},
    };
}

} // namespace velmora
