#include "run/RunReport.h"

#include "db/ServerMessageText.h"

namespace velmora {

QStringList ReportHeader() {
    return {QStringLiteral("base"),
            QStringLiteral("tabla"),
            QStringLiteral("motor_origen"),
            QStringLiteral("motor_destino"),
            QStringLiteral("marcada"),
            QStringLiteral("previsto"),
            QStringLiteral("motivo_previsto"),
            QStringLiteral("resultado"),
            QStringLiteral("codigo"),
            QStringLiteral("mensaje"),
            QStringLiteral("segundos")};
}

QString ResultWord(TableResult result) {
    switch (result) {
    case TableResult::NotMarked:
        return QStringLiteral("no marcada");
    case TableResult::Unprocessed:
        return QStringLiteral("sin procesar");
    case TableResult::Converted:
        return QStringLiteral("cambiada");
    case TableResult::ConvertedWithWarnings:
        return QStringLiteral("cambiada con avisos");
    case TableResult::Refused:
        return QStringLiteral("rechazada");
    }
    return QString();
}

std::vector<QStringList> ReportRows(const RunOutcome& outcome,
                                    const std::vector<kovra::Verdict>& verdicts,
                                    kovra::TargetEngine target) {
    const bool toMyIsam = target == kovra::TargetEngine::MyIsam;
    const QString source = toMyIsam ? QStringLiteral("InnoDB") : QStringLiteral("MyISAM");
    const QString destination = toMyIsam ? QStringLiteral("MyISAM") : QStringLiteral("InnoDB");
    std::vector<QStringList> rows;
    rows.reserve(outcome.tables.size());
    for (std::size_t i = 0; i < outcome.tables.size(); ++i) {
        const TableOutcome& table = outcome.tables[i];
        const bool known = i < verdicts.size();
        const int code = table.messages.empty() ? 0 : table.messages.front().code;
        rows.push_back(
            {table.database, table.table, source, destination,
             table.result == TableResult::NotMarked ? QStringLiteral("no") : QStringLiteral("sí"),
             known ? kovra::ForecastWord(verdicts[i].forecast)
                   : kovra::ForecastWord(kovra::Forecast::Unchecked),
             known ? verdicts[i].reasons.join(QStringLiteral(" | ")) : QString(),
             ResultWord(table.result), code == 0 ? QString() : QString::number(code),
             kovra::MessagesLine(table.messages),
             table.seconds ? QString::number(*table.seconds, 'f', 3) : QString()});
    }
    return rows;
}

} // namespace velmora
