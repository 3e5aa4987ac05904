/*
 * Turns a run's outcome and its plan into the text rows of the report. ReportRows passes each
 * table's position as the plan's entry index, so both must be in the same order. The header, the
 * fields and the number columns agree by position alone: a column moved in one has to move in the
 * others.
 */
#include "run/RunReport.h"

#include "db/ServerMessageText.h"
#include "run/Listing.h"
#include "run/RunPlan.h"

#include <cmath>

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
            QStringLiteral("milisegundos")};
}

QStringList ReportFields(const TableOutcome& table, kovra::TargetEngine target, const RunPlan& plan,
                         std::int32_t index) {
    // The size is tested before VerdictOf is called, so an index past the plan's end gives an
    // unchecked row with no reasons.
    const bool known = plan.VerdictsKnown() && index < plan.Size();
    const kovra::Verdict verdict = known ? plan.VerdictOf(index) : kovra::Verdict{};
    // Only the first message's code is reported; 0 stands for none and leaves the field empty.
    const int code = table.messages.empty() ? 0 : table.messages.front().code;
    // An engine that was not found, or is empty, falls back to the one SourceEngine gives for the
    // target. A table without a time leaves its last field empty.
    return {table.database, table.table,
            table.engineFound && !table.engineFound->isEmpty() ? *table.engineFound
                                                               : SourceEngine(target),
            kovra::EngineName(target),
            table.result == TableResult::NotMarked ? QStringLiteral("no") : QStringLiteral("sí"),
            known ? kovra::ForecastWord(verdict.forecast)
                  : kovra::ForecastWord(kovra::Forecast::Unchecked),
            known ? verdict.reasons.join(QStringLiteral(" | ")) : QString(),
            ResultWord(table.result), code == 0 ? QString() : QString::number(code),
            kovra::MessagesLine(table.messages),
            // Whole milliseconds: a decimal separator is read as a thousands separator in some
            // locales (24.065 s became 24065 in a Spanish spreadsheet).
            table.seconds ? QString::number(std::llround(*table.seconds * 1000)) : QString()};
}

std::vector<QStringList> ReportRows(const RunOutcome& outcome, const RunPlan& plan) {
    std::vector<QStringList> rows;
    rows.reserve(outcome.tables.size());
    for (std::size_t i = 0; i < outcome.tables.size(); ++i)
        rows.push_back(
            ReportFields(outcome.tables[i], outcome.target, plan, static_cast<std::int32_t>(i)));
    return rows;
}

std::vector<int> ReportNumberColumns() {
    // Counted from 0: codigo is 8 and milisegundos is 10.
    return {8, 10};
}

} // namespace velmora
