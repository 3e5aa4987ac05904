/*
 * Answers the grid's questions about a row from the run plan, which it reads afresh at each call.
 * Row 0 is the header, so the methods that take a row subtract one to get the plan's index. Once a
 * run has processed a table, its outcome replaces the forecast in the cell and the cue, and is
 * added to it in the description. Only the folded names are kept here, shared by sorting and
 * filtering and rebuilt when the plan's listing changes.
 */
#include "ui/PlanRows.h"

#include "run/RunPlan.h"
#include "text/VisibleText.h"
#include "ui/GridRows.h"
#include "ui/RowNotes.h"
#include "widgets/TextFold.h"

#include <QLocale>

namespace velmora {

using namespace GridRows;

namespace {

kovra::RowCue cueOf(kovra::Forecast forecast) {
    switch (forecast) {
    case kovra::Forecast::Refuses:
        return kovra::RowCue::Refusal;
    case kovra::Forecast::ConvertsWithWarnings:
    // A table not yet checked gets the same cue as one with warnings, not the blank of a good
    // forecast.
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
    // There may be no outcome, or one with fewer tables than the plan; both count as not
    // processed.
    if (!outcome || static_cast<std::size_t>(index) >= outcome->tables.size())
        return nullptr;
    const TableOutcome& table = outcome->tables[static_cast<std::size_t>(index)];
    // The pointer leads into the outcome the plan returned, so it is for use at once, not for
    // keeping.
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
    case kRowsColumn: {
        // -1 stands for an unknown figure, from an undecided row or from the catalogue, and leaves
        // the cell blank. A true zero is shown as 0.
        const std::int64_t rows = plan_.Decided(index) ? plan_.FactsOf(index).rows : -1;
        return rows < 0 ? QString() : QLocale(QLocale::Spanish, QLocale::Spain).toString(rows);
    }
    case kSizeColumn: {
        const std::int64_t bytes = plan_.Decided(index) ? plan_.BytesOf(index) : -1;
        return bytes < 0 ? QString() : SizeText(bytes);
    }
    case kForecastColumn:
        // A row with neither an outcome nor a decision stays blank.
        if (const TableOutcome* outcome = processed(plan_, index))
            return OutcomeWords(*outcome);
        return plan_.Decided(index) ? ForecastWords(plan_.VerdictOf(index)) : QString();
    default:
        return QString();
    }
}

QVariant PlanRows::SortKey(std::int32_t row, std::int32_t col) const {
    const std::int32_t index = row - 1;
    switch (col) {
    case kDatabaseColumn:
        return folded()[static_cast<std::size_t>(index)].database;
    case kTableColumn:
        return folded()[static_cast<std::size_t>(index)].table;
    case kRowsColumn:
        // A number, not the cell's text: as text, "10" would sort before "9". Unknown figures sort
        // as -1, below a true zero.
        return static_cast<qlonglong>(plan_.Decided(index) ? plan_.FactsOf(index).rows : -1);
    case kSizeColumn:
        return static_cast<qlonglong>(plan_.Decided(index) ? plan_.BytesOf(index) : -1);
    default:
        return Cell(row, col);
    }
}

QString PlanRows::Description(std::int32_t row) const {
    const std::int32_t index = row - 1;
    QString said;
    if (plan_.Decided(index)) {
        const kovra::Verdict verdict = plan_.VerdictOf(index);
        // A refusal with code 1217 and one reason reads "Previsto: rechazará (1217). " and then
        // the reason.
        said = QStringLiteral("Previsto: ") + ForecastWords(verdict);
        for (const QString& reason : verdict.reasons)
            said += QStringLiteral(". ") + kovra::VisibleText(reason);
    } else {
        said = QStringLiteral("Previsto: sin comprobar todavía");
    }
    // Added after the forecast, so the two can be compared.
    if (const TableOutcome* outcome = processed(plan_, index))
        said += QStringLiteral(". Resultado: ") + OutcomeWords(*outcome);
    return said;
}

bool PlanRows::Matches(std::int32_t row, const QString& folded) const {
    // The text must arrive already folded, since it is compared as it stands. An empty text
    // matches every row.
    const Folded& names = this->folded()[static_cast<std::size_t>(row - 1)];
    return names.database.contains(folded) || names.table.contains(folded);
}

const std::vector<PlanRows::Folded>& PlanRows::folded() const {
    const auto size = static_cast<std::size_t>(plan_.Size());
    // The size is compared too, so that a plan index is valid in the vector even if the listing
    // number alone shows no change, as it might at the first call, when the stored number is still
    // 0.
    if (foldedListing_ != plan_.Listing() || folded_.size() != size) {
        folded_.clear();
        folded_.reserve(size);
        for (std::int32_t index = 0; index < plan_.Size(); ++index) {
            const QString& database = plan_.Database(index);
            // Neighbours share their database: it is folded once for them all.
            const bool same = index > 0 && database == plan_.Database(index - 1);
            // The new entry is complete before push_back changes the vector, so back() is still
            // the previous row's. This needs index > 0, which "same" already includes.
            folded_.push_back({same ? folded_.back().database : kovra::FoldedText(database),
                               kovra::FoldedText(plan_.Table(index))});
        }
        foldedListing_ = plan_.Listing();
    }
    // The reference is good until the next rebuild, which replaces the entries.
    return folded_;
}

QString PlanRows::ToolTip(std::int32_t row) const {
    const std::int32_t index = row - 1;
    const TableOutcome* outcome = processed(plan_, index);
    if (!outcome)
        return plan_.Decided(index) ? VerdictToolTip(plan_.Database(index), plan_.Table(index),
                                                     plan_.FactsOf(index), plan_.VerdictOf(index))
                                    : QString();
    // Facts and verdict are read only while the plan still knows them; otherwise the names alone
    // stand above the outcome's lines.
    const QString names = plan_.VerdictsKnown()
                              ? VerdictToolTip(plan_.Database(index), plan_.Table(index),
                                               plan_.FactsOf(index), plan_.VerdictOf(index))
                              : NamesToolTip(plan_.Database(index), plan_.Table(index));
    return names + QLatin1Char('\n') + OutcomeLines(*outcome, plan_.Target());
}

kovra::RowCue PlanRows::Cue(std::int32_t row) const {
    const std::int32_t index = row - 1;
    // The outcome outranks the forecast: a table expected to refuse but converted gets Done.
    // Results not named here, such as ConvertedWithWarnings, get Caution.
    if (const TableOutcome* outcome = processed(plan_, index))
        return outcome->result == TableResult::Refused ? kovra::RowCue::Refusal
               : outcome->result == TableResult::Converted ||
                       outcome->result == TableResult::AlreadyConverted
                   ? kovra::RowCue::Done
                   : kovra::RowCue::Caution;
    return plan_.Decided(index) ? cueOf(plan_.ForecastOf(index)) : kovra::RowCue::None;
}

} // namespace velmora
