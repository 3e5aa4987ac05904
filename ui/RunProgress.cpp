/*
 * Shows a run's progress in the bar and the grid's selection, and passes every notification on to
 * the inner listener. RunStarted must come first: it lists the marked rows and resets the counts
 * that the later calls build on. Selection and bar each change at most once per kScrollMs, apart
 * from the moments that force the bar; what is held back waits for a later call. The selection
 * follows the run until the user moves it.
 */
#include "ui/RunProgress.h"

#include "run/RunClock.h"
#include "run/RunPlan.h"
#include "ui/RowNotes.h"
#include "widgets/FlexGrid.h"

#include <QProgressBar>

#include <utility>

namespace velmora {

namespace {

// The bar counts in thousandths, whatever it counts.
constexpr int kBarRange = 1000;

} // namespace

QString RunProgress::BarText(std::int32_t done, std::int32_t total, std::int64_t bytesDone,
                             std::int64_t bytesTotal) {
    QString text = QStringLiteral("%1 de %2 tablas").arg(done).arg(total);
    if (bytesTotal > 0)
        text += QStringLiteral(", ") + SizeText(bytesDone) + QStringLiteral(" de ") +
                SizeText(bytesTotal);
    return text;
}

void RunProgress::RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) {
    markedRows_.clear();
    markedRows_.reserve(static_cast<std::size_t>(marked));
    // A place counts marked tables from 1, a grid row counts all of them: with indexes 0, 3 and 4
    // marked the list is 1, 4, 5, and place 2 is row 4.
    for (std::int32_t index = 0; index < plan_.Size(); ++index)
        if (plan_.Marked(index))
            markedRows_.push_back(index + 1);
    bytes_ = markedBytes;
    // One size per marked row: missing ones become -1, unknown, and extra ones are dropped.
    bytes_.resize(markedRows_.size(), -1);
    bytesTotal_ = 0;
    for (const std::int64_t bytes : bytes_)
        if (bytes > 0)
            bytesTotal_ += bytes;
    done_ = 0;
    bytesDone_ = 0;
    selectedRow_ = 0;
    comingRow_ = 0;
    following_ = true;
    // With no earlier time to wait for, the first row is selected at once.
    lastScrollMs_.reset();
    bar_.setRange(0, kBarRange);
    bar_.setTextVisible(true);
    showBar();
    bar_.setVisible(true);
    inner_.RunStarted(marked, markedBytes);
}

void RunProgress::RowStarted(const QString& database, const QString& table, std::int32_t place) {
    inner_.RowStarted(database, table, place);
    if (place < 1 || static_cast<std::size_t>(place) > markedRows_.size())
        return;
    // Replaces a row still waiting its turn, so a fast run skips rows instead of lagging behind.
    comingRow_ = markedRows_[static_cast<std::size_t>(place) - 1];
    follow();
}

void RunProgress::RowShown() {
    follow();
    showBarSoon();
    inner_.RowShown();
}

void RunProgress::Pending() {
    follow();
    showBarSoon();
    inner_.Pending();
}

void RunProgress::RunEnded() {
    // Draws the last change if the time limit held it back.
    if (barBehind_)
        showBar();
    inner_.RunEnded();
}

void RunProgress::follow() {
    if (comingRow_ == 0 || !following_)
        return;
    // The selection is no longer where this class left it, so the user moved it: following stops
    // until the next run.
    if (selectedRow_ != 0 && grid_.Row() != selectedRow_) {
        following_ = false;
        return;
    }
    const std::int64_t now = Clock().NowMs();
    // comingRow_ is kept, so RowShown or Pending can select it later.
    if (lastScrollMs_ && now - *lastScrollMs_ < kScrollMs)
        return;
    lastScrollMs_ = now;
    selectedRow_ = std::exchange(comingRow_, 0);
    grid_.SetRow(selectedRow_);
    // A row the filter hides cannot be selected: the selection is then the user's.
    if (grid_.Row() != selectedRow_)
        selectedRow_ = grid_.Row();
}

void RunProgress::RowEnded(std::int32_t place, TableResult result) {
    ++done_;
    // An unknown size adds nothing here, just as it added nothing to the total, so the bytes can
    // reach the total exactly.
    if (place >= 1 && static_cast<std::size_t>(place) <= bytes_.size() &&
        bytes_[static_cast<std::size_t>(place) - 1] > 0)
        bytesDone_ += bytes_[static_cast<std::size_t>(place) - 1];
    barBehind_ = true;
    // The last table is drawn without waiting, so the bar does not stop short of its end.
    if (static_cast<std::size_t>(done_) >= markedRows_.size())
        showBar();
    else
        showBarSoon();
    inner_.RowEnded(place, result);
}

void RunProgress::showBarSoon() {
    if (!barBehind_)
        return;
    const std::int64_t now = Clock().NowMs();
    if (lastBarMs_ && now - *lastBarMs_ < kScrollMs)
        return;
    showBar();
}

void RunProgress::showBar() {
    barBehind_ = false;
    lastBarMs_ = Clock().NowMs();
    const auto total = static_cast<std::int32_t>(markedRows_.size());
    // Bytes measure the work better than tables when known: 1 table of 4 with 300 of 400 bytes
    // gives 750 thousandths, not 250. With nothing marked the bar is full, which also avoids
    // dividing by zero.
    const double fraction = bytesTotal_ > 0 ? static_cast<double>(bytesDone_) / bytesTotal_
                            : total > 0     ? static_cast<double>(done_) / total
                                            : 1.0;
    bar_.setValue(static_cast<int>(fraction * kBarRange));
    bar_.setFormat(BarText(done_, total, bytesDone_, bytesTotal_));
}

} // namespace velmora
