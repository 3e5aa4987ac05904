#pragma once

#include "run/RunClock.h"
#include "run/RunObserver.h"

#include <cstdint>

namespace testing_support {

// A run's clock that only the test moves.
class SetRunClock final : public velmora::RunClock {
public:
    std::int64_t NowMs() const override { return now; }
    std::int64_t now = 0;
};

// Takes whatever the run tells and does nothing with it; a test overrides what it looks at.
class QuietObserver : public velmora::RunObserver {
public:
    const velmora::RunClock& Clock() const override { return clock; }
    void RunStarted(std::int32_t, const std::vector<std::int64_t>&) override {}
    void RowStarted(const QString&, const QString&, std::int32_t) override {}
    void RowShown() override {}
    void RunningChanged(std::int32_t, const QString&, std::int32_t) override {}
    void StatementFollowed(std::int64_t, const velmora::StatementProgress&) override {}
    void Follow(const kovra::Connection&) override {}
    void Unfollow() override {}
    void Refused(const kovra::ComError&) override {}
    void RowEnded(std::int32_t, velmora::TableResult) override {}
    void RunEnded() override {}
    void Pending() override {}
    void Progress(const kovra::ServerProgress&) override {}

    SetRunClock clock;
};

} // namespace testing_support
