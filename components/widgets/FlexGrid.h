#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QKeyEvent;
class QSortFilterProxyModel;
class QTableView;

namespace kovra {

class GridModel;
class GridProxy;
class GridRowSource;
enum class RowCue;

// A grid of text cells with one fixed header row (row 0) and one fixed column (column 0), drawn as
// headers; the user moves through the data cells with the keyboard. Four columns unless told
// otherwise.
//
// What the view shows goes through a sorting and filtering proxy: the rows, Row, TextMatrix and
// the row numbers are always the grid's own, in its own order, whatever order the user sorted
// the view by and whichever rows a filter hides.
class FlexGrid : public QWidget {
    Q_OBJECT
public:
    explicit FlexGrid(QWidget* parent = nullptr); // two rows: the header and one empty row
    ~FlexGrid() override;

    // Number of columns, the fixed one included: 4 to GridModel::kMaxColumns.
    std::int32_t Cols() const;
    void setCols(std::int32_t cols);

    // Number of rows, header included. Writing 1 keeps only the header; more adds empty rows.
    std::int32_t Rows() const;
    void setRows(std::int32_t rows);
    // The row of the current cell: a data row (1 or more) whenever data rows exist, else 0.
    std::int32_t Row() const;

    QString TextMatrix(std::int32_t row, std::int32_t col) const;
    void setTextMatrix(std::int32_t row, std::int32_t col, const QString& text);
    // Appends one row; tabs split the text over the cells of columns 0, 1, 2, 3. For plain text
    // only: a piece that holds a tab spills into the next cell.
    void AddItem(const QString& text);
    // Appends one row whose cells of columns 0, 1, 2, 3 are exactly these texts, whatever
    // characters they hold. The view shows control characters as symbols; TextMatrix returns the
    // texts as given.
    using Cells = std::array<QString, 4>;
    void AddRow(Cells cells);

    // The data rows from now on are the source's, which outlives the grid: Rows, TextMatrix,
    // RowToolTip and RowCueOf read them, and nothing writes them here (setRows, setTextMatrix,
    // AddRow, AddItem and SetRowNote raise BadArgument for them). Rows the source adds are shown
    // as added rows are, when the grid is next shown or told.
    void ShowRows(const GridRowSource* source);
    // The source changed from scratch, or added rows at its end, or changed what it says of
    // these rows, or of one column of them.
    void RowsReset();
    void RowsAdded();
    void RowsChanged(std::int32_t firstRow, std::int32_t lastRow);
    void CellsChanged(std::int32_t firstRow, std::int32_t lastRow, std::int32_t col);

    // A data row's tooltip and its cue (GridModel.h); the cells and TextMatrix stay as they are.
    void SetRowNote(std::int32_t row, const QString& toolTip, RowCue cue);
    QString RowToolTip(std::int32_t row) const;
    RowCue RowCueOf(std::int32_t row) const;

    void setColWidth(std::int32_t col, std::int32_t twips);
    std::int32_t ColWidth(std::int32_t col) const;
    // Code 7: right-aligned, vertically centred.
    void setColAlignment(std::int32_t col, std::int16_t code);
    std::int16_t ColAlignment(std::int32_t col) const;

    // The property set last at load (value 2): the whole current row is highlighted.
    void setDispId23(std::int32_t value);
    std::int32_t DispId23() const;

    void SetFocus();

    // A click on a column's header sorts the view by it, a second one reverses it, a third gives
    // back the grid's own order.
    void SetSortable(bool sortable);
    // Shift with the arrows, Home, End, the page keys or a click selects a range of rows.
    void SetRangeSelection(bool ranges);
    // Shows only the rows whose source matches the text (GridRowSource::Matches; stored rows:
    // any data cell contains it), compared as FoldedText gives it; empty shows every row.
    void SetFilter(const QString& text);
    bool Filtered() const;
    // The grid rows shown, in the order shown.
    std::vector<std::int32_t> ShownRows() const;
    // The selected grid rows in grid order; the current row alone when none is selected.
    std::vector<std::int32_t> SelectedRows() const;
    // Makes a grid row current and alone selected, in sight; none when the filter hides it.
    void SetRow(std::int32_t row);

    QTableView* view() const { return view_; }
    GridModel* model() const { return model_; }

signals:
    // Raised for every typed character; the grid then processes the code left in keyAscii (0
    // swallows it). Connect directly only.
    void KeyPress(std::int16_t& keyAscii);
    void DblClick();
    // The Menu key, Shift+F10 or a right click: the current row's note is asked for.
    void NoteRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the view of rows stored while it could not show them, and gives it a current cell.
    void showPendingRows();
    void applyColWidth(std::int32_t col);
    void applyColAlignment(std::int32_t col);
    void applyFont();
    void applyRowHeight();
    bool filterKeyPress(QKeyEvent* event);

    void checkColumn(std::int32_t col) const;
    void pressRowHeader(int viewRow, Qt::KeyboardModifiers modifiers);

    GridModel* model_;
    GridProxy* proxy_;
    QTableView* view_;
    std::array<std::int32_t, 8> colWidths_{};
    std::array<std::int16_t, 8> colAlignments_{};
    int headerAnchor_ = -1; // the view row a Shift+click on the row numbers extends from
    std::int32_t dispId23_ = 0;
    bool resending_ = false;
};

} // namespace kovra
