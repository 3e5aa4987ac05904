#pragma once

// The verdicts' sessions, each driven by a thread of its own, so that the server answers the
// catalogue's queries and the empty copies on all of them at once while the caller's thread stays
// with its events.

#include "db/Database.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kovra {

class VerdictChecks;

class CheckSessions {
public:
    explicit CheckSessions(std::vector<ConnectionRef> sessions) : sessions_(std::move(sessions)) {}
    // Stops what still runs and waits for it: no thread outlives its session.
    ~CheckSessions();
    CheckSessions(const CheckSessions&) = delete;
    CheckSessions& operator=(const CheckSessions&) = delete;

    std::size_t Size() const noexcept { return sessions_.size(); }

    // Runs work(session's index, its checks) on every session at once, each on its thread, and
    // returns when all have ended. Meanwhile this thread runs what they Post, in order, and waits
    // through wait, whose Pending may throw to give up: the sessions then stop at their next look
    // at the server and are closed. What a session's work threw is raised here once all have
    // ended.
    void RunOnEach(const std::function<void(std::size_t, VerdictChecks&)>& work, ServerWait& wait);

    // From a session's thread: something for the caller's thread to run.
    void Post(std::function<void()> task);

private:
    void runPosted();
    void stopAndJoin();

    std::vector<ConnectionRef> sessions_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    std::size_t running_ = 0;
};

} // namespace kovra
