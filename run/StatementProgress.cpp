#include "run/StatementProgress.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kCopying = QStringLiteral("copiando");

// The stages that an engine change goes through, by the words the server's names contain.
QString stageWords(const QString& name) {
    const QString lower = name.toLower();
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
    return std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0);
}

bool sameStage(const kovra::ServerProgress& a, const kovra::ServerProgress& b) {
    return a.stage == b.stage && a.stageName == b.stageName;
}

} // namespace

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
    const auto fives = static_cast<std::int64_t>(std::llround(seconds / 5.0)) * 5;
    if (fives < 60)
        return QStringLiteral("unos %1 s").arg(std::max<std::int64_t>(fives, 5));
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
    if (!first_ || !sameStage(first_->progress, progress))
        first_ = seen;
    last_ = seen;
}

QString StatementProgress::StageText() const {
    return last_ ? ProgressText(last_->progress) : QString();
}

QString StatementProgress::EstimateText() const {
    // Only the copy goes at a steady pace; the other stages' reports jump, or never come.
    if (!last_ || stageWords(last_->progress.stageName) != kCopying || last_->percent < 5.0)
        return QString();
    const double gained = last_->percent - first_->percent;
    const auto spentMs = static_cast<double>(last_->atMs - first_->atMs);
    if (gained <= 0.0 || spentMs <= 0.0)
        return QString();
    const double leftMs = (100.0 - last_->percent) * spentMs / gained;
    return QStringLiteral("quedan ") + RemainingText(std::llround(leftMs));
}

double StatementProgress::Done() const {
    if (!last_)
        return 0.0;
    const kovra::ServerProgress& progress = last_->progress;
    if (progress.stages == 0 || progress.stage < 1 || progress.stage > progress.stages)
        return 0.0;
    return (static_cast<double>(progress.stage - 1) + last_->percent / 100.0) / progress.stages;
}

void RunForecast::Start(std::vector<std::int64_t> bytes, std::int64_t nowMs) {
    bytes_ = std::move(bytes);
    startMs_ = nowMs;
    convertedBytes_ = 0;
    converted_ = false;
    known_ = !bytes_.empty() && std::none_of(bytes_.cbegin(), bytes_.cend(),
                                             [](std::int64_t each) { return each < 0; });
    after_.assign(bytes_.size(), 0);
    std::int64_t sum = 0;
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
    const double leftBytes = size * (1.0 - done) + static_cast<double>(after_[current]);
    return std::llround(leftBytes * static_cast<double>(spentMs) / doneBytes);
}

} // namespace velmora
