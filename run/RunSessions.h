#pragma once

#include "db/Database.h"
#include "run/StatementProgress.h"

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class RunObserver;

// The sessions of a run and the engine changes in flight on them: at most `capacity` statements
// at once, each over any of the run's sessions, which have no default database (every statement
// names its table in full), all served by one loop on the caller's thread. Sessions are opened
// once and kept for the run; how many are at work is the caller's to decide, within `capacity`.
// Whatever else the run waits for (a connection request, a converted table's warnings, the
// window's events) waits through this object, so the statements in flight go on meanwhile; what
// ends then is kept for the caller's next turn.
//
// The observer is told how many are in progress, and follows the time and progress of the one
// that has run longest.
class RunSessions final : public kovra::ServerWait {
public:
    // One place for a session: empty, idle, running a statement, holding one that ended and has
    // yet to be concluded, or asking a question of the run's own.
    class Session {
    public:
        const kovra::ConnectionRef& Connection() const { return connection_; }
        // Of the statement that ended: its row, how long it took, and what it raised, raised
        // again here.
        std::int32_t Row() const { return row_; }
        double Seconds() const { return seconds_; }
        void Finish() const;
        // Of its statement: the server's progress reports, as far as they came.
        const StatementProgress& Progress() const { return progress_; }

    private:
        friend class RunSessions;
        enum class State { Idle, Connecting, Running, Ended, Asking };

        State state_ = State::Idle;
        kovra::ConnectionRef connection_;
        bool drivable_ = false; // connection_ can be driven from the loop
        std::unique_ptr<kovra::PendingStatement> statement_;
        bool ownProgress_ = false; // statement_ tells its progress, not the server
        std::unique_ptr<kovra::PendingRequest> request_; // while Connecting
        std::int32_t row_ = 0;
        std::int32_t place_ = 0; // the row's among the marked ones
        QString name_;
        std::uint64_t started_ = 0;   // the order statements were started in
        unsigned long sessionId_ = 0; // the server's, while its statement is in flight
        std::uint64_t rowTicket_ = 0; // the row of the status line it started under
        std::int64_t startMs_ = 0;    // by the run's clock, from its row's start
        QElapsedTimer timer_;
        StatementProgress progress_;
        double seconds_ = 0;
        std::exception_ptr failure_;
    };

    RunSessions(int capacity, kovra::BasesDD& bases, RunObserver& observer);
    // A statement still in flight closes its session.
    ~RunSessions() override;
    RunSessions(const RunSessions&) = delete;
    RunSessions& operator=(const RunSessions&) = delete;

    // A statement is still waiting for the server.
    bool Running() const;
    // A statement or a further session's request is still waiting for the server.
    bool Busy() const;
    // An open session without a statement, or null.
    Session* Idle();
    // No session is free, and one is at work or on its way: the next one free is worth waiting
    // for.
    bool NoneFree();
    // The sessions open, at work or not; and those asked for and on their way.
    int OpenCount() const;
    int ConnectingCount() const;
    // A new session in an empty place, asked for and waited for. Raises what the request raised,
    // leaving the place empty. Only while no session is open or on its way.
    Session& Request();
    // A further session asked for without waiting: the request goes on while Serve serves the
    // statements, and its session is idle once ready. False when it cannot be asked for so: a
    // layer without such requests, no empty place, or a request that could not even be sent.
    bool RequestFurther();
    // How many further requests came back without a session since the run began.
    int FailedRequests() const { return failedRequests_; }
    // An idle session is closed; false when none is idle.
    bool CloseIdle();
    // The requests on their way are given up, their sockets closed.
    void GiveUpRequests();

    // A row of the plan comes up. Once the observer has the row, ShowLongest keeps the time and
    // progress of a statement still in progress in sight.
    void StartRow();
    void ShowLongest();
    // Sends the row's engine change over the session (name: the table as the status line shows
    // it). A statement that cannot be sent has ended at once, with its failure.
    void Start(Session& session, std::int32_t row, std::int32_t place, const QString& statement,
               const QString& name);
    // The same for the row that the caller is about to show, before StartRow: the statement is
    // that row's from then on, timed from now. Only over a session that is driven from the loop;
    // false, nothing sent, over one that would run its statement here and now.
    bool StartNext(Session& session, std::int32_t row, std::int32_t place, const QString& statement,
                   const QString& name);
    // The statements started from now on expect the stages after their copy to take this share
    // of the copy's time (StagePace).
    void SetAfterCopyRatio(double ratio) { afterCopyRatio_ = ratio; }
    // The same with a statement that the caller made over the session's connection and that
    // tells its own progress (an online conversion's). Only over a session that is driven from the
    // loop; false, nothing sent, over the others. make is called only then.
    bool StartDriven(Session& session, std::int32_t row, std::int32_t place,
                     const std::function<std::unique_ptr<kovra::PendingStatement>()>& make,
                     const QString& name);
    // At most one statement at a time.
    bool OneAtATime() const { return capacity_ == 1; }
    // A session for the run's own questions besides the statements' places, asked for without
    // waiting; a failed request leaves none, and refuses nothing.
    void RequestAsker();
    // The asker is there and free.
    bool CanAskAside() const;
    // A question of the run's own (rows, not a table's change) sent without waiting over the
    // asker when it is free, else over the idle session given (may be null); Serve returns once
    // its answer has come. Not told to the observer as a statement. False, nothing sent, when
    // neither can take it or cannot be driven from the loop.
    bool Ask(Session* idle, const QString& query);
    bool Asking() const;
    // The last question's answer once it has come: its rows, or what it raised. A question whose
    // session was lost leaves its place empty.
    struct Answer {
        kovra::RecordsetRef rows;
        std::exception_ptr failure;
    };
    std::optional<Answer> TakeAnswer();
    // Serves the statements and requests in flight until a statement has ended or a request
    // has come back, or none is left.
    void Serve();
    // A statement that ended and is still to be concluded, in the order they ended; null when
    // there is none.
    Session* TakeEnded();
    // The concluded statement's session takes the next one.
    void Release(Session& session);
    // A statement lost its session: it is closed, its place left empty.
    void Lose(Session& session);

    void Pending() override;
    // Only a statement that runs here at once (over a session that cannot be driven from a loop)
    // has its reports shown: the others are a connection request's or a warnings read's.
    void Progress(const kovra::ServerProgress& progress) override;
    void Watch(std::vector<WatchedSocket>& sockets) override;
    void Served(const std::vector<WatchedSocket>& sockets) override;

private:
    using Clock = std::chrono::steady_clock;

    Session* emptyPlace();
    // The place has a statement of its own or a question on its way.
    static bool carriesStatement(const Session& session);
    // The session is open, free and driven from the loop: it may take a question.
    static bool askable(const Session& session);
    // The statements' places, without the asker.
    std::span<const std::unique_ptr<Session>> statementPlaces() const {
        return {places_.data(), capacity_};
    }
    // A request given up, or one that came back without a session: the place is left empty.
    static void giveUp(Session& place);
    static std::optional<WatchedSocket> watchedOf(const Session& session);
    void resume(Session& session, int ready);
    void resumeRequest(Session& session, int ready);
    // The requests that came back become idle sessions, or empty places; false when none had.
    bool settleRequests();
    void launch(Session& session, std::int32_t row, std::int32_t place, const QString& statement,
                const QString& name, std::uint64_t rowTicket, std::int64_t startMs,
                std::unique_ptr<kovra::PendingStatement> driven = nullptr);
    void end(Session& session);
    void answered(Session& session, std::exception_ptr failure);
    // What the wait itself raised ends the statement the line shows, and closes its session,
    // which is in the middle of a call that nobody will finish.
    void abandon(Session& session, std::exception_ptr failure);
    void takeProgress();
    void takeProgress(Session& session);
    // The status line and the poll follow the statement in progress longest.
    void follow();
    void showRunning(const Session* first);
    Session* longest() const;
    std::int32_t runningCount() const;

    kovra::BasesDD& bases_;
    RunObserver& observer_;
    // The statements' places, then the asker's when there is one.
    std::vector<std::unique_ptr<Session>> places_;
    std::size_t capacity_;
    Session* asker_ = nullptr;
    std::deque<Session*> ended_;
    std::optional<Answer> answer_;
    const Session* shown_ = nullptr;
    std::uint64_t started_ = 0;
    double afterCopyRatio_ = 1.0;
    std::uint64_t rowsStarted_ = 0;
    std::int64_t rowStartMs_ = 0;
    int failedRequests_ = 0;
    Clock::time_point lastPending_;
    bool inline_ = false;
};

} // namespace velmora
