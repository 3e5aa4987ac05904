#pragma once

#include "db/Database.h"

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace kovra {
class ProgressPoll;
class UserInterface;
} // namespace kovra

namespace velmora {

class RunStatus;

// Where a run takes its time from: a steady count of milliseconds, of which only differences
// mean anything.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual std::int64_t NowMs() const = 0;
};

// The system's monotonic clock.
class SteadyRunClock final : public RunClock {
public:
    std::int64_t NowMs() const override;
};

// How the run waits for the server: the window keeps getting its events (paint, the window
// manager, a close request) and the status line the time and progress of the current table.
//
// A marked row's caption is painted at the first turn of its connection request or statement,
// while the server works, rather than by the DoEvents before them, and at most every
// kCaptionMs: tables that take a millisecond each would otherwise spend more on drawing captions
// that no eye can follow than on the statements.
class RunWait final : public kovra::ServerWait {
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
    // The statement whose progress the poll reads: the one that session runs, until Unfollow.
    void Follow(const kovra::Connection& session);
    void Unfollow();

    void StartRow(bool paintWhileWaiting);
    // From now on the time and progress shown are those of the statement that started at
    // startMs, with what it last reported: the one in progress longest, when several are.
    void ShowStatement(std::int64_t startMs, const std::optional<kovra::ServerProgress>& progress);
    // The label paints again as usual: for a failure line, at the row's end.
    void Reveal();

    void Pending() override;
    // Every report reaches the status, which keeps each statement's first second quiet.
    void Progress(const kovra::ServerProgress& progress) override;
    void Watch(std::vector<WatchedSocket>& sockets) override;
    void Served(const std::vector<WatchedSocket>& sockets) override;

private:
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
