#pragma once

// The tooltip of a grid row: its full names, what the catalogue says of its size, and the
// verdict with its reasons. Widget-free.

#include "run/RunOutcome.h"
#include "run/VerdictRules.h"

#include <QString>

namespace velmora {

// The first lines of every row's tooltip: its full names, spelt out as the grid shows them.
QString NamesToolTip(const QString& database, const QString& table);

QString VerdictToolTip(const QString& database, const QString& table,
                       const kovra::CatalogueFacts& facts, const kovra::Verdict& verdict);

// The grid's words for a verdict and for what a run did: "rechazará (1217)", "cambiará",
// "sin comprobar"; "cambiada", "rechazada (1217)".
QString ForecastWords(const kovra::Verdict& verdict);
QString OutcomeWords(const TableOutcome& outcome);

class RunPlan;

// The confirmation's counts: the marked tables, their data as the catalogue estimates it (when it
// knows any) and the sessions the run opens at most.
QString RunCountsText(const RunPlan& plan, int sessions);

// "1,5 MB", "320 KB", "12 bytes".
QString SizeText(std::int64_t bytes);

} // namespace velmora
