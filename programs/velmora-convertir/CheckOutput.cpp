/*
 * Renders a run plan as text before anything is converted, and tells whether a marked entry is
 * forecast to be refused. The table for the eye is laid out here straight from the plan. CSV and
 * JSON instead share the header and rows of the run report, built from an outcome in which no
 * entry has been processed.
 */
#include "velmora-convertir/CheckOutput.h"

#include "run/CsvReport.h"
#include "run/RunPlan.h"
#include "run/RunReport.h"
#include "text/VisibleText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace velmora {

namespace {

// Takes the place of a finished run's outcome so that ReportRows can serve a check as well;
// entries follow the plan's order.
RunOutcome nothingProcessed(const RunPlan& plan) {
    RunOutcome outcome;
    outcome.target = plan.Target();
    for (std::int32_t i = 0; i < plan.Size(); ++i)
        outcome.tables.push_back(
            {plan.Database(i),
             plan.Table(i),
             plan.Marked(i) ? TableResult::Unprocessed : TableResult::NotMarked,
             {},
             {}});
    return outcome;
}

QByteArray table(const RunPlan& plan) {
    const QStringList header{QStringLiteral("base"), QStringLiteral("tabla"),
                             QStringLiteral("previsto"), QStringLiteral("motivo")};
    std::vector<QStringList> rows;
    for (std::int32_t i = 0; i < plan.Size(); ++i) {
        const kovra::Verdict verdict = plan.VerdictOf(i);
        rows.push_back({kovra::VisibleText(plan.Database(i)), kovra::VisibleText(plan.Table(i)),
                        kovra::ForecastWord(plan.VerdictsKnown() ? verdict.forecast
                                                                 : kovra::Forecast::Unchecked),
                        kovra::VisibleText(verdict.reasons.join(QStringLiteral("; ")))});
    }
    std::vector<qsizetype> widths;
    for (const QString& title : header)
        widths.push_back(title.size());
    // The last column is neither measured nor padded, so a long reason widens nothing. The others
    // get two spaces beyond their widest cell: a widest name of 10 gives a column of 12.
    for (const QStringList& row : rows)
        for (std::size_t c = 0; c + 1 < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[static_cast<qsizetype>(c)].size());
    QString text;
    const auto line = [&](const QStringList& fields) {
        QString out;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            const QString& field = fields[static_cast<qsizetype>(c)];
            out += c + 1 < widths.size() ? field.leftJustified(widths[c] + 2) : field;
        }
        text += out.trimmed() + QLatin1Char('\n');
    };
    line(header);
    for (const QStringList& row : rows)
        line(row);
    return text.toUtf8();
}

} // namespace

QByteArray CheckOutput(const RunPlan& plan, Options::Format format) {
    if (format == Options::Format::Table)
        return table(plan);
    const QStringList header = ReportHeader();
    const std::vector<QStringList> rows = ReportRows(nothingProcessed(plan), plan);
    if (format == Options::Format::Csv) {
        QByteArray document = kovra::CsvDocument(header, rows);
        // Testing for the mark first keeps the header's own first three bytes when there is none.
        if (document.startsWith("\xEF\xBB\xBF"))
            document.remove(0, 3);
        return document;
    }
    QJsonArray array;
    for (const QStringList& row : rows) {
        QJsonObject object;
        // QJsonObject keeps its keys sorted, so members come out in alphabetical order, not in
        // that of the columns.
        for (qsizetype c = 0; c < header.size(); ++c)
            object.insert(header[c], row[c]);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Unmarked entries do not count, and an empty plan gives false.
bool AnyRefusalForeseen(const RunPlan& plan) {
    for (std::int32_t i = 0; i < plan.Size(); ++i)
        if (plan.Marked(i) && plan.ForecastOf(i) == kovra::Forecast::Refuses)
            return true;
    return false;
}

} // namespace velmora
