#pragma once

#include "widgets/GridRowSource.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace velmora {

class RunPlan;

// The window's grid as a view of the plan: the running number, the database, the table, the
// mark ("Sí" or "No"), the catalogue's rows and size and the verdict (then the outcome) in words
// of each entry, and its note (the names in full, the catalogue's size, the verdict and, after a
// run, the outcome) with its cue.
class PlanRows final : public kovra::GridRowSource {
public:
    explicit PlanRows(const RunPlan& plan) : plan_(plan) {}

    std::int32_t DataRows() const override;
    QString Cell(std::int32_t row, std::int32_t col) const override;
    QString ToolTip(std::int32_t row) const override;
    kovra::RowCue Cue(std::int32_t row) const override;
    QVariant SortKey(std::int32_t row, std::int32_t col) const override;
    // The verdict in words with its reasons, then the outcome.
    QString Description(std::int32_t row) const override;
    // The database or the table contains the text.
    bool Matches(std::int32_t row, const QString& folded) const override;
    // Folds the listing's names now rather than at the filter's first change, which would take
    // longer than a frame on a large listing.
    void FoldNames() const { folded(); }

private:
    // The folded names, worked out once a listing (FoldNames or its first filter), so that each
    // change of the filter is a plain search.
    struct Folded {
        QString database;
        QString table;
    };
    const std::vector<Folded>& folded() const;

    const RunPlan& plan_;
    mutable std::vector<Folded> folded_;
    mutable std::uint64_t foldedListing_ = 0;
};

} // namespace velmora
