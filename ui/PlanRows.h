#pragma once

#include "widgets/GridRowSource.h"

namespace velmora {

class RunPlan;

// The window's grid as a view of the plan: the running number, the database, the table and the
// mark ("Sí" or "No") of each entry, and its note (the names in full, the catalogue's size, the
// verdict and, after a run, the outcome) with its cue.
class PlanRows final : public kovra::GridRowSource {
public:
    explicit PlanRows(const RunPlan& plan) : plan_(plan) {}

    std::int32_t DataRows() const override;
    QString Cell(std::int32_t row, std::int32_t col) const override;
    QString ToolTip(std::int32_t row) const override;
    kovra::RowCue Cue(std::int32_t row) const override;

private:
    const RunPlan& plan_;
};

} // namespace velmora
