/*
 * Runs one body at a time on a std::thread, guarded by a pause gate and a stop token that are
 * reset on each start; ProgressMeter turns counts into percent positions.
 */
#include "app/core/Worker.h"

#include <algorithm>

namespace core {

bool WorkerThread::start(std::function<void()> body) {
    // running_ is cleared only by join, so a body that has ended but not been joined still blocks
    // a new start.
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join();
    token_.clear();
    gate_.set();
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] { body(); });
    return true;
}

void WorkerThread::join() {
    // Skipped on the worker's own thread, where joining itself would throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    running_ = false;
}

void WorkerThread::requestStop() {
    // Raised before a paused worker is released, so that it takes nothing further on waking.
    token_.requestStop();
    gate_.set();
}

void WorkerThread::stopAndJoin(const std::function<void()>& cancel) {
    if (cancel)
        cancel();
    token_.requestClose();
    gate_.set();
    join();
}

int ProgressMeter::move(long long processed, int total) {
    if (total <= 0)
        return -1;
    // 37 of 120 gives 3700 / 120 = 30; the long long product avoids int overflow.
    return moveTo(int(processed * 100 / total));
}

int ProgressMeter::moveTo(int position) {
    position = std::clamp(position, 0, 100);
    if (position == last_)
        return -1;
    last_ = position;
    return position;
}

} // namespace core
