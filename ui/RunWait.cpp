#include "RunWait.h"

#include "RunStatus.h"
#include "UserInterface.h"

#include <QLabel>

#include <chrono>

namespace velmora {

std::int64_t SteadyRunClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RunWait::StartRow(bool paintWhileWaiting) {
    rowStartMs_ = clock_.NowMs();
    progress_.reset();
    if (!paintWhileWaiting) {
        Reveal();
    } else if (!deferred_) {
        label_.setUpdatesEnabled(false);
        deferred_ = true;
    }
}

void RunWait::Reveal() {
    if (deferred_) {
        label_.setUpdatesEnabled(true);
        deferred_ = false;
    }
}

void RunWait::Pending() {
    const std::int64_t elapsed = rowElapsedMs();
    status_.SetElapsed(elapsed);
    if (progress_ && elapsed >= kQuietMs)
        status_.SetProgress(*progress_);
    show();
    if (deferred_ && (!lastPaintMs_ || clock_.NowMs() - *lastPaintMs_ >= kSliceMs)) {
        // At once: a repaint that waited for the window's next update would come after the
        // statement, at the next row's DoEvents.
        Reveal();
        label_.repaint();
        lastPaintMs_ = clock_.NowMs();
    }
    ui_.DoEvents();
}

void RunWait::Progress(const kovra::ServerProgress& progress) {
    progress_ = progress;
    if (rowElapsedMs() >= kQuietMs) {
        status_.SetProgress(progress);
        show();
    }
}

void RunWait::show() {
    const QString text = status_.Text();
    if (label_.text() != text)
        label_.setText(text);
}

} // namespace velmora
