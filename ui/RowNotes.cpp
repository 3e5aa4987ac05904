#include "ui/RowNotes.h"

#include "text/VisibleText.h"

#include <QLocale>
#include <QStringList>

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
