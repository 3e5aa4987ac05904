#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

namespace kovra {

// How a data row stands out, whatever its cells say: a row the server will refuse or did refuse,
// a row that will lose something or converted with warnings, a row converted as asked. A refusal
// or a caution is a text colour with a font style of its own, so that a selected row, drawn in the
// selection's colours, still shows it; a converted row is only coloured.
enum class RowCue { None, Caution, Refusal, Done };

// Data rows that a grid shows without holding them (FlexGrid::ShowRows): the grid asks for a
// row's cells, tooltip and cue when it paints them, so that what it shows is never a copy that
// could go stale, and a long listing costs the grid nothing per row. Rows are grid rows, from 1;
// columns from 0 to the grid's last.
class GridRowSource {
public:
    virtual ~GridRowSource() = default;
    virtual std::int32_t DataRows() const = 0;
    virtual QString Cell(std::int32_t row, std::int32_t col) const = 0;
    virtual QString ToolTip(std::int32_t row) const = 0;
    virtual RowCue Cue(std::int32_t row) const = 0;
    // What a sort by this column compares (a number where the column shows one); the cell by
    // default.
    virtual QVariant SortKey(std::int32_t row, std::int32_t col) const { return Cell(row, col); }
    // What a screen reader says of the row beside its cells.
    virtual QString Description(std::int32_t row) const {
        static_cast<void>(row);
        return {};
    }
    // Whether the row answers a filter, given as FoldedText gives it (never empty).
    virtual bool Matches(std::int32_t row, const QString& folded) const {
        static_cast<void>(row);
        static_cast<void>(folded);
        return true;
    }
};

} // namespace kovra
