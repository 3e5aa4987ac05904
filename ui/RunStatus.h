#pragma once

#include "db/Database.h"
#include "run/StatementProgress.h"

#include <QFontMetrics>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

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
    // How many tables are in progress, and the names and place of the one whose time and
    // progress the second line shows when that is not the row's own: the first line then names
    // that one. With more than one, the first line begins with their count.
    void SetRunning(std::int32_t count, const QString& longest, std::int32_t longestPlace);
    // The second line's statement from now on: the one that started at startMs, with what it
    // reported so far.
    void ShowStatement(std::int64_t startMs, const StatementProgress& progress, std::int64_t nowMs);
    void AddFailure(const QString& line);

    QString Text() const;

    static constexpr std::int64_t kQuietMs = 1000;

private:
    QString placeLine() const;
    QString statementLine() const;
    // The statement followed is another row's than the one at hand, and its place.
    bool followsAnother() const;
    std::int32_t followedPlace() const;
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
    std::int32_t longestPlace_ = 0;
    // The first line is measured once a row, whatever the number of paints.
    mutable std::optional<QString> placeLine_;
    // The second line as last fitted, and the parts it was made of.
    mutable QString measuredParts_;
    mutable QString fittedLine_;
    mutable QHash<char16_t, qreal> advances_; // of each character alone, in metrics_
};

} // namespace velmora
