#pragma once

// Going back over a run: from its report, the tables it changed, each converted back to the
// engine it had, if it is still there in the engine the run left it in.

#include "run/ReportReader.h"
#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class RunPlan;
class TableSelection;

struct UndoTable {
    int line = 0; // the report's
    QString database;
    QString table;
    // What the run lost for good, which going back does not bring back: a key cut to a prefix.
    QStringList losses;
};

struct SkippedTable {
    QString database;
    QString table;
    QString why;
};

// The engine a table has now; none when it is gone.
using EngineLookup =
    std::function<std::optional<QString>(const QString& database, const QString& table)>;

class UndoPlan {
public:
    // The rows the report says were changed ("cambiada", "cambiada con avisos"), less those a
    // selection leaves out. Raises ReportFormatError at a changed row that a run of ours would not
    // have written: a direction other than the rows' before it, an engine a run does not go to,
    // a table named twice.
    UndoPlan(const std::vector<ReportRow>& rows, const TableSelection* selection = nullptr);

    bool Empty() const { return tables_.empty(); }
    const std::vector<UndoTable>& Tables() const { return tables_; }
    // The engine the tables go back to, and the one the run left them in.
    kovra::TargetEngine Target() const { return target_; }
    QString LeftIn() const;

    struct Filled {
        std::vector<SkippedTable> skipped;
        // Of the tables in the plan, those that do not get back all they had.
        std::vector<UndoTable> losing;
    };
    // Clears the plan, sets its direction and adds, marked and in the report's order, the tables
    // that are still in the engine the run left them in; the others are skipped, saying why.
    Filled Fill(RunPlan& plan, const EngineLookup& engineNow) const;

private:
    std::vector<UndoTable> tables_;
    kovra::TargetEngine target_ = kovra::TargetEngine::InnoDb;
};

// What a row's messages say was lost for good.
QStringList LossesOf(const ReportRow& row);

} // namespace velmora
