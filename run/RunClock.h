#pragma once

#include <cstdint>

namespace velmora {

// Where a run takes its time from: a steady count of milliseconds, of which only differences
// mean anything.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual std::int64_t NowMs() const = 0;
};

// The system's monotonic clock.
class SteadyRunClock final : public RunClock {
public:
    std::int64_t NowMs() const override;
};

} // namespace velmora
