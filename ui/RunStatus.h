#pragma once

#include "db/Database.h"

#include <QFontMetrics>
#include <QHash>
#include <QString>
#include <QStringList>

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

// The progress reports of one statement: its current stage (known by number and name), how far it
// is and, for the copy, when it will be done at the pace since the stage was first seen.
class StatementProgress {
public:
    void Report(const kovra::ServerProgress& progress, std::int64_t nowMs);

    // "copiando 42 %"; empty when the server has reported nothing.
    QString StageText() const;
    // "quedan unos 40 s", for the copy once it is 5 % done; empty otherwise.
    QString EstimateText() const;
    // How much of the whole statement is done, from 0 to 1, as far as its stages tell.
    double Done() const;

private:
    struct Seen {
        kovra::ServerProgress progress;
        double percent; // within 0 and 100
        std::int64_t atMs;
    };
    std::optional<Seen> first_; // the current stage's first report
    std::optional<Seen> last_;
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

// What Label4 shows while a run processes a row, on two lines: the row's place among the marked
// rows and its name, "tabla 12 de 340: gestión.movimientos", then "Cambiando..." with what is
// known of its statement (the time taken, the server's progress, the estimates), or in its place
// one line for each failure signalled since. An unmarked row shows its name alone. Nothing of the
// statement shows in its first second: a table that takes less shows none of it, and costs no
// drawing for it.
class RunStatus {
public:
    // The lines are kept within width pixels of this font: the names are shortened in the
    // middle, and the second line leaves out what matters least.
    void SetRoom(const QFontMetrics& metrics, int width);
    void StartRun(std::int32_t marked, std::vector<std::int64_t> markedBytes, std::int64_t nowMs);
    // A new row, the place-th marked one (from 1), or an unmarked one with place 0; its names as
    // they are to be shown.
    void StartRow(const QString& database, const QString& table, std::int32_t place,
                  std::int64_t nowMs);
    void Tick(std::int64_t nowMs);
    void SetProgress(const kovra::ServerProgress& progress, std::int64_t nowMs);
    // The statement of the place-th marked row ended.
    void EndRow(std::int32_t place, bool converted);
    // How many tables are in progress, and the names of the one whose time and progress the
    // second line shows when that is not the row's own; with more than one, the first line
    // begins with their count.
    void SetRunning(std::int32_t count, const QString& longest);
    // The second line's statement from now on: the one that started at startMs, with what it
    // last reported.
    void ShowStatement(std::int64_t startMs, const std::optional<kovra::ServerProgress>& progress,
                       std::int64_t nowMs);
    void AddFailure(const QString& line);

    QString Text() const;

    static constexpr std::int64_t kQuietMs = 1000;

private:
    QString placeLine() const;
    QString statementLine() const;
    QString cut(const QString& text, Qt::TextElideMode mode, int width) const;
    bool fits(const QString& text, int width) const;

    std::optional<QFontMetrics> metrics_;
    int width_ = 0;
    std::int32_t marked_ = 0;
    RunForecast forecast_;
    QString database_;
    QString table_;
    std::int32_t place_ = 0;
    std::int64_t rowStartMs_ = 0;
    std::int64_t nowMs_ = 0;
    StatementProgress progress_;
    QStringList failures_;
    std::int32_t running_ = 0;
    QString longest_;
    // The first line is measured once a row, whatever the number of paints.
    mutable std::optional<QString> placeLine_;
    // The second line as last fitted, and the parts it was made of.
    mutable QString measuredParts_;
    mutable QString fittedLine_;
    mutable QHash<char16_t, qreal> advances_; // of each character alone, in metrics_
};

} // namespace velmora
