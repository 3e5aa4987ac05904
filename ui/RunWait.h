#pragma once

#include "run/RunObserver.h"

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace kovra {
class ProgressPoll;
class UserInterface;
} // namespace kovra

namespace velmora {

class RunClock;
class RunStatus;

// The window's side of a run: what the run tells goes to the status label (Label4, through
// RunStatus), and while the run waits for the server the window keeps getting its events (paint,
// the window manager, a close request) and the status line the time and progress of the current
// table.
//
// A marked row's caption is painted at the first turn of its connection request or statement,
// while the server works, rather than by the DoEvents before them, and at most every
// kCaptionMs: tables that take a millisecond each would otherwise spend more on drawing captions
// that no eye can follow than on the statements.
class RunWait final : public RunObserver {
public:
    // Twenty captions a second still read as a count going up; each paint of the label costs
    // about a third of a millisecond, which with several sessions is the window's own time.
    static constexpr int kCaptionMs = 50;

    RunWait(kovra::UserInterface& ui, QLabel& label, RunStatus& status, const RunClock& clock)
        : ui_(ui), label_(label), status_(status), clock_(clock) {}
    ~RunWait() override { Reveal(); }
    RunWait(const RunWait&) = delete;
    RunWait& operator=(const RunWait&) = delete;

    // Where the progress of a long statement is read beside the server's own reports, and how to
    // get a new watcher once, should the poll's be lost.
    void SetPoll(kovra::ProgressPoll& poll, std::function<kovra::ConnectionRef()> reopen);

    const RunClock& Clock() const override { return clock_; }
    void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) override;
    void RowStarted(const QString& database, const QString& table, std::int32_t place) override;
    void RowShown() override;
    void RunningChanged(std::int32_t count, const QString& longest,
                        std::int32_t longestPlace) override;
    void StatementFollowed(std::int64_t startMs, const StatementProgress& progress) override;
    // The statement whose progress the poll reads: the one that session runs, until Unfollow.
    void Follow(const kovra::Connection& session) override;
    void Unfollow() override;
    // A beep, and the refusal's line under the caption, painted at once.
    void Refused(const kovra::ComError& error) override;
    void RowEnded(std::int32_t place, TableResult result) override;
    void RunEnded() override;

    void Pending() override;
    // Every report reaches the status, which keeps each statement's first second quiet.
    void Progress(const kovra::ServerProgress& progress) override;
    void Watch(std::vector<WatchedSocket>& sockets) override;
    void Served(const std::vector<WatchedSocket>& sockets) override;

private:
    // The label paints again as usual: for a failure line, at the row's end.
    void Reveal();
    void show();
    void turnPoll();
    void takePolled();

    kovra::UserInterface& ui_;
    QLabel& label_;
    RunStatus& status_;
    const RunClock& clock_;
    std::optional<std::int64_t> lastPaintMs_;
    bool deferred_ = false;
    kovra::ProgressPoll* poll_ = nullptr;
    std::function<kovra::ConnectionRef()> reopen_;
    bool reopened_ = false;
    // The watcher's new session is being waited for, through this very wait.
    bool reopening_ = false;
};

} // namespace velmora
