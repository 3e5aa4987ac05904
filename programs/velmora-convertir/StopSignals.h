#pragma once

namespace velmora {

// SIGINT and SIGTERM, counted rather than acted on: the run asks between its turns. Installed
// without SA_RESTART, so a read waiting for the user's answer ends at once.
namespace StopSignals {
void Install();
// How many have come since Install.
int Count();
} // namespace StopSignals

} // namespace velmora
