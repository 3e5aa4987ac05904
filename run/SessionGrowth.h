#pragma once

#include <cstdint>

namespace velmora {

// How many sessions a run keeps at work, up to its ceiling (the setting): one to start with, and
// one more while the last one added raised the rate at which tables end. A server whose engine
// changes wait on one another goes no faster for more sessions, only busier.
//
// The rate of a count is measured from the moment that count of sessions is at work, and no long
// table is in progress, until
// kWindowMs have passed and enough tables have ended to tell (kWindowTables a session); a change
// of the count at work meanwhile starts the window again. A count
// that did not raise the rate of the one before by kMargin, in tables or in bytes a second, is
// given up for the one before, for the rest of the run. Tables that take longer than a window
// to convert tell nothing in one, and a copy of that size keeps a core of its own busy: the run
// gives each a session of its own, within the ceiling, without measuring (LongTableNext).
//
// Times come from the run's clock, so that a test drives it.
class SessionGrowth {
public:
    static constexpr std::int64_t kWindowMs = 50;
    static constexpr int kWindowTables = 4;
    // Low: a session too many costs a saturated server little, one given up too soon costs the
    // run, and a window's noise is about this size.
    static constexpr double kMargin = 0.02;
    // Catalogue size from which a table counts as long.
    static constexpr std::int64_t kLongTableBytes = std::int64_t{16} << 20;

    explicit SessionGrowth(int ceiling);

    // The sessions wanted now: the run asks for more to meet it.
    int Wanted() const;
    // Above this many, idle sessions close: before a long table none does, since the long
    // tables that follow it would ask for them again.
    int Kept() const { return longNext_ ? ceiling_ : Wanted(); }
    // Whether the growth has stopped: measured out, or held by what the server allows.
    bool Settled() const { return settled_; }

    // The count of sessions at work changed (one was opened, lost or closed).
    void AtWork(int sessions, std::int64_t nowMs);
    // A statement ended, of a table of that many bytes (-1 when the catalogue does not say).
    void Ended(std::int64_t bytes, std::int64_t nowMs);
    // A further session could not be had (a limit of the account or the server, or any other
    // failure): no more are asked for than are at work.
    void Refused(int atWork);
    // Whether the table at hand is long: then a session of its own is wanted for it beside those
    // of the long tables in progress, within the ceiling; otherwise the measured count beside
    // them, and surplus idle sessions close.
    void LongTableNext(bool isLong) { longNext_ = isLong; }
    // How many long tables are in progress. Their sessions are theirs alone, outside the count
    // measured, and while any is in progress nothing is measured.
    void LongRunning(int count, std::int64_t nowMs);

private:
    struct Rate {
        double tablesPerSecond = 0;
        double bytesPerSecond = 0;
    };
    void judge(std::int64_t nowMs);
    // The window of measured_ starts again, open while that many sessions, and only they, are at
    // work.
    void restartWindow(std::int64_t nowMs);

    int ceiling_;
    int measured_ = 1; // the count whose window is open, or the one settled on
    int atWork_ = 0;
    int longRunning_ = 0;
    bool settled_ = false;
    bool longNext_ = false;
    // The window of measured_, open once that many sessions are at work.
    bool windowOpen_ = false;
    std::int64_t windowStartMs_ = 0;
    std::int64_t windowTables_ = 0;
    std::int64_t windowBytes_ = 0;
    bool havePrevious_ = false;
    Rate previous_;
};

} // namespace velmora
