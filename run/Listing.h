#pragma once

// The listing of the tables a run may convert, the same for the window and the terminal.

#include "db/Database.h"
#include "run/VerdictRules.h"

#include <QString>

namespace kovra {
class BasesDD;
} // namespace kovra

namespace velmora {

class RunPlan;
class TableSelection;

// The listing's source, for BasesDD::AbrirTabla: every table of the engine ("InnoDB" or "MyISAM",
// a literal of the caller's: nothing else reaches the query) in every database but the two system
// schemas, and no sequence.
QString ListingSource(const QString& engine);
// Its fields, database then table, in the listing's order.
QString ListingFields();

// The engine whose tables a run towards target converts.
QString SourceEngine(kovra::TargetEngine target);

// Fills the plan, cleared first, with the listing for a run towards target, each entry marked;
// with a selection, only the entries it takes.
void LoadListing(kovra::BasesDD& bases, kovra::ConnectionRef& connection,
                 kovra::TargetEngine target, RunPlan& plan,
                 const TableSelection* selection = nullptr);

} // namespace velmora
