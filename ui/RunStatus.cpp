#include "RunStatus.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The stages that an engine change goes through, by the words the server's names contain.
QString stageWords(const QString& name) {
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("copy")))
        return QStringLiteral("copiando");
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

QString ProgressText(const kovra::ServerProgress& progress) {
    // Down, so that 100 % means done; whatever the server sends stays within 0 and 100.
    const double bounded =
        std::clamp(std::isnan(progress.percent) ? 0.0 : progress.percent, 0.0, 100.0);
    const QString percent = QStringLiteral("%1 %").arg(static_cast<int>(std::floor(bounded)));
    QString words = stageWords(progress.stageName);
    // A statement without stages has nothing to count.
    if (progress.stages == 0)
        return words;
    if (words.isEmpty())
        words = QStringLiteral("etapa %1 de %2:").arg(progress.stage).arg(progress.stages);
    return words + QLatin1Char(' ') + percent;
}

void RunStatus::StartRow(const QString& caption) {
    caption_ = caption;
    elapsed_.clear();
    progress_.clear();
    failures_.clear();
}

void RunStatus::SetElapsed(std::int64_t ms) {
    elapsed_ = ElapsedText(ms);
}

void RunStatus::SetProgress(const kovra::ServerProgress& progress) {
    progress_ = ProgressText(progress);
}

void RunStatus::AddFailure(const QString& line) {
    failures_ << line;
}

QString RunStatus::Text() const {
    QString text = caption_;
    if (!elapsed_.isEmpty() || !progress_.isEmpty()) {
        text += QLatin1Char(' ') + elapsed_;
        if (!elapsed_.isEmpty() && !progress_.isEmpty())
            text += QStringLiteral(", ");
        text += progress_;
    }
    for (const QString& failure : failures_)
        text += kCrLf + failure;
    return text;
}

} // namespace velmora
