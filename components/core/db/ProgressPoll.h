#pragma once

// A long statement's progress as the server's process list tells it. MariaDB sends progress
// packets only every progress_report_time seconds (5 by default), and after the copy of an engine
// change a single report for a stage that lasts most of the statement; its process list keeps
// each session's stage and share of it current, and a user always sees their own sessions there.

#include "db/Database.h"

#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kovra {

// The report that one process list row makes: STATE names the stage, STAGE of MAX_STAGE (both 0
// for a statement without stages, such as one waiting for a lock), PROGRESS the share of the
// stage done. None for a row without a state.
std::optional<ServerProgress> ProgressFromProcesslist(const QVariant& state, const QVariant& stage,
                                                      const QVariant& maxStage,
                                                      const QVariant& progress);

// Reads, about once a second, the process list row of the session that runs a statement, over
// another session of the same user (the watcher) that is otherwise idle. Nothing here blocks: the
// caller's wait watches the read's socket beside its statement's (Watch, Served) and gives it a
// turn now and then. A read that fails is dropped; only the watcher's loss (Lost) or a server
// without the columns (Unsupported) stops the reading.
class ProgressPoll {
public:
    static constexpr std::int64_t kEveryMs = 1000;
    // A read that the server has not answered by then is given up with the watcher's session.
    static constexpr std::int64_t kGiveUpMs = 10000;
    static constexpr int kFinishMs = 2000;

    // Over a watcher that cannot be driven from a loop (Connection::Drivable), nothing is read.
    explicit ProgressPoll(ConnectionRef watcher);
    // A read still on its way is finished (kFinishMs at most), so that the watcher is left ready
    // for its owner.
    ~ProgressPoll();
    ProgressPoll(const ProgressPoll&) = delete;
    ProgressPoll& operator=(const ProgressPoll&) = delete;

    // The session to read about from nowMs on, the first read a second later; 0 for none. A read
    // about another session that comes back later is dropped.
    void Follow(unsigned long sessionId, std::int64_t nowMs);
    // Starts a read when one is due, and gives up one that has taken too long.
    void Turn(std::int64_t nowMs);
    void Watch(std::vector<ServerWait::WatchedSocket>& sockets) const;
    void Served(const std::vector<ServerWait::WatchedSocket>& sockets);
    // The last report read and not yet taken.
    std::optional<ServerProgress> TakeReport();

    bool Lost() const noexcept { return lost_; }
    bool Unsupported() const noexcept { return unsupported_; }
    // A new watcher in place of a lost one; an empty one leaves the reading stopped.
    void Replace(ConnectionRef watcher);

private:
    void collect();

    ConnectionRef watcher_;
    Connection* session_ = nullptr; // watcher_, when it can be driven
    std::unique_ptr<PendingStatement> reading_;
    unsigned long followed_ = 0;
    unsigned long readingAbout_ = 0;
    std::int64_t startedMs_ = 0;
    std::int64_t nextMs_ = 0;
    std::optional<ServerProgress> report_;
    bool lost_ = false;
    bool unsupported_ = false;
};

} // namespace kovra
