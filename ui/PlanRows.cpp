#include "ui/PlanRows.h"

#include "run/RunPlan.h"
#include "ui/GridRows.h"
#include "ui/RowNotes.h"

namespace velmora {

using namespace GridRows;

namespace {

kovra::RowCue cueOf(kovra::Forecast forecast) {
    switch (forecast) {
    case kovra::Forecast::Refuses:
        return kovra::RowCue::Refusal;
    case kovra::Forecast::ConvertsWithWarnings:
    case kovra::Forecast::Unchecked:
        return kovra::RowCue::Caution;
    case kovra::Forecast::Converts:
        return kovra::RowCue::None;
    }
    return kovra::RowCue::None;
}

// The entry's outcome, when the last run processed it.
const TableOutcome* processed(const RunPlan& plan, std::int32_t index) {
    const RunOutcome* outcome = plan.Outcome();
    if (!outcome || static_cast<std::size_t>(index) >= outcome->tables.size())
        return nullptr;
    const TableOutcome& table = outcome->tables[static_cast<std::size_t>(index)];
    return table.result == TableResult::NotMarked ? nullptr : &table;
}

} // namespace

std::int32_t PlanRows::DataRows() const {
    return plan_.Size();
}

QString PlanRows::Cell(std::int32_t row, std::int32_t col) const {
    const std::int32_t index = row - 1;
    switch (col) {
    case kNumberColumn:
        return QString::number(row);
    case kDatabaseColumn:
        return plan_.Database(index);
    case kTableColumn:
        return plan_.Table(index);
    case kMarkColumn:
        return plan_.Marked(index) ? kMarked : kUnmarked;
    default:
        return QString();
    }
}

QString PlanRows::ToolTip(std::int32_t row) const {
    const std::int32_t index = row - 1;
    const TableOutcome* outcome = processed(plan_, index);
    if (!outcome)
        return plan_.Decided(index) ? VerdictToolTip(plan_.Database(index), plan_.Table(index),
                                                     plan_.FactsOf(index), plan_.VerdictOf(index))
                                    : QString();
    const QString names = plan_.VerdictsKnown()
                              ? VerdictToolTip(plan_.Database(index), plan_.Table(index),
                                               plan_.FactsOf(index), plan_.VerdictOf(index))
                              : NamesToolTip(plan_.Database(index), plan_.Table(index));
    return names + QLatin1Char('\n') + OutcomeLines(*outcome, plan_.Target());
}

kovra::RowCue PlanRows::Cue(std::int32_t row) const {
    const std::int32_t index = row - 1;
    if (const TableOutcome* outcome = processed(plan_, index))
        return outcome->result == TableResult::Refused ? kovra::RowCue::Refusal
               : outcome->result == TableResult::Converted ||
                       outcome->result == TableResult::AlreadyConverted
                   ? kovra::RowCue::Done
                   : kovra::RowCue::Caution;
    return plan_.Decided(index) ? cueOf(plan_.ForecastOf(index)) : kovra::RowCue::None;
}

} // namespace velmora
