#include "ui/RunWait.h"

#include "base/UserInterface.h"
#include "db/ProgressPoll.h"
#include "run/RunClock.h"
#include "text/VisibleText.h"
#include "ui/LabelText.h"
#include "ui/RunStatus.h"

#include <QLabel>

namespace velmora {

void RunWait::SetPoll(kovra::ProgressPoll& poll, std::function<kovra::ConnectionRef()> reopen) {
    poll_ = &poll;
    reopen_ = std::move(reopen);
}

void RunWait::Follow(const kovra::Connection& session) {
    if (!poll_)
        return;
    poll_->Follow(session.SessionId(), clock_.NowMs());
}

void RunWait::Unfollow() {
    if (poll_)
        poll_->Follow(0, clock_.NowMs());
}

void RunWait::Watch(std::vector<WatchedSocket>& sockets) {
    if (poll_ && !reopening_)
        poll_->Watch(sockets);
}

void RunWait::Served(const std::vector<WatchedSocket>& sockets) {
    if (!poll_ || reopening_)
        return;
    poll_->Served(sockets);
    takePolled();
}

// The poll's failures never reach the run: a lost watcher is replaced once, then the reading
// stops, and the statement goes on with what the server reports by itself.
void RunWait::turnPoll() {
    if (!poll_ || reopening_)
        return;
    if (poll_->Lost() && reopen_ && !reopened_) {
        reopened_ = true;
        reopening_ = true;
        kovra::ConnectionRef fresh;
        try {
            fresh = reopen_();
        } catch (const std::exception&) {
            // Without a watcher there is nothing more to read.
        }
        reopening_ = false;
        poll_->Replace(std::move(fresh));
    }
    poll_->Turn(clock_.NowMs());
    takePolled();
}

void RunWait::takePolled() {
    if (std::optional<kovra::ServerProgress> report = poll_->TakeReport())
        Progress(*report);
}

void RunWait::RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) {
    label_.setVisible(true);
    status_.SetRoom(label_.fontMetrics(), TextRect(label_).width());
    status_.StartRun(marked, markedBytes, clock_.NowMs());
}

void RunWait::RowStarted(const QString& database, const QString& table, std::int32_t place) {
    // An unmarked row's caption is painted by the DoEvents that follows; a marked one's waits for
    // its statement.
    if (place == 0) {
        Reveal();
    } else if (!deferred_) {
        label_.setUpdatesEnabled(false);
        deferred_ = true;
    }
    // Names as the grid shows them: a line break in a name cannot fake a line below.
    status_.StartRow(kovra::VisibleText(database), kovra::VisibleText(table), place,
                     clock_.NowMs());
}

void RunWait::RowShown() {
    label_.setText(status_.Text());
    ui_.DoEvents();
}

void RunWait::RunningChanged(std::int32_t count, const QString& longest,
                             std::int32_t longestPlace) {
    status_.SetRunning(count, longest, longestPlace);
}

void RunWait::StatementFollowed(std::int64_t startMs, const StatementProgress& progress) {
    status_.ShowStatement(startMs, progress, clock_.NowMs());
}

void RunWait::Refused(const kovra::ComError& error) {
    static_cast<void>(error);
    ui_.Beep();
    status_.AddFailure(QStringLiteral("No puede cambiarse el tipo de motor"));
    label_.setText(status_.Text());
    Reveal();
    label_.repaint();
}

void RunWait::RowEnded(std::int32_t place, TableResult result) {
    // Only a converted table tells the estimate how fast the server goes.
    status_.EndRow(place, result == TableResult::Converted ||
                              result == TableResult::ConvertedWithWarnings);
}

void RunWait::RunEnded() {
    Reveal();
    label_.setVisible(false);
}

void RunWait::Reveal() {
    if (deferred_) {
        label_.setUpdatesEnabled(true);
        deferred_ = false;
    }
}

void RunWait::Pending() {
    turnPoll();
    status_.Tick(clock_.NowMs());
    show();
    if (deferred_ && (!lastPaintMs_ || clock_.NowMs() - *lastPaintMs_ >= kCaptionMs)) {
        // At once: a repaint that waited for the window's next update would come after the
        // statement, at the next row's DoEvents.
        Reveal();
        label_.repaint();
        lastPaintMs_ = clock_.NowMs();
    }
    ui_.DoEvents();
}

void RunWait::Progress(const kovra::ServerProgress& progress) {
    status_.SetProgress(progress, clock_.NowMs());
    show();
}

void RunWait::show() {
    const QString text = status_.Text();
    if (label_.text() != text)
        label_.setText(text);
}

} // namespace velmora
