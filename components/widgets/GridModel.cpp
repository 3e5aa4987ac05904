#include "widgets/GridModel.h"

#include "base/Error.h"
#include "text/VisibleText.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace kovra {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent), rows_(2), announced_(1) {
    alignments_.fill(kGeneral);
}

void GridModel::setCell(int row, int col, const QString& text) {
    if (source_ && row > 0)
        throw ComError(
            ErrorNumber::BadArgument,
            QStringLiteral("Las filas de la reja no pueden escribirse: las da su origen"));
    QString& stored = rows_[row][col];
    if (stored == text) {
        // Keeps the caller's copy so that repeated texts share one buffer.
        stored = text;
        return;
    }
    stored = text;
    const bool known = row >= 1 && row - 1 < announced_;
    if (row == 0) {
        if (col >= 1)
            emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
    } else if (known && col == 0) {
        emit headerDataChanged(Qt::Vertical, row - 1, row - 1);
    } else if (known) {
        noteChanged(row - 1, col - 1);
    }
}

void GridModel::noteChanged(int modelRow, int modelCol) {
    Changed& c = changed_;
    if (!c.empty()) {
        const bool inside =
            modelRow >= c.top && modelRow <= c.bottom && modelCol >= c.left && modelCol <= c.right;
        const bool extendsColumn = c.left == c.right && modelCol == c.left &&
                                   modelRow >= c.top - 1 && modelRow <= c.bottom + 1;
        const bool extendsRow = c.top == c.bottom && modelRow == c.top && modelCol >= c.left - 1 &&
                                modelCol <= c.right + 1;
        if (inside || extendsColumn || extendsRow) {
            c.top = std::min(c.top, modelRow);
            c.bottom = std::max(c.bottom, modelRow);
            c.left = std::min(c.left, modelCol);
            c.right = std::max(c.right, modelCol);
            return;
        }
        flushChanges();
    }
    changed_ = Changed{modelRow, modelRow, modelCol, modelCol};
    if (!flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(this, &GridModel::flushChanges, Qt::QueuedConnection);
    }
}

void GridModel::flushChanges() {
    flushQueued_ = false;
    if (changed_.empty())
        return;
    const Changed c = changed_;
    changed_ = Changed{};
    emit dataChanged(index(c.top, c.left), index(c.bottom, c.right), {Qt::DisplayRole});
}

void GridModel::appendTabbed(QStringView text) {
    GridRow row;
    qsizetype start = 0;
    for (int col = 0; col < columns_ && start <= text.size(); ++col) {
        qsizetype end = text.indexOf(u'\t', start);
        if (end < 0)
            end = text.size();
        row[col] = text.mid(start, end - start).toString();
        start = end + 1;
    }
    appendRow(std::move(row));
}

void GridModel::appendRow(GridRow cells) {
    if (source_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("No pueden añadirse filas a la reja: las da su origen"));
    // Neighbouring rows repeat the database and the mark; sharing their buffers keeps a long
    // listing small.
    if (rows_.size() > 1) {
        const GridRow& previous = rows_.back();
        for (int col = 0; col < columns_; ++col)
            if (cells[col] == previous[col])
                cells[col] = previous[col];
    }
    rows_.push_back(std::move(cells));
}

void GridModel::resizeGrid(int rows) {
    if (source_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("El número de filas de la reja lo da su origen"));
    if (notes_.size() > static_cast<std::size_t>(rows))
        notes_.resize(static_cast<std::size_t>(rows));
    const int dataRows = rows - 1;
    if (dataRows < announced_) {
        flushChanges();
        beginRemoveRows(QModelIndex(), dataRows, announced_ - 1);
        rows_.resize(rows);
        announced_ = dataRows;
        endRemoveRows();
    } else {
        rows_.resize(rows);
    }
}

void GridModel::setRowNote(int row, const QString& toolTip, RowCue cue) {
    if (source_)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("Las notas de la reja las da su origen"));
    if (static_cast<std::size_t>(row) >= notes_.size())
        notes_.resize(static_cast<std::size_t>(row) + 1);
    notes_[static_cast<std::size_t>(row)] = {toolTip, cue};
    if (row >= 1 && row <= announced_)
        emit dataChanged(index(row - 1, 0), index(row - 1, columns_ - 2),
                         {Qt::ToolTipRole, Qt::ForegroundRole, Qt::FontRole});
}

void GridModel::setSource(const GridRowSource* source) {
    beginResetModel();
    changed_ = Changed{};
    source_ = source;
    rows_.resize(1);
    notes_.clear();
    announced_ = gridRows() - 1;
    endResetModel();
}

void GridModel::sourceReset() {
    beginResetModel();
    announced_ = gridRows() - 1;
    endResetModel();
}

void GridModel::sourceRowsChanged(int firstRow, int lastRow, int col) {
    const int first = std::max(firstRow, 1);
    const int last = std::min(lastRow, announced_);
    if (first > last)
        return;
    // The row numbers stay: a header change would have the views measure their headers again. A
    // single cell is repainted alone, a range as a whole.
    if (col >= 1) {
        emit dataChanged(index(first - 1, col - 1), index(last - 1, col - 1),
                         {Qt::DisplayRole, Qt::TextAlignmentRole});
        return;
    }
    emit dataChanged(index(first - 1, 0), index(last - 1, columns_ - 2),
                     {Qt::DisplayRole, Qt::TextAlignmentRole, Qt::ToolTipRole, Qt::ForegroundRole,
                      Qt::FontRole});
}

QString GridModel::rowToolTip(int row) const {
    if (source_)
        return row > 0 && row < gridRows() ? source_->ToolTip(row) : QString();
    return static_cast<std::size_t>(row) < notes_.size() ? notes_[row].toolTip : QString();
}

RowCue GridModel::rowCue(int row) const {
    if (source_)
        return row > 0 && row < gridRows() ? source_->Cue(row) : RowCue::None;
    return static_cast<std::size_t>(row) < notes_.size() ? notes_[row].cue : RowCue::None;
}

void GridModel::announcePending() {
    const int dataRows = gridRows() - 1;
    if (dataRows <= announced_)
        return;
    beginInsertRows(QModelIndex(), announced_, dataRows - 1);
    announced_ = dataRows;
    endInsertRows();
}

void GridModel::setColumns(int columns) {
    if (columns == columns_)
        return;
    flushChanges();
    if (columns > columns_) {
        beginInsertColumns(QModelIndex(), columns_ - 1, columns - 2);
        columns_ = columns;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), columns - 1, columns_ - 2);
        for (GridRow& row : rows_)
            for (int col = columns; col < kMaxColumns; ++col)
                row[col].clear();
        columns_ = columns;
        endRemoveColumns();
    }
}

void GridModel::setAlignment(int col, Qt::Alignment alignment) {
    if (alignments_[col] == alignment)
        return;
    alignments_[col] = alignment;
    if (col == 0) {
        if (announced_ > 0)
            emit headerDataChanged(Qt::Vertical, 0, announced_ - 1);
    } else if (announced_ > 0) {
        flushChanges();
        emit dataChanged(index(0, col - 1), index(announced_ - 1, col - 1),
                         {Qt::TextAlignmentRole});
    }
}

Qt::Alignment GridModel::cellAlignment(int col, const QString& text) const {
    const Qt::Alignment alignment = alignments_[col];
    if (alignment != kGeneral)
        return alignment;
    bool number = false;
    text.toDouble(&number);
    return (number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : announced_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_ - 1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const QString text = cell(index.row() + 1, index.column() + 1);
    switch (role) {
    case Qt::DisplayRole:
        return VisibleText(text);
    case Qt::TextAlignmentRole:
        return static_cast<int>(cellAlignment(index.column() + 1, text));
    case kSortRole:
        return source_ ? source_->SortKey(index.row() + 1, index.column() + 1) : QVariant(text);
    case Qt::AccessibleDescriptionRole:
        return source_ ? QVariant(source_->Description(index.row() + 1)) : QVariant();
    case Qt::ToolTipRole: {
        const QString tip = rowToolTip(index.row() + 1);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
        switch (rowCue(index.row() + 1)) {
        case RowCue::Refusal:
            return QBrush(QColor(0xb0, 0x00, 0x00));
        case RowCue::Caution:
            return QBrush(QColor(0x8a, 0x4b, 0x00));
        case RowCue::Done:
            return QBrush(QColor(0x1e, 0x6b, 0x1e));
        case RowCue::None:
            return {};
        }
        return {};
    case Qt::FontRole: {
        // Only the style is set, so the grid's own face and size stay.
        const RowCue cue = rowCue(index.row() + 1);
        if (cue == RowCue::None || cue == RowCue::Done)
            return {};
        QFont font;
        if (cue == RowCue::Refusal)
            font.setBold(true);
        else
            font.setItalic(true);
        return font;
    }
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const bool horizontal = orientation == Qt::Horizontal;
    if (section < 0 || section >= (horizontal ? columns_ - 1 : announced_))
        return {};
    const QString text = horizontal ? rows_[0][section + 1] : cell(section + 1, 0);
    switch (role) {
    case Qt::DisplayRole:
        return VisibleText(text);
    case Qt::TextAlignmentRole:
        // The header row follows no column's alignment; the fixed column follows column 0's.
        return static_cast<int>(horizontal ? Qt::AlignLeft | Qt::AlignVCenter
                                           : cellAlignment(0, text));
    default:
        return {};
    }
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace kovra
