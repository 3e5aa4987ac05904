#pragma once

// How far a statement and a run are, in the words of the status line: the window's and the
// terminal's alike.

#include "db/Database.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The time a table has taken so far as the status line shows it: nothing under one second, then
// "0:07", "12:30", "1:02:10".
QString ElapsedText(std::int64_t ms);

// What is left, as roughly as an estimate deserves: "unos 40 s" (to 5 s, never less than 5),
// "unos 3 min", "1 h 20 min".
QString RemainingText(std::int64_t ms);

// The server's progress report in the user's words, "copiando 42 %"; a stage that has no
// Spanish name here goes by its number, "etapa 2 de 3: 42 %". A stage at 0 % goes by its name
// alone: a percentage that does not move reads as a hang.
QString ProgressText(const kovra::ServerProgress& progress);

// How long a statement takes, copy and all: what it spent copying, and what it spent after the
// copy (building the indexes, mostly).
struct StageTimes {
    std::int64_t copyMs = 0;
    std::int64_t afterCopyMs = 0;
};

// The progress reports of one statement: its current stage (known by number and name), how far it
// is and, once the copy is 5 % done, when the whole statement will be: the copy at its pace since
// it was first seen, then the stages after it, expected to take the run's learnt share of the
// copy's time (StagePace). The server reports no progress within those stages.
class StatementProgress {
public:
    void Report(const kovra::ServerProgress& progress, std::int64_t nowMs);
    // The stages after the copy take this many times the copy's time; 1 until told.
    void SetAfterCopyRatio(double ratio) { afterCopyRatio_ = ratio; }

    // "copiando 42 %"; empty when the server has reported nothing.
    QString StageText() const;
    // "quedan unos 40 s"; empty while nothing can be told, or once the stages after the copy
    // outlast what was expected of them.
    QString EstimateText(std::int64_t nowMs) const;
    std::optional<std::int64_t> RemainingMs(std::int64_t nowMs) const;
    // How much of the whole statement is done, from 0 to 1, as far as its stages tell.
    double Done(std::int64_t nowMs) const;
    // The statement's stages, now that it ended at endMs: none when its copy was not seen from
    // start to end well enough to tell its length.
    std::optional<StageTimes> TimesAt(std::int64_t endMs) const;

private:
    struct Seen {
        kovra::ServerProgress progress;
        double percent; // within 0 and 100
        std::int64_t atMs;
    };
    bool copying() const;
    // The copy's whole length at its pace, or as measured once it ended; none unknown.
    std::optional<double> copyMs() const;
    std::optional<double> msPerPercent() const;

    std::optional<Seen> first_; // the current stage's first report
    std::optional<Seen> last_;
    // The copy's first and last reports, kept once it is over; the first report after it.
    std::optional<Seen> copyFirst_;
    std::optional<Seen> copyLast_;
    std::optional<std::int64_t> copyEndMs_;
    bool stageAfterCopy_ = false; // the copy is not the statement's last stage
    double afterCopyRatio_ = 1.0;
};

// The share of the copy's time that the stages after it take, learnt from the statements that
// converted so far in the run: the sum of their times after the copy against their copies'.
class StagePace {
public:
    void Learn(const StageTimes& times);
    // 1 before any statement taught it.
    double AfterCopyRatio() const;

private:
    std::int64_t copyMs_ = 0;
    std::int64_t afterCopyMs_ = 0;
};

// What the run has left, at the pace of the tables it converted: from the catalogue's sizes of
// the marked tables in the run's order.
class RunForecast {
public:
    // bytes: -1 where the catalogue does not know; empty when there is no catalogue.
    void Start(std::vector<std::int64_t> bytes, std::int64_t nowMs);
    // The marked table at index (from 0) is done with; only a converted one tells the pace, since
    // a refusal mostly comes before any row is copied.
    void Finished(std::size_t index, bool converted);
    // None in the run's first minute, before a table converted, or when a size is unknown. The
    // table at current counts as done as far as its progress says, both in the pace and in what
    // is left.
    std::optional<std::int64_t> RemainingMs(std::size_t current, double currentDone,
                                            std::int64_t nowMs) const;

    static constexpr std::int64_t kFirstMinuteMs = 60000;

private:
    std::vector<std::int64_t> bytes_;
    std::vector<std::int64_t> after_; // after_[i]: the bytes of the tables after the i-th
    bool known_ = false;
    std::int64_t startMs_ = 0;
    std::int64_t convertedBytes_ = 0;
    bool converted_ = false;
};

} // namespace velmora
