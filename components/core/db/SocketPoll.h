#pragma once

// Waiting on several sessions' sockets at once, in the SocketEvent bits of ServerWait.

#include "db/Database.h"

#include <vector>

namespace kovra {

// poll(2)'s events for what is wanted.
short PollEventsFor(int wanted);
// What became ready of what was wanted. An error or a hang-up counts as ready for the read or
// write that was wanted: that call tells what happened, with the client's message.
int ReadyEventsOf(short revents, int wanted);

// Waits until one of the sockets is ready for what it wants, or timeoutMs passed (-1: no limit),
// and leaves in each what became ready. A socket without a descriptor (negative) is passed over.
// False when the wait itself failed; one that a signal cut short counts as a wait with nothing
// ready.
bool PollSockets(std::vector<ServerWait::WatchedSocket>& sockets, int timeoutMs);

} // namespace kovra
