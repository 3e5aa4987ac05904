/*
 * Translates between ServerWait's event bits and those of poll(2), and waits on several sockets in
 * one call.
 */
#include "db/SocketPoll.h"

#include <poll.h>

#include <cerrno>

namespace kovra {

short PollEventsFor(int wanted) {
    short events = 0;
    if (wanted & ServerWait::Readable)
        events |= POLLIN;
    if (wanted & ServerWait::Writable)
        events |= POLLOUT;
    if (wanted & ServerWait::Exceptional)
        events |= POLLPRI;
    return events;
}

int ReadyEventsOf(short revents, int wanted) {
    int ready = 0;
    if (revents & POLLIN)
        ready |= ServerWait::Readable;
    if (revents & POLLOUT)
        ready |= ServerWait::Writable;
    if (revents & POLLPRI)
        ready |= ServerWait::Exceptional;
    // These come unasked. With only Readable wanted, a hang-up gives Readable; with only
    // Exceptional wanted, it gives nothing.
    if (revents & (POLLERR | POLLHUP | POLLNVAL))
        ready |= wanted & (ServerWait::Readable | ServerWait::Writable);
    return ready;
}

bool PollSockets(std::vector<ServerWait::WatchedSocket>& sockets, int timeoutMs) {
    std::vector<pollfd> watched;
    watched.reserve(sockets.size());
    for (const ServerWait::WatchedSocket& socket : sockets)
        watched.push_back({socket.fd, PollEventsFor(socket.wanted), 0});
    const int polled = ::poll(watched.data(), watched.size(), timeoutMs);
    // watched was filled in the order of sockets, so index i is the same socket in both. A timeout
    // or a failure writes 0, which clears what an earlier wait left.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        sockets[i].ready = polled > 0 ? ReadyEventsOf(watched[i].revents, sockets[i].wanted) : 0;
    return polled >= 0 || errno == EINTR;
}

} // namespace kovra
