#include "widgets/FlexGrid.h"

#include "base/Error.h"
#include "widgets/GridModel.h"
#include "widgets/Twips.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>

namespace kovra {

namespace {

constexpr std::int32_t kDefaultColWidth = 960; // twips
constexpr int kDefaultRowHeight = 240;         // twips
constexpr std::int16_t kGeneralAlignment = 9;

// Letters do not jump to a matching row: typing belongs to the KeyPress handlers.
class GridView final : public QTableView {
public:
    using QTableView::QTableView;
    void keyboardSearch(const QString&) override {}
};

ComError outOfRange(std::int32_t row, std::int32_t col) {
    return ComError(ErrorNumber::BadArgument,
                    QStringLiteral("Subíndice fuera del intervalo: fila %1, columna %2 de la reja")
                        .arg(row)
                        .arg(col));
}

void checkColumn(std::int32_t col) {
    if (col < 0 || col >= GridModel::kColumns)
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

FlexGrid::FlexGrid(QWidget* parent)
    : QWidget(parent), model_(new GridModel(this)), view_(new GridView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->setModel(model_);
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
    for (std::int32_t col = 0; col < GridModel::kColumns; ++col)
        applyColWidth(col);
    applyColAlignment(0);
    applyFont();
}

FlexGrid::~FlexGrid() = default;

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
    const QModelIndex current = view_->currentIndex();
    return current.isValid() ? current.row() + 1 : 1;
}

QString FlexGrid::TextMatrix(std::int32_t row, std::int32_t col) const {
    if (row < 0 || row >= model_->gridRows() || col < 0 || col >= GridModel::kColumns)
        throw outOfRange(row, col);
    return model_->cell(row, col);
}

void FlexGrid::setTextMatrix(std::int32_t row, std::int32_t col, const QString& text) {
    if (row < 0 || row >= model_->gridRows() || col < 0 || col >= GridModel::kColumns)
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
    model_->appendRow(std::move(cells));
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

void FlexGrid::showPendingRows() {
    model_->announcePending();
    if (!view_->currentIndex().isValid() && model_->rowCount() > 0)
        view_->setCurrentIndex(model_->index(0, 0));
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
        if (mouse->button() == Qt::LeftButton && row >= 0) {
            const QModelIndex current = view_->currentIndex();
            view_->setCurrentIndex(model_->index(row, current.isValid() ? current.column() : 0));
        }
        return true;
    }
    if (watched == view_ && event->type() == QEvent::KeyPress && !resending_)
        return filterKeyPress(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool FlexGrid::filterKeyPress(QKeyEvent* event) {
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
