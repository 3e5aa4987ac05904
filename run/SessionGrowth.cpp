/*
 * Finds the session count by trial. Changes in the sessions at work or in the long tables restart
 * a window, ended tables fill it, and judge compares its rate with the one before, to step up or
 * settle. Once settled, no window opens again.
 */
#include "run/SessionGrowth.h"

#include <algorithm>

namespace velmora {

SessionGrowth::SessionGrowth(int ceiling) : ceiling_(std::max(ceiling, 1)) {
    // With a ceiling of 1 there is no second count to compare with.
    settled_ = ceiling_ == 1;
}

int SessionGrowth::Wanted() const {
    // With 2 long tables in progress and a measured count of 3 this gives 5, or 3 when the next
    // table is long too, cut to the ceiling.
    return std::min(ceiling_, longRunning_ + (longNext_ ? 1 : measured_));
}

void SessionGrowth::AtWork(int sessions, std::int64_t nowMs) {
    if (sessions == atWork_)
        return;
    atWork_ = sessions;
    restartWindow(nowMs);
}

void SessionGrowth::LongRunning(int count, std::int64_t nowMs) {
    if (count == longRunning_)
        return;
    longRunning_ = count;
    restartWindow(nowMs);
}

void SessionGrowth::restartWindow(std::int64_t nowMs) {
    windowOpen_ = !settled_ && atWork_ == measured_ && longRunning_ == 0;
    windowStartMs_ = nowMs;
    windowTables_ = 0;
    windowBytes_ = 0;
}

void SessionGrowth::Ended(std::int64_t bytes, std::int64_t nowMs) {
    if (!windowOpen_)
        return;
    ++windowTables_;
    windowBytes_ += std::max<std::int64_t>(bytes, 0);
    judge(nowMs);
}

void SessionGrowth::judge(std::int64_t nowMs) {
    const std::int64_t elapsedMs = nowMs - windowStartMs_;
    // Both must be met: 2 sessions need 8 ended tables as well as the 50 ms.
    if (elapsedMs < kWindowMs || windowTables_ < std::int64_t{kWindowTables} * measured_)
        return;
    windowOpen_ = false;
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    const Rate rate{static_cast<double>(windowTables_) / seconds,
                    static_cast<double>(windowBytes_) / seconds};
    // Bytes count where both windows know them: a window of tables the catalogue does not size
    // says nothing of them.
    const bool raised = !havePrevious_ ||
                        rate.tablesPerSecond > previous_.tablesPerSecond * (1 + kMargin) ||
                        (rate.bytesPerSecond > 0 && previous_.bytesPerSecond > 0 &&
                         rate.bytesPerSecond > previous_.bytesPerSecond * (1 + kMargin));
    if (!raised) {
        // Stays at 1 or more, since the first window has no previous rate and always counts as
        // raised.
        --measured_;
        settled_ = true;
        return;
    }
    havePrevious_ = true;
    previous_ = rate;
    if (measured_ == ceiling_) {
        settled_ = true;
        return;
    }
    ++measured_;
    // Sessions left open by long tables may already make up the new count.
    restartWindow(nowMs);
}

void SessionGrowth::Refused(int atWork) {
    ceiling_ = std::max(atWork, 1);
    measured_ = std::min(measured_, ceiling_);
    settled_ = true;
    windowOpen_ = false;
}

} // namespace velmora
