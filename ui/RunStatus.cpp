#include "ui/RunStatus.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kWorking = QStringLiteral("Cambiando...");

} // namespace

void RunStatus::SetRoom(const QFontMetrics& metrics, int width) {
    metrics_ = metrics;
    width_ = width;
    placeLine_.reset();
    measuredParts_.clear();
    advances_.clear();
}

void RunStatus::StartRun(std::int32_t marked, std::vector<std::int64_t> markedBytes,
                         std::int64_t nowMs) {
    marked_ = marked;
    forecast_.Start(std::move(markedBytes), nowMs);
    nowMs_ = nowMs;
}

void RunStatus::StartRow(const QString& database, const QString& table, std::int32_t place,
                         std::int64_t nowMs) {
    database_ = database;
    table_ = table;
    place_ = place;
    rowStartMs_ = nowMs;
    nowMs_ = nowMs;
    progress_ = StatementProgress();
    failures_.clear();
    placeLine_.reset();
}

void RunStatus::Tick(std::int64_t nowMs) {
    nowMs_ = nowMs;
}

void RunStatus::SetProgress(const kovra::ServerProgress& progress, std::int64_t nowMs) {
    nowMs_ = nowMs;
    progress_.Report(progress, nowMs);
}

void RunStatus::EndRow(std::int32_t place, bool converted) {
    if (place > 0)
        forecast_.Finished(static_cast<std::size_t>(place - 1), converted);
}

void RunStatus::SetRunning(std::int32_t count, const QString& longest, std::int32_t longestPlace) {
    if (count != running_ || longest != longest_ || longestPlace != longestPlace_)
        placeLine_.reset();
    running_ = count;
    longest_ = longest;
    longestPlace_ = longestPlace;
}

void RunStatus::ShowStatement(std::int64_t startMs, const StatementProgress& progress,
                              std::int64_t nowMs) {
    rowStartMs_ = startMs;
    nowMs_ = nowMs;
    progress_ = progress;
}

void RunStatus::AddFailure(const QString& line) {
    failures_ << line;
}

QString RunStatus::Text() const {
    if (!placeLine_)
        placeLine_ = placeLine();
    // A failure ends the statement: what was known of it gives way.
    if (!failures_.isEmpty())
        return *placeLine_ + kCrLf + failures_.join(kCrLf);
    // An unmarked row passing by has nothing of its own to tell, unless others are at work.
    if (place_ == 0 && running_ <= 1 && !followsAnother())
        return *placeLine_;
    return *placeLine_ + kCrLf + statementLine();
}

QString RunStatus::placeLine() const {
    QString place = place_ > 0 || followsAnother()
                        ? QStringLiteral("tabla %1 de %2: ").arg(followedPlace()).arg(marked_)
                        : QString();
    if (running_ > 1)
        place.prepend(QStringLiteral("%1 en curso, ").arg(running_));
    // The line names the table whose time and progress the line below tells.
    if (followsAnother())
        return metrics_ ? place + cut(longest_, Qt::ElideMiddle,
                                      width_ - metrics_->horizontalAdvance(place))
                        : place + longest_;
    const QString whole = place + database_ + QLatin1Char('.') + table_;
    if (!metrics_ || fits(whole, width_))
        return whole;
    // Each name is cut in its own middle, so that both stay recognisable by their ends and the
    // dot between them stays in sight. The table has the larger share, since it tells the rows
    // apart; a name that fits in its share is left whole, and the other has the rest.
    const int databaseWidth = metrics_->horizontalAdvance(database_);
    const int tableWidth = metrics_->horizontalAdvance(table_);
    QString line = place;
    for (int room = width_ - metrics_->horizontalAdvance(place + QLatin1Char('.')); room > 0;
         room -= 2) {
        const int databaseShare = room * 2 / 5;
        const int databaseRoom = tableWidth <= room - databaseShare ? room - tableWidth
                                 : databaseWidth <= databaseShare   ? databaseWidth
                                                                    : databaseShare;
        line = place + cut(database_, Qt::ElideMiddle, databaseRoom) + QLatin1Char('.') +
               cut(table_, Qt::ElideMiddle, room - databaseRoom);
        // Measured whole: its parts may not add up to the pixel.
        if (metrics_->horizontalAdvance(line) <= width_)
            break;
    }
    return line;
}

bool RunStatus::followsAnother() const {
    return !longest_.isEmpty() && longestPlace_ > 0;
}

std::int32_t RunStatus::followedPlace() const {
    return followsAnother() ? longestPlace_ : place_;
}

QString RunStatus::statementLine() const {
    const std::int64_t elapsedMs = nowMs_ - rowStartMs_;
    QString elapsed;
    QString stage;
    QString estimate;
    if (elapsedMs >= kQuietMs) {
        elapsed = ElapsedText(elapsedMs);
        stage = progress_.StageText();
        estimate = progress_.EstimateText(nowMs_);
    }
    QString total;
    if (const auto left = forecast_.RemainingMs(static_cast<std::size_t>(followedPlace() - 1),
                                                progress_.Done(nowMs_), nowMs_))
        total = QStringLiteral("en total quedan ") + RemainingText(*left);

    // Measuring is most of what a quick table costs the program: the line is fitted again only
    // when one of its parts changed.
    const QChar apart(QChar::Null);
    QString parts = elapsed + apart + stage + apart + estimate + apart + total;
    if (metrics_ && !measuredParts_.isEmpty() && parts == measuredParts_)
        return fittedLine_;

    // With several tables at work, the line tells of the one in progress longest, which the line
    // above names.
    bool working = true;
    auto compose = [&] {
        QStringList facts;
        for (const QString* part : {&elapsed, &stage, &estimate, &total})
            if (!part->isEmpty())
                facts << *part;
        const QString line = facts.join(QStringLiteral(", "));
        if (!working)
            return line;
        return line.isEmpty() ? kWorking : kWorking + QLatin1Char(' ') + line;
    };
    QString line = compose();
    if (!metrics_)
        return line;
    measuredParts_ = std::move(parts);
    // What matters least goes first: the table's estimate is part of the total, and the place
    // on the line above says already that the row is being changed.
    for (int leaveOut = 0; leaveOut < 4; ++leaveOut) {
        if (fits(line, width_))
            return fittedLine_ = line;
        switch (leaveOut) {
        case 0:
            estimate.clear();
            break;
        case 1:
            working = false;
            break;
        case 2:
            total.clear();
            break;
        default:
            stage.clear();
            break;
        }
        line = compose();
    }
    return fittedLine_ = cut(line, Qt::ElideRight, width_);
}

// Most lines are far from the label's edge: one whose characters' own advances, unrounded and
// with a margin for kerning, are well within the width fits without shaping it; only one near
// the edge, or with characters beyond the first plane, is measured whole.
bool RunStatus::fits(const QString& text, int width) const {
    const QFontMetricsF exact(*metrics_);
    qreal sum = 0;
    for (const QChar each : text) {
        if (each.isSurrogate())
            return metrics_->horizontalAdvance(text) <= width;
        auto known = advances_.constFind(each.unicode());
        if (known == advances_.cend())
            known = advances_.insert(each.unicode(), exact.horizontalAdvance(each));
        sum += *known;
    }
    if (sum * 1.05 + 2 <= width)
        return true;
    return metrics_->horizontalAdvance(text) <= width;
}

QString RunStatus::cut(const QString& text, Qt::TextElideMode mode, int width) const {
    // Measured as the rest is: the eliding's own measure may differ by a fraction of a pixel.
    if (fits(text, width))
        return text;
    return metrics_->elidedText(text, mode, width);
}

} // namespace velmora
