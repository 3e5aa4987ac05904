#pragma once

#include "settings/FileLock.h"

#include <chrono>
#include <functional>

namespace testing_support {

// A clock that the test drives: each Sleep moves it on at once and then runs the test's step, so
// that a wait of seconds passes in no time and the test decides what happens at each moment.
class DrivenClock final : public kovra::WaitClock {
public:
    std::chrono::milliseconds Now() override { return now_; }
    void Sleep(std::chrono::milliseconds span) override {
        now_ += span;
        ++sleeps;
        if (onSleep)
            onSleep(now_);
    }

    std::function<void(std::chrono::milliseconds)> onSleep;
    int sleeps = 0;

private:
    std::chrono::milliseconds now_{0};
};

} // namespace testing_support
