/*
 * Runs one piece of work on several server sessions in parallel, a thread for each, while the
 * calling thread runs the tasks they post and keeps its own wait served. A mutex guards the task
 * queue and the number of running threads. An atomic flag asks the threads to give up, which they
 * notice when they next wait for the server. The flag is never cleared, so an object once stopped
 * is not fit for another run.
 */
#include "run/CheckSessions.h"

#include "run/VerdictChecks.h"

#include <chrono>
#include <exception>

namespace kovra {

namespace {

// Thrown from a session's wait once the sessions are stopped.
struct Stopped {};

class StopWait final : public ServerWait {
public:
    explicit StopWait(const std::atomic<bool>& stop) : stop_(stop) {}
    void Pending() override {
        if (stop_)
            throw Stopped{};
    }
    void Progress(const ServerProgress&) override {}

private:
    const std::atomic<bool>& stop_;
};

} // namespace

CheckSessions::~CheckSessions() {
    stopAndJoin();
}

void CheckSessions::Post(std::function<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    changed_.notify_one();
}

void CheckSessions::runPosted() {
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard lock(mutex_);
            if (posted_.empty())
                return;
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Run outside the lock, so the sessions can go on posting meanwhile.
        task();
    }
}

void CheckSessions::stopAndJoin() {
    stop_ = true;
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
}

void CheckSessions::RunOnEach(const std::function<void(std::size_t, VerdictChecks&)>& work,
                              ServerWait& wait) {
    // One slot for each session lets the threads store failures without a lock; they are read only
    // after the joins.
    std::vector<std::exception_ptr> failures(sessions_.size());
    running_ = sessions_.size();
    for (std::size_t each = 0; each < sessions_.size(); ++each)
        threads_.emplace_back([this, each, &work, &failures] {
            try {
                StopWait stopWait(stop_);
                VerdictChecks checks(*sessions_[each], stopWait);
                work(each, checks);
            } catch (const Stopped&) {
                // Given up by the caller's thread, which knows why.
            } catch (...) {
                failures[each] = std::current_exception();
                // The others are not wanted any more: the pass ends with this failure.
                stop_ = true;
            }
            {
                const std::lock_guard lock(mutex_);
                --running_;
            }
            changed_.notify_one();
        });
    try {
        for (;;) {
            runPosted();
            {
                std::unique_lock lock(mutex_);
                // Both conditions are needed: a thread may post a task just before it ends.
                if (running_ == 0 && posted_.empty())
                    break;
                changed_.wait_for(lock, std::chrono::milliseconds(ServerWait::kSliceMs),
                                  [&] { return running_ == 0 || !posted_.empty(); });
            }
            wait.Pending();
        }
    } catch (...) {
        // The threads hold references to work and failures, so they must end before this frame
        // unwinds.
        stopAndJoin();
        throw;
    }
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    // With several failures, the one of the lowest session index is raised.
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace kovra
