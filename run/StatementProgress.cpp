/*
 * Turns a statement's progress reports into a stage text, a remaining time and a done fraction,
 * and forecasts a whole run from its table sizes. Report keeps the first and last sight of the
 * copy stage and the time it ended; msPerPercent and copyMs derive the copy's pace and length from
 * them, and RemainingMs, Done and TimesAt build on those. What follows the copy is estimated as a
 * ratio of its length, the kind of ratio StagePace works out from the times it is given.
 * RunForecast keeps its own state and goes by bytes converted over time spent.
 */
#include "run/StatementProgress.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Report compares with these two to recognise a copy, so they are more than display text.
const QString kCopying = QStringLiteral("copiando");
const QString kCopyingOnline = QStringLiteral("copiando en línea");

// The stages that an engine change goes through, by the words the server's names contain.
QString stageWords(const QString& name) {
    // The order of the tests matters: "online copy" also contains "copy", and "Repair by sorting"
    // has to count as building indexes before "sort" is tried. A name that matches nothing gives
    // an empty text, and ProgressText then falls back on the stage number.
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("online copy")))
        return kCopyingOnline;
    if (lower.contains(QLatin1String("copy")))
        return kCopying;
    if (lower.contains(QLatin1String("key")) || lower.contains(QLatin1String("index")) ||
        lower.contains(QLatin1String("repair")))
        return QStringLiteral("creando índices");
    if (lower.contains(QLatin1String("sort")))
        return QStringLiteral("ordenando");
    if (lower.contains(QLatin1String("rename")))
        return QStringLiteral("renombrando");
    // A statement held by another session's lock ("Waiting for table metadata lock").
    if (lower.contains(QLatin1String("lock")))
        return QStringLiteral("esperando un bloqueo de otra sesión");
    return QString();
}

// Whatever the server sends stays within 0 and 100.
double boundedPercent(double percent) {
    // NaN compares false with both bounds, so clamping alone would not bring it into range.
    return std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0);
}

bool sameStage(const kovra::ServerProgress& a, const kovra::ServerProgress& b) {
    return a.stage == b.stage && a.stageName == b.stageName;
}

} // namespace

// Gives nothing below one second, then 65000 ms as "1:05" and 3725000 ms as "1:02:05".
QString ElapsedText(std::int64_t ms) {
    const std::int64_t seconds = ms / 1000;
    if (seconds < 1)
        return QString();
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    const QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes).arg(rest);
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
}

QString RemainingText(std::int64_t ms) {
    const double seconds = static_cast<double>(std::max<std::int64_t>(ms, 0)) / 1000.0;
    // Rounded to steps of 5 s and never shown below 5: 57400 ms gives 55 s, while 58000 ms rounds
    // to 60 and goes on to the minutes as 1 min.
    const auto fives = static_cast<std::int64_t>(std::llround(seconds / 5.0)) * 5;
    if (fives < 60)
        return QStringLiteral("unos %1 s").arg(std::max<std::int64_t>(fives, 5));
    // Rounded before the hours are split off, so 59.6 minutes become "1 h" and not 60 min.
    const auto minutes = std::max<std::int64_t>(std::llround(seconds / 60.0), 1);
    if (minutes < 60)
        return QStringLiteral("unos %1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString ProgressText(const kovra::ServerProgress& progress) {
    // Down, so that 100 % means done.
    const auto percent = static_cast<int>(std::floor(boundedPercent(progress.percent)));
    const QString words = stageWords(progress.stageName);
    // A statement without stages has nothing to count.
    if (progress.stages == 0)
        return words;
    if (words.isEmpty()) {
        const QString stage =
            QStringLiteral("etapa %1 de %2").arg(progress.stage).arg(progress.stages);
        return percent > 0 ? stage + QStringLiteral(": %1 %").arg(percent) : stage;
    }
    return percent > 0 ? words + QStringLiteral(" %1 %").arg(percent) : words;
}

void StatementProgress::Report(const kovra::ServerProgress& progress, std::int64_t nowMs) {
    const Seen seen{progress, boundedPercent(progress.percent), nowMs};
    if (!first_ || !sameStage(first_->progress, progress)) {
        // Has to run before last_ is replaced: copying() still looks at the previous report here,
        // and so tells whether the stage now left was the copy.
        if (copying())
            copyEndMs_ = nowMs;
        first_ = seen;
        if (const QString words = stageWords(progress.stageName);
            words == kCopying || words == kCopyingOnline) {
            // A copy again is a copy anew.
            copyFirst_ = seen;
            copyEndMs_.reset();
            stageAfterCopy_ = progress.stage < progress.stages;
        }
    }
    last_ = seen;
    if (copying())
        copyLast_ = seen;
}

// Report relies on this twice, before and after it sets last_; the end time keeps a finished copy
// from counting as going on.
bool StatementProgress::copying() const {
    return last_ && copyFirst_ && sameStage(last_->progress, copyFirst_->progress) && !copyEndMs_;
}

std::optional<double> StatementProgress::msPerPercent() const {
    if (!copyFirst_ || !copyLast_)
        return std::nullopt;
    // From 10 % at 2000 ms to 30 % at 6000 ms the pace is 4000 / 20 = 200 ms per percent. A single
    // report, or a percentage that did not rise, gives no pace.
    const double gained = copyLast_->percent - copyFirst_->percent;
    const auto spentMs = static_cast<double>(copyLast_->atMs - copyFirst_->atMs);
    if (gained <= 0.0 || spentMs <= 0.0)
        return std::nullopt;
    return spentMs / gained;
}

std::optional<double> StatementProgress::copyMs() const {
    const std::optional<double> pace = msPerPercent();
    // At 200 ms per percent a copy still going is taken to last 20000 ms in all. One first seen at
    // 10 % at 2000 ms and ended at 20500 ms lasted 18500 + 2000 = 20500 ms.
    if (!copyEndMs_)
        return pace ? std::optional<double>(*pace * 100.0) : std::nullopt;
    // Measured to its end, with what came before its first report at the pace seen; without a
    // pace, only a copy seen from its start has a length.
    const double before =
        pace ? *pace * copyFirst_->percent : (copyFirst_->percent < 1.0 ? 0.0 : -1.0);
    if (before < 0.0)
        return std::nullopt;
    return static_cast<double>(*copyEndMs_ - copyFirst_->atMs) + before;
}

QString StatementProgress::StageText() const {
    return last_ ? ProgressText(last_->progress) : QString();
}

std::optional<std::int64_t> StatementProgress::RemainingMs(std::int64_t nowMs) const {
    if (!last_ || !copyFirst_)
        return std::nullopt;
    const std::optional<double> copy = copyMs();
    if (copying()) {
        // Only the copy goes at a steady pace; the other stages' reports jump, or never come.
        const std::optional<double> pace = msPerPercent();
        if (last_->percent < 5.0 || !pace)
            return std::nullopt;
        // The copy has a length here: while it goes on, copyMs gives one whenever there is a pace.
        // At 30 %, with 200 ms per percent and a ratio of 0.5, the result is 70 * 200 + 10000 =
        // 24000 ms.
        const double after = stageAfterCopy_ ? afterCopyRatio_ * *copy : 0.0;
        return std::llround((100.0 - last_->percent) * *pace + after);
    }
    if (!copyEndMs_ || !stageAfterCopy_ || !copy)
        return std::nullopt;
    // A stage that overruns its estimate gives no time at all, instead of a negative one.
    const double left = afterCopyRatio_ * *copy - static_cast<double>(nowMs - *copyEndMs_);
    if (left < 0.0)
        return std::nullopt;
    return std::llround(left);
}

QString StatementProgress::EstimateText(std::int64_t nowMs) const {
    const std::optional<std::int64_t> left = RemainingMs(nowMs);
    return left ? QStringLiteral("quedan ") + RemainingText(*left) : QString();
}

double StatementProgress::Done(std::int64_t nowMs) const {
    if (!last_)
        return 0.0;
    const std::optional<double> copy = copyMs();
    if (copyFirst_ && stageAfterCopy_ && copy && *copy > 0.0) {
        // The copy's part of the whole: a ratio of 0.5 gives it two thirds, so a copy at 30 %
        // stands at 0.2. The time since its end then fills the last third, held at 1 if it
        // overruns.
        const double copyShare = 1.0 / (1.0 + afterCopyRatio_);
        if (copying())
            return copyShare * copyLast_->percent / 100.0;
        if (copyEndMs_) {
            const double afterMs = afterCopyRatio_ * *copy;
            const double afterDone =
                afterMs > 0.0 ? static_cast<double>(nowMs - *copyEndMs_) / afterMs : 1.0;
            return copyShare + (1.0 - copyShare) * std::clamp(afterDone, 0.0, 1.0);
        }
    }
    // Without a copy of known length that has a stage after it, stages count as equal: stage 2 of
    // 4 at 50 % gives (1 + 0.5) / 4 = 0.375.
    const kovra::ServerProgress& progress = last_->progress;
    if (progress.stages == 0 || progress.stage < 1 || progress.stage > progress.stages)
        return 0.0;
    return (static_cast<double>(progress.stage - 1) + last_->percent / 100.0) / progress.stages;
}

std::optional<StageTimes> StatementProgress::TimesAt(std::int64_t endMs) const {
    if (!copyFirst_)
        return std::nullopt;
    // A copy that was still going when the statement ended ended with it.
    StatementProgress ended = *this;
    if (!ended.copyEndMs_)
        ended.copyEndMs_ = endMs;
    const std::optional<double> copy = ended.copyMs();
    if (!copy || *copy <= 0.0)
        return std::nullopt;
    return StageTimes{std::llround(*copy), std::max<std::int64_t>(endMs - *ended.copyEndMs_, 0)};
}

void StagePace::Learn(const StageTimes& times) {
    // Sums, not a mean of ratios, so longer statements weigh more: 5000 after 10000 ms and 5000
    // after 30000 ms give 0.25. With no copy time learnt, the ratio is 1.
    copyMs_ += times.copyMs;
    afterCopyMs_ += times.afterCopyMs;
}

double StagePace::AfterCopyRatio() const {
    return copyMs_ > 0 ? static_cast<double>(afterCopyMs_) / static_cast<double>(copyMs_) : 1.0;
}

void RunForecast::Start(std::vector<std::int64_t> bytes, std::int64_t nowMs) {
    bytes_ = std::move(bytes);
    startMs_ = nowMs;
    convertedBytes_ = 0;
    converted_ = false;
    // One table of unknown size is enough to rule out a forecast for the whole run.
    known_ = !bytes_.empty() && std::none_of(bytes_.cbegin(), bytes_.cend(),
                                             [](std::int64_t each) { return each < 0; });
    after_.assign(bytes_.size(), 0);
    std::int64_t sum = 0;
    // Walks backwards so that each entry holds the bytes of the tables after it: sizes 10, 20, 30
    // give 50, 30, 0.
    for (std::size_t i = bytes_.size(); i-- > 0;) {
        after_[i] = sum;
        sum += std::max<std::int64_t>(bytes_[i], 0);
    }
}

void RunForecast::Finished(std::size_t index, bool converted) {
    if (!converted || index >= bytes_.size())
        return;
    converted_ = true;
    convertedBytes_ += std::max<std::int64_t>(bytes_[index], 0);
}

std::optional<std::int64_t> RunForecast::RemainingMs(std::size_t current, double currentDone,
                                                     std::int64_t nowMs) const {
    const std::int64_t spentMs = nowMs - startMs_;
    if (!known_ || !converted_ || spentMs < kFirstMinuteMs || current >= bytes_.size())
        return std::nullopt;
    const double done = std::clamp(currentDone, 0.0, 1.0);
    const auto size = static_cast<double>(bytes_[current]);
    const double doneBytes = static_cast<double>(convertedBytes_) + size * done;
    if (doneBytes <= 0.0)
        return std::nullopt;
    // With sizes 10, 20, 30, the first converted and the second half done, 20 bytes are done and
    // 10 + 30 = 40 are left, so the rest takes twice the time spent so far.
    const double leftBytes = size * (1.0 - done) + static_cast<double>(after_[current]);
    return std::llround(leftBytes * static_cast<double>(spentMs) / doneBytes);
}

} // namespace velmora
