#pragma once

#include "velmora-convertir/CommandLine.h"

#include <QByteArray>

namespace velmora {

class RunPlan;

// What --comprobar prints of the plan's entries and their verdicts: the report's columns, with
// nothing processed, as CSV (RFC 4180, no byte-order mark: it is read by programs), as a JSON
// array of objects keyed by the columns, or as a table for the eye with the names spelt out as
// the window shows them.
QByteArray CheckOutput(const RunPlan& plan, Options::Format format);

// Whether a marked entry will be refused by the server.
bool AnyRefusalForeseen(const RunPlan& plan);

} // namespace velmora
