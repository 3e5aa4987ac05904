#pragma once

// The rows of a run's report file: one for each listed table, in grid order. Widget-free.

#include "run/RunOutcome.h"
#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

class RunPlan;

// base, tabla, motor_origen, motor_destino, marcada, previsto, motivo_previsto, resultado,
// codigo, mensaje, milisegundos.
QStringList ReportHeader();

// The verdicts are the plan's, by entry as the outcome's tables; without them a row is
// "sin comprobar".
std::vector<QStringList> ReportRows(const RunOutcome& outcome, const RunPlan& plan);

} // namespace velmora
