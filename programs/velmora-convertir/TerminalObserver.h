#pragma once

#include "run/RunObserver.h"
#include "run/StatementProgress.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace kovra {
class ProgressPoll;
} // namespace kovra

namespace velmora {

class RunClock;

// The terminal's side of a run. On a terminal, one line on standard error rewritten in place: the
// place in the run and the table, then the time, stage and percentage of the statement followed
// and the estimates, as the window's status line gives them. Otherwise one line a table as its
// statement ends, for a log. Refusals get a line of their own either way.
//
// Between its turns it asks the stop signals: the first makes the run start no other statement
// (StopRequested), the second cancels the statements in flight, once.
class TerminalObserver final : public RunObserver {
public:
    using Cancel = std::function<void(const std::set<unsigned long>& sessionIds)>;

    TerminalObserver(const RunClock& clock, bool terminal, Cancel cancel)
        : clock_(clock), terminal_(terminal), cancel_(std::move(cancel)) {}

    // Where the stage of a long statement is read beside the server's own reports.
    void SetPoll(kovra::ProgressPoll& poll) { poll_ = &poll; }
    bool StopRequested();

    const RunClock& Clock() const override { return clock_; }
    void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) override;
    void RowStarted(const QString& database, const QString& table, std::int32_t place) override;
    void RowShown() override;
    void RunningChanged(std::int32_t count, const QString& longest,
                        std::int32_t longestPlace) override;
    void StatementFollowed(std::int64_t startMs, const StatementProgress& progress) override;
    void Follow(const kovra::Connection& session) override;
    void Unfollow() override;
    void StatementSent(unsigned long sessionId) override;
    void StatementEnded(unsigned long sessionId) override;
    void Refused(const kovra::ComError& error) override;
    void RowEnded(std::int32_t place, TableResult result) override;
    void RunEnded() override;

    void Pending() override;
    void Progress(const kovra::ServerProgress& progress) override;
    void Watch(std::vector<WatchedSocket>& sockets) override;
    void Served(const std::vector<WatchedSocket>& sockets) override;

    // The line a terminal shows now; empty before the first marked row.
    QString StatusLine() const;

private:
    void checkSignals();
    void flushRefusal();
    void draw();
    void clearLine();
    // A line of its own, above the status line on a terminal.
    void say(const QString& line);

    const RunClock& clock_;
    const bool terminal_;
    Cancel cancel_;
    kovra::ProgressPoll* poll_ = nullptr;

    std::int32_t marked_ = 0;
    std::int32_t place_ = 0; // the last marked row started
    QString name_;           // its names, as shown
    QHash<std::int32_t, QString> names_;
    std::int32_t running_ = 0;
    QString longest_;
    std::optional<std::int64_t> statementStartMs_;
    std::int32_t statementPlace_ = 0;
    StatementProgress progress_;
    RunForecast forecast_;
    std::set<unsigned long> inFlight_;
    QString refusal_; // told, its row not yet ended
    QString drawn_;
    bool stopTold_ = false;
    bool cancelled_ = false;
};

} // namespace velmora
