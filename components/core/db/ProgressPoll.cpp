/*
 * Reads a followed session's progress from the server's process list over a second session, with
 * at most one read under way. Turn starts a read when it is due, Watch and Served let the caller's
 * wait drive it, and collect turns the finished row into a report that TakeReport hands out once.
 * Nothing is read until Follow has named a session. lost_ stops the reading until Replace brings a
 * new watcher, while unsupported_ stays set through Replace.
 */
#include "db/ProgressPoll.h"

#include "base/Error.h"
#include "db/MariaDb.h"

#include <utility>

namespace kovra {

namespace {

constexpr int kBadField = 1054;     // ER_BAD_FIELD_ERROR: a server without the columns
constexpr int kUnknownTable = 1109; // ER_UNKNOWN_TABLE

} // namespace

std::optional<ServerProgress> ProgressFromProcesslist(const QVariant& state, const QVariant& stage,
                                                      const QVariant& maxStage,
                                                      const QVariant& progress) {
    if (state.isNull() || state.toString().isEmpty())
        return std::nullopt;
    ServerProgress report;
    report.stageName = state.toString();
    bool stageRead = false;
    bool stagesRead = false;
    bool percentRead = false;
    const unsigned number = stage.toString().toUInt(&stageRead);
    const unsigned count = maxStage.toString().toUInt(&stagesRead);
    const double percent = progress.toString().toDouble(&percentRead);
    // A row whose numbers cannot be read still names its stage; the share is then unknown.
    if (stageRead && stagesRead && number <= count) {
        report.stage = number;
        report.stages = count;
    }
    // 0 of 0 passes the check above but leaves stages at 0, so its PROGRESS is not taken for a
    // share; 2 of 3 with 45.5 fills in all three numbers.
    if (percentRead && report.stages > 0)
        report.percent = percent;
    return report;
}

ProgressPoll::ProgressPoll(ConnectionRef watcher) {
    Replace(std::move(watcher));
}

ProgressPoll::~ProgressPoll() {
    if (reading_ && !reading_->Complete(kFinishMs))
        reading_.reset(); // closes the watcher's session, which is in the middle of a call
}

void ProgressPoll::Replace(ConnectionRef watcher) {
    // The read belongs to the old watcher's session, so it goes before that watcher is let go.
    reading_.reset();
    watcher_ = std::move(watcher);
    session_ = watcher_ && watcher_->Drivable() ? watcher_.get() : nullptr;
    lost_ = false;
}

void ProgressPoll::Follow(unsigned long sessionId, std::int64_t nowMs) {
    followed_ = sessionId;
    nextMs_ = nowMs + kEveryMs;
    // An untaken report is about the session followed before. A read still under way is left to
    // end, and collect drops its row by comparing readingAbout_.
    report_.reset();
}

void ProgressPoll::Turn(std::int64_t nowMs) {
    if (!session_ || lost_ || unsupported_)
        return;
    if (reading_) {
        // A read started at 5000 is given up by the first turn at 15000 or later; until then no
        // second one starts.
        if (nowMs - startedMs_ < kGiveUpMs)
            return;
        reading_.reset();
        lost_ = true;
        return;
    }
    if (followed_ == 0 || nowMs < nextMs_)
        return;
    startedMs_ = nowMs;
    // Counted from the start of the read, not its end: after one that took 1500 ms the next is due
    // at once.
    nextMs_ = nowMs + kEveryMs;
    readingAbout_ = followed_;
    try {
        reading_ = session_->Start(QStringLiteral("SELECT STATE, STAGE, MAX_STAGE, PROGRESS FROM "
                                                  "information_schema.PROCESSLIST WHERE ID = %1")
                                       .arg(followed_),
                                   true);
    } catch (const ComError&) {
        // Only a closed session refuses to start.
        lost_ = true;
        return;
    }
    // A read that is done already has no socket event to come, so Served would not collect it.
    if (reading_->Done())
        collect();
}

void ProgressPoll::Watch(std::vector<ServerWait::WatchedSocket>& sockets) const {
    if (!reading_)
        return;
    const ServerWait::WatchedSocket watched = reading_->Watched();
    if (watched.fd >= 0)
        sockets.push_back(watched);
}

void ProgressPoll::Served(const std::vector<ServerWait::WatchedSocket>& sockets) {
    if (!reading_)
        return;
    const int fd = reading_->Watched().fd;
    for (const ServerWait::WatchedSocket& socket : sockets) {
        if (socket.fd != fd || socket.ready == 0)
            continue;
        reading_->Resume(socket.ready);
        if (reading_->Done())
            collect();
        // collect has emptied reading_, so going on through the sockets could resume a read that
        // is gone.
        return;
    }
}

std::optional<ServerProgress> ProgressPoll::TakeReport() {
    return std::exchange(report_, std::nullopt);
}

void ProgressPoll::collect() {
    // Moved out first, so that every way out of here leaves reading_ empty and Turn free to start
    // the next read.
    const std::unique_ptr<PendingStatement> done = std::move(reading_);
    try {
        const RecordsetRef rows = done->Finish();
        if (readingAbout_ != followed_ || rows->Eof())
            return;
        report_ = ProgressFromProcesslist(rows->Fields(0).Value, rows->Fields(1).Value,
                                          rows->Fields(2).Value, rows->Fields(3).Value);
    } catch (const ComError& error) {
        const int code = error.NativeCode();
        if (code == kBadField || code == kUnknownTable)
            unsupported_ = true;
        else if (SessionLostBy(code) || !session_->IsOpen())
            lost_ = true;
        // Anything else is one read lost; the next may do.
    }
}

} // namespace kovra
