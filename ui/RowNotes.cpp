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

QString VerdictToolTip(const QString& database, const QString& table,
                       const kovra::CatalogueFacts& facts, const kovra::Verdict& verdict) {
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    // Names as the grid shows them: a line break in a name cannot fake a line of the tooltip.
    QStringList lines{QStringLiteral("Base de datos: ") + kovra::VisibleText(database),
                      QStringLiteral("Tabla: ") + kovra::VisibleText(table)};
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
