#include "ui/RunWait.h"

#include "base/UserInterface.h"
#include "db/MariaDb.h"
#include "db/ProgressPoll.h"
#include "ui/RunStatus.h"

#include <QLabel>

#include <chrono>

namespace velmora {

std::int64_t SteadyRunClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RunWait::SetPoll(kovra::ProgressPoll& poll, std::function<kovra::ConnectionRef()> reopen) {
    poll_ = &poll;
    reopen_ = std::move(reopen);
}

void RunWait::Follow(const kovra::Connection& session) {
    if (!poll_)
        return;
    const auto* maria = dynamic_cast<const kovra::MariaConnection*>(&session);
    poll_->Follow(maria ? maria->SessionId() : 0, clock_.NowMs());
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

void RunWait::StartRow(bool paintWhileWaiting) {
    if (!paintWhileWaiting) {
        Reveal();
    } else if (!deferred_) {
        label_.setUpdatesEnabled(false);
        deferred_ = true;
    }
}

void RunWait::ShowStatement(std::int64_t startMs,
                            const std::optional<kovra::ServerProgress>& progress) {
    status_.ShowStatement(startMs, progress, clock_.NowMs());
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
