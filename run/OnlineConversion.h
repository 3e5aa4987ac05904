#pragma once

#include "db/Database.h"

#include <functional>

namespace velmora {

class OnlineCopy;
struct OnlineStatement;

// Drives an OnlineCopy to its end over one session, each statement waiting through wait (so a
// caller serving other sessions goes on meanwhile). stop is asked after each statement; a session
// lost on the way is replaced through reopen (when given) for what is left to undo, so that
// nothing of ours stays behind.
class OnlineConversion {
public:
    struct Hooks {
        std::function<bool()> stop;
        std::function<kovra::ConnectionRef()> reopen;
        // Before each statement goes out, and after each one answered.
        std::function<void(const OnlineStatement&)> sending;
        std::function<void(const OnlineCopy&)> answered;
    };

    static void Run(OnlineCopy& copy, kovra::ConnectionRef session, kovra::ServerWait& wait,
                    const Hooks& hooks);
};

} // namespace velmora
