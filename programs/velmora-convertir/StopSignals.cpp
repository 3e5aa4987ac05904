/*
 * Counts stop signals in one process-wide counter that the program polls.
 */
#include "velmora-convertir/StopSignals.h"

#include <atomic>
#include <csignal>

namespace velmora {

namespace {

std::atomic<int> received{0};
// A signal handler may use only lock-free atomics: a lock might be held by the very code it
// interrupted.
static_assert(std::atomic<int>::is_always_lock_free);

void count(int) {
    received.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void StopSignals::Install() {
    struct sigaction action = {};
    action.sa_handler = count;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignals::Count() {
    return received.load(std::memory_order_relaxed);
}

} // namespace velmora
