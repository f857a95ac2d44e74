// A WorkerReporter that records what a worker reports, with optional hooks that act like a
// user pressing buttons at a given moment, and waits for what the worker reports.
#pragma once

#include "app/core/WorkerReporter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingReporter : public core::WorkerReporter {
public:
    struct Done {
        core::Worker worker;
        int linesLost;
    };

    void setProgress(int position) override {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            progress.push_back(position);
            hook = onProgress;
        }
        if (hook)
            hook(position);
        cv_.notify_all();
    }
    void setCategory(const std::string& text, int hasData) override {
        std::lock_guard<std::mutex> lock(m_);
        categories.emplace_back(text, hasData);
    }
    void mainPassStarted() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_);
            ++mainPasses;
            hook = onMainPass;
        }
        if (hook)
            hook();
        cv_.notify_all();
    }
    void workerDone(core::Worker worker, int linesLost) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            done.push_back({worker, linesLost});
        }
        cv_.notify_all();
    }

    // Waits until `what` holds (checked under the reporter's lock); false when it did not
    // in time.
    bool waitFor(const std::function<bool()>& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, what);
    }
    bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return waitFor([this] { return !done.empty(); }, limit);
    }

    std::vector<int> progress;
    std::vector<std::pair<std::string, int>> categories;
    int mainPasses = 0;
    std::vector<Done> done;
    // Hooks run on the worker's thread, before it goes on.
    std::function<void(int)> onProgress;
    std::function<void()> onMainPass;

private:
    std::mutex m_;
    std::condition_variable cv_;
};
