#include "ui/RowNotes.h"

#include "run/RunPlan.h"
#include "text/VisibleText.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>

namespace velmora {

QString SizeText(std::int64_t bytes) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    if (bytes < 1024)
        return spanish.toString(bytes) + QStringLiteral(" bytes");
    if (bytes < 1024 * 1024)
        return spanish.toString(static_cast<double>(bytes) / 1024.0, 'f', 1) +
               QStringLiteral(" KB");
    return spanish.toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" MB");
}

QString ForecastWords(const kovra::Verdict& verdict) {
    const QString word = kovra::ForecastWord(verdict.forecast);
    return verdict.code == 0 ? word : QStringLiteral("%1 (%2)").arg(word).arg(verdict.code);
}

QString OutcomeWords(const TableOutcome& outcome) {
    const QString word = ResultWord(outcome.result);
    if (outcome.result != TableResult::Refused &&
        outcome.result != TableResult::ConvertedWithWarnings)
        return word;
    for (const kovra::ServerMessage& message : outcome.messages)
        if (message.code != 0)
            return QStringLiteral("%1 (%2)").arg(word).arg(message.code);
    return word;
}

QString RunCountsText(const RunPlan& plan, int sessions) {
    const std::int32_t marked = plan.MarkedCount();
    std::int64_t bytes = 0;
    std::int32_t sized = 0;
    for (std::int32_t index = 0; index < plan.Size(); ++index)
        if (plan.Marked(index) && plan.BytesOf(index) >= 0) {
            bytes += plan.BytesOf(index);
            ++sized;
        }
    QStringList lines{marked == 1 ? QStringLiteral("1 tabla marcada")
                                  : QStringLiteral("%1 tablas marcadas").arg(marked)};
    if (sized > 0)
        lines << SizeText(bytes) + (sized == marked
                                        ? QStringLiteral(" de datos (estimación del catálogo)")
                                        : QStringLiteral(" de datos en %1 de ellas (estimación del "
                                                         "catálogo)")
                                              .arg(sized));
    const int opened = std::max(1, std::min(sessions, marked));
    // The run opens more sessions only while they make it go faster.
    lines << (opened == 1 ? QStringLiteral("1 sesión")
                          : QStringLiteral("hasta %1 sesiones a la vez").arg(opened));
    return lines.join(QStringLiteral("\n"));
}

QString NamesToolTip(const QString& database, const QString& table) {
    // Names as the grid shows them: a line break in a name cannot fake a line of the tooltip.
    return QStringLiteral("Base de datos: ") + kovra::VisibleText(database) +
           QStringLiteral("\nTabla: ") + kovra::VisibleText(table);
}

QString VerdictToolTip(const QString& database, const QString& table,
                       const kovra::CatalogueFacts& facts, const kovra::Verdict& verdict) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QStringList lines{NamesToolTip(database, table)};
    QStringList size;
    if (facts.rows >= 0)
        size << QStringLiteral("%1 filas (estimación del servidor)")
                    .arg(spanish.toString(facts.rows));
    if (facts.bytes >= 0)
        size << SizeText(facts.bytes);
    if (!size.isEmpty())
        lines << size.join(QStringLiteral(", "));
    lines << QStringLiteral("Previsto: ") + kovra::ForecastWord(verdict.forecast);
    for (const QString& reason : verdict.reasons)
        lines << QStringLiteral("· ") + kovra::VisibleText(reason);
    return lines.join(QLatin1Char('\n'));
}

} // namespace velmora
