#pragma once

// The rows of a run's report file: one for each listed table, in grid order. Widget-free.

#include "run/RunOutcome.h"
#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora {

class RunPlan;

// base, tabla, motor_origen, motor_destino, marcada, previsto, motivo_previsto, resultado,
// codigo, mensaje, milisegundos.
QStringList ReportHeader();

// The row of the plan's entry index, which the run left as table.
QStringList ReportFields(const TableOutcome& table, kovra::TargetEngine target, const RunPlan& plan,
                         std::int32_t index);

// The verdicts are the plan's, by entry as the outcome's tables; without them a row is
// "sin comprobar".
std::vector<QStringList> ReportRows(const RunOutcome& outcome, const RunPlan& plan);

// The columns whose fields are numbers where they are not empty: codigo and milisegundos.
std::vector<int> ReportNumberColumns();

} // namespace velmora
