// The one worker thread of a recovery (acquisition, scan or export, one at a time), its pause
// gate and its one stop token.
//
// Thread rules: start, join and stopAndJoin are called on the owner's thread; pause, resume,
// requestStop and the token's requests may come from any thread; the worker itself calls
// checkpoint and reads the token. No worker outlives its WorkerThread.
#pragma once

#include "platform/os/ManualResetEvent.h"

#include <atomic>
#include <functional>
#include <thread>

namespace core {

// What the user asked of the running worker. A stop ends the work at its next check, as if it
// had finished; a close also makes a read that can give up do so, because nothing of its
// result will be used.
class StopToken {
public:
    void requestStop() { stop_ = true; }
    void requestClose() {
        close_ = true;
        stop_ = true;
    }
    bool stopRequested() const { return stop_.load(); }
    bool closeRequested() const { return close_.load(); }
    // The flag the engine's long runs poll.
    const std::atomic<bool>* flag() const { return &stop_; }
    // Raised by a close only, for work that a stop lets finish.
    const std::atomic<bool>* closeFlag() const { return &close_; }
    // A new worker starts with no request.
    void clear() {
        stop_ = false;
        close_ = false;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> close_{false};
};

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { stopAndJoin(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` with a cleared token and the gate open; false, starting nothing, while
    // another body runs.
    bool start(std::function<void()> body);
    // Joins a finished (or finishing) body.
    void join();
    // Asks the body to stop and releases it from a pause; it then ends as if finished.
    void requestStop();
    // A close: `cancel` (ends a running bridge command, say) runs, the body is released and
    // asked to close, and it is joined.
    void stopAndJoin(const std::function<void()>& cancel = nullptr);

    bool running() const { return running_.load(); }
    void pause() { gate_.reset(); }
    void resume() { gate_.set(); }
    bool paused() const { return !gate_.isSet(); }

    // Worker side: waits while paused; false when a stop was asked for.
    bool checkpoint() {
        if (!gate_.isSet()) {
            held_ = true;
            gate_.wait();
            held_ = false;
        }
        return !token_.stopRequested();
    }
    // The worker waits at the gate.
    bool held() const { return held_.load(); }
    const StopToken& token() const { return token_; }

private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> held_{false};
    osplat::ManualResetEvent gate_{true}; // set = the worker may go on
    StopToken token_;
};

// Moves a progress position as work is done: processed × 100 / total, reported only when it
// changes.
class ProgressMeter {
public:
    // The next move reports whatever its position.
    void restart() { last_ = -1; }
    // The position for `processed` of `total`, or -1 when it did not change (nothing to report)
    // or there is no total.
    int move(long long processed, int total);
    // An absolute position (0 to 100), or -1 when it did not change.
    int moveTo(int position);

private:
    int last_ = -1;
};

} // namespace core
