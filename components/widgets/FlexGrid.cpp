#include "widgets/FlexGrid.h"

#include "base/Error.h"
#include "widgets/GridModel.h"
#include "widgets/TextFold.h"
#include "widgets/Twips.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kovra {

namespace {

constexpr std::int32_t kDefaultColWidth = 960; // twips
constexpr int kDefaultRowHeight = 240;         // twips
constexpr std::int16_t kGeneralAlignment = 9;

// Letters do not jump to a matching row: typing belongs to the KeyPress handlers. Home and End
// go to the first and the last row, as in a list, rather than along the row.
class GridView final : public QTableView {
public:
    using QTableView::QTableView;
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if (action == MoveHome || action == MoveEnd)
            modifiers |= Qt::ControlModifier;
        return QTableView::moveCursor(action, modifiers);
    }
};

// The current row framed, in every column, while the grid has the focus: with whole rows
// selected, the style's mark on the current cell alone is lost in the selection's colour, and a
// range leaves the current row among others.
class FocusMark final : public QStyledItemDelegate {
public:
    explicit FocusMark(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!view_->hasFocus() || index.row() != view_->currentIndex().row())
            return;
        const QRect r = option.rect;
        painter->save();
        painter->setPen(QPen(option.palette.color(QPalette::Active, QPalette::WindowText), 2));
        painter->drawLine(r.left(), r.top() + 1, r.right() + 1, r.top() + 1);
        painter->drawLine(r.left(), r.bottom(), r.right() + 1, r.bottom());
        if (index.column() == 0)
            painter->drawLine(r.left() + 1, r.top(), r.left() + 1, r.bottom());
        if (index.column() == index.model()->columnCount() - 1)
            painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
        painter->restore();
    }

private:
    QTableView* view_;
};

ComError outOfRange(std::int32_t row, std::int32_t col) {
    return ComError(ErrorNumber::BadArgument,
                    QStringLiteral("Subíndice fuera del intervalo: fila %1, columna %2 de la reja")
                        .arg(row)
                        .arg(col));
}

void checkColumnCount(std::int32_t col, std::int32_t columns) {
    if (col < 0 || col >= columns)
        throw ComError(
            ErrorNumber::BadArgument,
            QStringLiteral("Subíndice fuera del intervalo: columna %1 de la reja").arg(col));
}

// The platform's codes 0..8 combine left/centre/right with top/centre/bottom; 9 is "general".
Qt::Alignment alignmentFor(std::int16_t code) {
    static constexpr Qt::AlignmentFlag horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter,
                                                       Qt::AlignRight};
    static constexpr Qt::AlignmentFlag vertical[] = {Qt::AlignTop, Qt::AlignVCenter,
                                                     Qt::AlignBottom};
    if (code == kGeneralAlignment)
        return GridModel::kGeneral;
    return horizontal[code / 3] | vertical[code % 3];
}

Qt::Key keyFor(std::int16_t code) {
    switch (code) {
    case 8:
        return Qt::Key_Backspace;
    case 9:
        return Qt::Key_Tab;
    case 13:
        return Qt::Key_Return;
    case 27:
        return Qt::Key_Escape;
    default:
        break;
    }
    if (code >= 'a' && code <= 'z')
        return static_cast<Qt::Key>(code - 'a' + 'A');
    if (code >= 32 && code < 127)
        return static_cast<Qt::Key>(code); // the toolkit's codes for printable ASCII are ASCII
    return Qt::Key_unknown;
}

} // namespace

// The column titles, which Tab reaches from the rows when the grid sorts: Left and Right choose a
// title (framed while the titles have the focus), Space or Enter sorts by it as a click does.
class GridHeader final : public QHeaderView {
public:
    explicit GridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

    // A click's turn of the sort: ascending, descending, the grid's own order.
    void sortBy(int section) {
        if (sortIndicatorSection() != section)
            setSortIndicator(section, Qt::AscendingOrder);
        else if (sortIndicatorOrder() == Qt::AscendingOrder)
            setSortIndicator(section, Qt::DescendingOrder);
        else
            setSortIndicator(-1, Qt::AscendingOrder);
    }
    int focusedSection() const { return focused_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int last = count() - 1;
        switch (event->key()) {
        case Qt::Key_Left:
            focus(std::max(0, focused_ - 1));
            return;
        case Qt::Key_Right:
            focus(std::min(last, focused_ + 1));
            return;
        case Qt::Key_Home:
            focus(0);
            return;
        case Qt::Key_End:
            focus(last);
            return;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (sectionsClickable() && focused_ >= 0 && focused_ <= last)
                sortBy(focused_);
            return;
        default:
            QHeaderView::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QHeaderView::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QHeaderView::focusOutEvent(event);
        viewport()->update();
    }
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        if (!hasFocus() || logicalIndex != focused_)
            return;
        painter->save();
        painter->setPen(QPen(palette().color(QPalette::Active, QPalette::WindowText), 2));
        painter->drawRect(rect.adjusted(1, 1, -1, -1));
        painter->restore();
    }

private:
    void focus(int section) {
        focused_ = section;
        if (auto* view = qobject_cast<QTableView*>(parentWidget()); view && view->model())
            if (const QModelIndex index = view->model()->index(0, section); index.isValid())
                view->scrollTo(index);
            else
                setOffsetToSectionPosition(section);
        viewport()->update();
    }

    int focused_ = 0;
};

// Qt's proxy, told which rows a filter lets through by the grid's source.
class GridProxy final : public QSortFilterProxyModel {
public:
    GridProxy(GridModel* model, QObject* parent) : QSortFilterProxyModel(parent), model_(model) {
        setSourceModel(model);
        setSortRole(GridModel::kSortRole);
    }
    const QString& folded() const { return folded_; }
    void setFolded(const QString& folded) {
        folded_ = folded;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex&) const override {
        if (folded_.isEmpty())
            return true;
        if (const GridRowSource* source = model_->source())
            return source->Matches(sourceRow + 1, folded_);
        for (int col = 1; col < model_->columns(); ++col)
            if (FoldedText(model_->cell(sourceRow + 1, col)).contains(folded_))
                return true;
        return false;
    }

private:
    GridModel* model_;
    QString folded_;
};

FlexGrid::FlexGrid(QWidget* parent)
    : QWidget(parent), model_(new GridModel(this)), proxy_(new GridProxy(model_, this)),
      view_(new GridView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->setHorizontalHeader(new GridHeader(view_));
    view_->setModel(proxy_);
    view_->setItemDelegate(new FocusMark(view_));
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, view_->viewport(),
            [this] { view_->viewport()->update(); });
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setTabKeyNavigation(false); // Tab leaves the grid, as in the window's tab order
    view_->setWordWrap(false);
    // Long names keep both ends in sight; the row's tooltip names them whole.
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setCornerButtonEnabled(false);
    view_->setShowGrid(true);
    view_->setGridStyle(Qt::SolidLine);
    view_->setAlternatingRowColors(false);

    // Fixed sizes: the headers never measure their contents, which would walk every row.
    for (QHeaderView* header : {view_->horizontalHeader(), view_->verticalHeader()}) {
        header->setMinimumSectionSize(0);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setHighlightSections(false);
        // Presses on the row numbers are handled in eventFilter: the header would drop those
        // near a section's edge.
        header->setSectionsClickable(false);
        header->viewport()->installEventFilter(this);
    }
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->viewport()->installEventFilter(this);
    view_->installEventFilter(this);
    if (auto* corner = view_->findChild<QAbstractButton*>())
        corner->installEventFilter(this);

    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(view_);

    colWidths_.fill(kDefaultColWidth);
    colAlignments_.fill(kGeneralAlignment);
    for (std::int32_t col = 0; col < model_->columns(); ++col)
        applyColWidth(col);
    applyColAlignment(0);
    applyFont();
}

FlexGrid::~FlexGrid() = default;

void FlexGrid::checkColumn(std::int32_t col) const {
    checkColumnCount(col, model_->columns());
}

std::int32_t FlexGrid::Cols() const {
    return model_->columns();
}

void FlexGrid::setCols(std::int32_t cols) {
    if (cols < GridModel::kColumns || cols > GridModel::kMaxColumns)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("Número de columnas no válido para la reja: %1").arg(cols));
    const std::int32_t before = model_->columns();
    model_->setColumns(cols);
    for (std::int32_t col = before; col < cols; ++col) {
        colWidths_[col] = kDefaultColWidth;
        colAlignments_[col] = kGeneralAlignment;
        applyColWidth(col);
        applyColAlignment(col);
    }
}

std::int32_t FlexGrid::Rows() const {
    return model_->gridRows();
}

void FlexGrid::setRows(std::int32_t rows) {
    if (rows < 1)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("Número de filas no válido para la reja: %1").arg(rows));
    model_->resizeGrid(rows);
    if (isVisible())
        showPendingRows();
}

std::int32_t FlexGrid::Row() const {
    if (model_->gridRows() <= 1)
        return 0;
    const QModelIndex current = proxy_->mapToSource(view_->currentIndex());
    if (current.isValid())
        return current.row() + 1;
    if (proxy_->rowCount() > 0)
        return proxy_->mapToSource(proxy_->index(0, 0)).row() + 1;
    // A filter that shows nothing leaves no row current; rows not yet shown start at the first.
    return Filtered() ? 0 : 1;
}

QString FlexGrid::TextMatrix(std::int32_t row, std::int32_t col) const {
    if (row < 0 || row >= model_->gridRows() || col < 0 || col >= model_->columns())
        throw outOfRange(row, col);
    return model_->cell(row, col);
}

void FlexGrid::setTextMatrix(std::int32_t row, std::int32_t col, const QString& text) {
    if (row < 0 || row >= model_->gridRows() || col < 0 || col >= model_->columns())
        throw outOfRange(row, col);
    model_->setCell(row, col, text);
}

void FlexGrid::ShowRows(const GridRowSource* source) {
    model_->setSource(source);
    if (isVisible())
        showPendingRows();
}

void FlexGrid::RowsReset() {
    model_->sourceReset();
    if (isVisible())
        showPendingRows();
}

void FlexGrid::RowsAdded() {
    if (isVisible())
        showPendingRows();
}

void FlexGrid::RowsChanged(std::int32_t firstRow, std::int32_t lastRow) {
    model_->sourceRowsChanged(firstRow, lastRow);
}

void FlexGrid::CellsChanged(std::int32_t firstRow, std::int32_t lastRow, std::int32_t col) {
    checkColumn(col);
    model_->sourceRowsChanged(firstRow, lastRow, col);
}

void FlexGrid::SetRowNote(std::int32_t row, const QString& toolTip, RowCue cue) {
    if (row < 1 || row >= model_->gridRows())
        throw outOfRange(row, 0);
    model_->setRowNote(row, toolTip, cue);
}

QString FlexGrid::RowToolTip(std::int32_t row) const {
    return model_->rowToolTip(row);
}

RowCue FlexGrid::RowCueOf(std::int32_t row) const {
    return model_->rowCue(row);
}

void FlexGrid::AddItem(const QString& text) {
    model_->appendTabbed(text);
    if (isVisible())
        showPendingRows();
}

void FlexGrid::AddRow(Cells cells) {
    static_assert(std::tuple_size_v<Cells> == GridModel::kColumns);
    GridModel::GridRow row;
    std::move(cells.begin(), cells.end(), row.begin());
    model_->appendRow(std::move(row));
    if (isVisible())
        showPendingRows();
}

void FlexGrid::setColWidth(std::int32_t col, std::int32_t twips) {
    checkColumn(col);
    if (twips < 0)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("Ancho de columna no válido para la reja: %1").arg(twips));
    colWidths_[col] = twips;
    applyColWidth(col);
}

std::int32_t FlexGrid::ColWidth(std::int32_t col) const {
    checkColumn(col);
    return colWidths_[col];
}

void FlexGrid::setColAlignment(std::int32_t col, std::int16_t code) {
    checkColumn(col);
    if (code < 0 || code > kGeneralAlignment)
        throw ComError(ErrorNumber::BadArgument,
                       QStringLiteral("Alineación no válida para la reja: %1").arg(code));
    colAlignments_[col] = code;
    applyColAlignment(col);
}

std::int16_t FlexGrid::ColAlignment(std::int32_t col) const {
    checkColumn(col);
    return colAlignments_[col];
}

void FlexGrid::setDispId23(std::int32_t value) {
    dispId23_ = value;
    view_->setSelectionBehavior(value == 2 ? QAbstractItemView::SelectRows
                                           : QAbstractItemView::SelectItems);
    // Re-selects the current cell under the new behaviour.
    const QModelIndex current = view_->currentIndex();
    if (current.isValid())
        view_->setCurrentIndex(current);
}

std::int32_t FlexGrid::DispId23() const {
    return dispId23_;
}

void FlexGrid::SetFocus() {
    showPendingRows();
    view_->setFocus(Qt::OtherFocusReason);
}

void FlexGrid::SetSortable(bool sortable) {
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(sortable);
    header->setSortIndicatorShown(sortable);
    header->setSortIndicatorClearable(true);
    if (sortable)
        header->setSortIndicator(-1, Qt::AscendingOrder); // the grid's own order to begin with
    view_->setSortingEnabled(sortable);
    header->setFocusPolicy(sortable ? Qt::TabFocus : Qt::NoFocus);
    if (sortable)
        QWidget::setTabOrder(view_, header);
}

void FlexGrid::SetRangeSelection(bool ranges) {
    view_->setSelectionMode(ranges ? QAbstractItemView::ExtendedSelection
                                   : QAbstractItemView::SingleSelection);
}

void FlexGrid::SetFilter(const QString& text) {
    const QString folded = text.isEmpty() ? QString() : FoldedText(text);
    if (folded == proxy_->folded())
        return;
    const std::int32_t row = Row();
    proxy_->setFolded(folded);
    // The row that was current stays so when the filter still shows it.
    const QModelIndex kept =
        row >= 1 ? proxy_->mapFromSource(model_->index(row - 1, 0)) : QModelIndex();
    if (kept.isValid())
        view_->setCurrentIndex(kept);
    showPendingRows();
}

bool FlexGrid::Filtered() const {
    return !proxy_->folded().isEmpty();
}

std::vector<std::int32_t> FlexGrid::ShownRows() const {
    std::vector<std::int32_t> rows;
    const int shown = proxy_->rowCount();
    rows.reserve(static_cast<std::size_t>(shown));
    for (int viewRow = 0; viewRow < shown; ++viewRow)
        rows.push_back(proxy_->mapToSource(proxy_->index(viewRow, 0)).row() + 1);
    return rows;
}

std::vector<std::int32_t> FlexGrid::SelectedRows() const {
    std::vector<std::int32_t> rows;
    for (const QItemSelectionRange& range : view_->selectionModel()->selection())
        for (int viewRow = range.top(); viewRow <= range.bottom(); ++viewRow)
            rows.push_back(proxy_->mapToSource(proxy_->index(viewRow, 0)).row() + 1);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() && view_->currentIndex().isValid())
        rows.push_back(Row());
    return rows;
}

void FlexGrid::SetRow(std::int32_t row) {
    if (row < 1 || row >= model_->gridRows())
        throw outOfRange(row, 0);
    showPendingRows();
    const QModelIndex current = view_->currentIndex();
    const QModelIndex shown = proxy_->mapFromSource(
        model_->index(row - 1, current.isValid() ? proxy_->mapToSource(current).column() : 0));
    if (!shown.isValid())
        return;
    view_->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    view_->scrollTo(shown);
}

void FlexGrid::showPendingRows() {
    model_->announcePending();
    if (!view_->currentIndex().isValid() && proxy_->rowCount() > 0)
        view_->setCurrentIndex(proxy_->index(0, 0));
}

void FlexGrid::pressRowHeader(int viewRow, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = view_->currentIndex();
    const QModelIndex pressed = proxy_->index(viewRow, current.isValid() ? current.column() : 0);
    QItemSelectionModel& selection = *view_->selectionModel();
    const bool ranges = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
    if (ranges && modifiers.testFlag(Qt::ShiftModifier) && headerAnchor_ >= 0 &&
        headerAnchor_ < proxy_->rowCount()) {
        selection.setCurrentIndex(pressed, QItemSelectionModel::NoUpdate);
        selection.select(QItemSelection(proxy_->index(headerAnchor_, 0), pressed),
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    headerAnchor_ = viewRow;
    if (ranges && modifiers.testFlag(Qt::ControlModifier)) {
        selection.setCurrentIndex(pressed, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        return;
    }
    view_->setCurrentIndex(pressed);
}

void FlexGrid::applyColWidth(std::int32_t col) {
    const int pixels = TwipsToPixels(colWidths_[col], view_->logicalDpiX());
    if (col == 0)
        view_->verticalHeader()->setFixedWidth(pixels);
    else
        view_->horizontalHeader()->resizeSection(col - 1, pixels);
}

void FlexGrid::applyColAlignment(std::int32_t col) {
    const Qt::Alignment alignment = alignmentFor(colAlignments_[col]);
    model_->setAlignment(col, alignment);
    if (col == 0 && alignment != GridModel::kGeneral)
        view_->verticalHeader()->setDefaultAlignment(alignment);
}

void FlexGrid::applyFont() {
    // The horizontal header does not take its parent's font by itself.
    view_->horizontalHeader()->setFont(font());
    view_->verticalHeader()->setFont(font());
    applyRowHeight();
}

void FlexGrid::applyRowHeight() {
    const int height = std::max(TwipsToPixels(kDefaultRowHeight, view_->logicalDpiY()),
                                fontMetrics().height() + 3);
    view_->verticalHeader()->setDefaultSectionSize(height);
    view_->horizontalHeader()->setFixedHeight(height);
}

void FlexGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showPendingRows();
}

void FlexGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyFont();
}

bool FlexGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && watched != view_) {
        emit DblClick();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress &&
        watched == view_->verticalHeader()->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int row = view_->verticalHeader()->logicalIndexAt(mouse->position().toPoint().y());
        if (mouse->button() == Qt::LeftButton && row >= 0)
            pressRowHeader(row, mouse->modifiers());
        return true;
    }
    if (event->type() == QEvent::ContextMenu && watched == view_->viewport()) {
        emit NoteRequested();
        return true;
    }
    if (watched == view_ && event->type() == QEvent::KeyPress && !resending_)
        return filterKeyPress(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool FlexGrid::filterKeyPress(QKeyEvent* event) {
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        emit NoteRequested();
        return true;
    }
    const QString text = event->text();
    // Tab moves the focus before any handler sees it, as the window's tab order expects.
    if (text.isEmpty() || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        return false;
    const auto original = static_cast<std::int16_t>(text.at(0).unicode());
    std::int16_t keyAscii = original;
    emit KeyPress(keyAscii);
    if (keyAscii == 0)
        return true;
    if (keyAscii == original)
        return false;
    QKeyEvent changed(QEvent::KeyPress, keyFor(keyAscii), event->modifiers(),
                      QString(QChar(static_cast<char16_t>(keyAscii))));
    const QScopedValueRollback<bool> resending(resending_, true);
    QCoreApplication::sendEvent(view_, &changed);
    return true;
}

} // namespace kovra
