#pragma once

#include "widgets/GridRowSource.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringView>

#include <array>
#include <vector>

namespace kovra {

// The cells of a FlexGrid. Grid row 0 and grid column 0 are the headers; the model's rows and
// columns are the data cells (grid row r, column c is model row r - 1, column c - 1).
//
// The views see control, format and line-separator characters spelt out (a tab as <U+0009>), so
// that a cell never breaks over lines and two names that differ only in such characters never
// look alike; cell() keeps the exact text.
//
// Rows appended to the storage stay unknown to the views until announcePending(), so that a
// hidden grid can take any number of rows without the views doing per-row work; rowCount() is
// always what the views were told.
//
// With a source (setSource), the data rows are the source's: nothing of them is stored here, and
// they cannot be written; the header row still is.
class GridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // Four columns unless told otherwise (setColumns), at most kMaxColumns.
    static constexpr int kColumns = 4;
    static constexpr int kMaxColumns = 8;
    using GridRow = std::array<QString, kMaxColumns>;
    // What a proxy sorts by: the source's values (sizes as numbers), or the cell's text.
    static constexpr int kSortRole = Qt::UserRole;

    // Alignment code 9: text to the left, numbers to the right, both vertically centred.
    static constexpr Qt::Alignment kGeneral = Qt::AlignAbsolute;

    explicit GridModel(QObject* parent = nullptr); // the header row and one empty row

    // Grid coordinates, header included, announced or not. The caller checks the range.
    int gridRows() const {
        return source_ ? 1 + source_->DataRows() : static_cast<int>(rows_.size());
    }
    QString cell(int row, int col) const {
        return source_ && row > 0 ? source_->Cell(row, col) : rows_[row][col];
    }
    void setCell(int row, int col, const QString& text);
    // Stores one row; its cells are the tab-separated pieces of text (missing ones empty, pieces
    // past the last column dropped).
    void appendTabbed(QStringView text);
    // Stores one row with exactly these cells, whatever characters they hold.
    void appendRow(GridRow cells);
    // rows >= 1. Rows the views know of are removed at once; new rows wait for announcePending().
    void resizeGrid(int rows);
    void announcePending();
    // Sends the data changes that setCell gathered; runs by itself from the event loop.
    void flushChanges();

    // The data rows from now on are the source's (which outlives the model), as many as it has;
    // its rows that come later wait for announcePending() as stored ones do.
    void setSource(const GridRowSource* source);
    bool hasSource() const { return source_ != nullptr; }
    // The source's rows changed from scratch (a new listing): the views start again from its
    // current rows.
    void sourceReset();
    // What the source says of these grid rows changed, in every column or in col alone.
    void sourceRowsChanged(int firstRow, int lastRow, int col = -1);

    // A data row's tooltip and cue, beside its cells; a row of a later resize starts without.
    void setRowNote(int row, const QString& toolTip, RowCue cue);
    QString rowToolTip(int row) const;
    RowCue rowCue(int row) const;

    int columns() const { return columns_; }
    void setColumns(int columns);
    const GridRowSource* source() const { return source_; }

    void setAlignment(int col, Qt::Alignment alignment);
    Qt::Alignment alignment(int col) const { return alignments_[col]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    Qt::Alignment cellAlignment(int col, const QString& text) const;
    void noteChanged(int modelRow, int modelCol);

    struct RowNote {
        QString toolTip;
        RowCue cue = RowCue::None;
    };

    std::vector<GridRow> rows_;  // with a source, the header row alone
    std::vector<RowNote> notes_; // by grid row; rows past its end have none
    const GridRowSource* source_ = nullptr;
    std::array<Qt::Alignment, kMaxColumns> alignments_;
    int columns_ = kColumns;
    int announced_ = 0; // data rows the views know of

    // One rectangle of changed model cells, extended while the changes stay next to it.
    struct Changed {
        int top = 0, bottom = -1, left = 0, right = -1;
        bool empty() const { return bottom < top; }
    } changed_;
    bool flushQueued_ = false;
};

} // namespace kovra
