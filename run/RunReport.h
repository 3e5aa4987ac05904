#pragma once

// The rows of a run's report file: one for each listed table, in grid order. Widget-free.

#include "run/RunOutcome.h"
#include "run/VerdictRules.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

// base, tabla, motor_origen, motor_destino, marcada, previsto, motivo_previsto, resultado,
// codigo, mensaje, segundos.
QStringList ReportHeader();

// verdicts is by data row, as the outcome's tables; a row without one is "sin comprobar".
std::vector<QStringList> ReportRows(const RunOutcome& outcome,
                                    const std::vector<kovra::Verdict>& verdicts,
                                    kovra::TargetEngine target);

// The word of the report and the tooltip: "cambiada", "cambiada con avisos", "rechazada",
// "sin procesar", "no marcada".
QString ResultWord(TableResult result);

} // namespace velmora
