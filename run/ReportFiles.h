#pragma once

// The files of one run: the record kept while it goes and the definitions read before each
// engine change, then the report (CSV) and the workbook beside it once it ends.

#include "run/RunJournal.h"
#include "run/VerdictRules.h"
#include "run/XlsxReport.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class DefinitionsFile;
class RunPlan;
class RunRecord;

class ReportFiles final : public RunJournal {
public:
    // Reserves the run's names in folder and writes the record's header. A record that cannot be
    // made leaves the run without one, and Finish says why.
    ReportFiles(const RunPlan& plan, const QString& folder, const QDateTime& start);
    ~ReportFiles() override;
    ReportFiles(const ReportFiles&) = delete;
    ReportFiles& operator=(const ReportFiles&) = delete;

    void DefinitionRead(std::int32_t index, const QString& database, const QString& table,
                        const QString& createTable) override;
    void DefinitionUnread(std::int32_t index, const QString& database, const QString& table,
                          const QString& why) override;
    void DefinitionDue(std::int32_t index) override;
    void RowEnded(std::int32_t index, const TableOutcome& table) override;

    struct Written {
        QString report;   // empty when it could not be written
        QString workbook; // likewise
        // The closing message's lines: where each file is, or why it is not.
        QString lines;
    };
    // The report (at reportPath when given, a new file there, else beside the record) and the
    // workbook beside it; the record goes once the report is written. The facts' start, end,
    // counts and version are the run's where they are not given.
    Written Finish(const RunOutcome& outcome, RunFacts facts,
                   const QString& reportPath = QString());

    const QDateTime& Start() const { return start_; }

private:
    void keepDefinition(std::int32_t index, const QString& entry);

    const RunPlan& plan_;
    QDateTime start_;
    QString stem_;
    std::unique_ptr<RunRecord> record_;
    std::unique_ptr<DefinitionsFile> definitions_;
    // Each entry's mark in the definitions file, until its statement goes out.
    std::unordered_map<std::int32_t, std::uint64_t> definitionMarks_;
    // Why the record could not be made; the first failure of each, for the closing message.
    QString startFailure_;
    QString recordFailure_;
    QString definitionsFailure_;
};

// The server, port and account of bases, the direction and the sessions.
RunFacts ServerFacts(const kovra::BasesDD& bases, kovra::TargetEngine target, int sessions);

// The counts of the first sheet: listed, marked and each outcome.
std::vector<std::pair<QString, int>> FactCounts(const RunOutcome& outcome);

} // namespace velmora
