#include "run/RunClock.h"

#include <chrono>

namespace velmora {

// Counts whole milliseconds, dropping any fraction, so short differences may read as zero.
std::int64_t SteadyRunClock::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace velmora
