#pragma once

#include "db/Database.h"
#include "run/RunOutcome.h"
#include "run/StatementProgress.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kovra {
class ComError;
} // namespace kovra

namespace velmora {

class RunClock;

// What a conversion run tells whoever drives it (the window, a terminal, a test), in the order it
// happens, and where it takes its time from. The wait's turns (ServerWait) come while the run
// waits for the server: whatever the driver does in them (its events, a progress read) must not
// block, and what it throws ends the statement being waited for.
class RunObserver : public kovra::ServerWait {
public:
    virtual const RunClock& Clock() const = 0;

    // Before the first row: how many rows are marked, and the catalogue's size of each in the
    // run's order (-1 where unknown; empty without a catalogue).
    virtual void RunStarted(std::int32_t marked, const std::vector<std::int64_t>& markedBytes) = 0;
    // A row comes up, the place-th marked one (from 1) or an unmarked one (0), with its names
    // exactly as the server gave them. Statements of earlier rows may still be in flight.
    virtual void RowStarted(const QString& database, const QString& table, std::int32_t place) = 0;
    // Once a row, after the row and the statements in flight have been told: the driver's turn
    // for its own events.
    virtual void RowShown() = 0;
    // How many statements are in flight, and the names and place (among the marked rows, from 1)
    // of the one whose time and progress are followed when that is not the current row's own
    // (empty and 0 otherwise).
    virtual void RunningChanged(std::int32_t count, const QString& longest,
                                std::int32_t longestPlace) = 0;
    // From now on the statement followed is the one that started at startMs by Clock, with what
    // it reported so far; its session is the one that runs it (progress can be read about it).
    virtual void StatementFollowed(std::int64_t startMs, const StatementProgress& progress) = 0;
    virtual void Follow(const kovra::Connection& session) = 0;
    virtual void Unfollow() = 0;
    // An engine change goes out over the session that the server numbers sessionId, and later
    // ends (converted, refused or its session lost): a driver that cancels the statements in
    // flight from a session of its own (KILL QUERY) knows them by these.
    virtual void StatementSent(unsigned long sessionId) { static_cast<void>(sessionId); }
    virtual void StatementEnded(unsigned long sessionId) { static_cast<void>(sessionId); }
    // A step failed with a database error (a refusal, a failed connection request): the run
    // goes on with the next step.
    virtual void Refused(const kovra::ComError& error) = 0;
    // The place-th marked row is done with: converted (with warnings or not), refused, or found
    // in the target engine already, with no statement sent.
    virtual void RowEnded(std::int32_t place, TableResult result) = 0;
    // Every statement has ended; nothing more comes.
    virtual void RunEnded() = 0;
};

} // namespace velmora
