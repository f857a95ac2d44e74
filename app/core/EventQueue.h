// A queue of functions that one thread runs in order: the owner's thread of a recovery flow
// where no window's event loop is there to do it (the headless program, core tests).
//
// Thread rules: post() from any thread; run*() on the owning thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace core {

class EventQueue {
public:
    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

    // Runs queued functions until `done` holds (checked before each wait) or `timeout` passes
    // without one arriving. Returns whether `done` holds.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::minutes(10)) {
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_);
                if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty(); }))
                    return done();
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        return true;
    }

    // Runs what is queued now, without waiting.
    void runPending() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (queue_.empty())
                    return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

} // namespace core
