#include "app/core/RecoveryFlow.h"
#include "platform/os/FileIo.h"

#include <array>
#include <cstdio>

namespace core {
namespace {

struct Transition {
    FlowState from;
    FlowEvent event;
    FlowState to;
};

using S = FlowState;
using E = FlowEvent;
constexpr std::array kTransitions = {
    Transition{S::Idle, E::Start, S::Acquiring},
    Transition{S::Acquiring, E::CopyFound, S::Counting},
    Transition{S::Acquiring, E::CopyMissing, S::AcquireFailed},
    Transition{S::AcquireFailed, E::Retry, S::Acquiring},
    Transition{S::Acquiring, E::CopyUnreadable, S::CopyUnreadable},
    Transition{S::Counting, E::CopyUnreadable, S::CopyUnreadable},
    Transition{S::Scanning, E::CopyUnreadable, S::CopyUnreadable},
    Transition{S::ScanPaused, E::CopyUnreadable, S::CopyUnreadable},
    Transition{S::CopyUnreadable, E::Retry, S::Acquiring},
    Transition{S::Counting, E::MainPass, S::Scanning},
    Transition{S::Counting, E::Pause, S::ScanPaused},
    Transition{S::Counting, E::WorkerDone, S::Results},
    Transition{S::Scanning, E::Pause, S::ScanPaused},
    Transition{S::Scanning, E::WorkerDone, S::Results},
    Transition{S::ScanPaused, E::MainPass, S::ScanPaused},
    Transition{S::ScanPaused, E::Continue, S::Scanning},
    Transition{S::ScanPaused, E::WorkerDone, S::Results},
    Transition{S::Results, E::Back, S::Acquiring},
    Transition{S::Results, E::Recover, S::Exporting},
    Transition{S::Exported, E::Recover, S::Exporting},
    Transition{S::Exporting, E::Pause, S::ExportPaused},
    Transition{S::Exporting, E::WorkerDone, S::Exported},
    Transition{S::ExportPaused, E::Continue, S::Exporting},
    Transition{S::ExportPaused, E::WorkerDone, S::Exported},
};

} // namespace

const char* flowStateName(FlowState state) {
    switch (state) {
    case S::Idle:
        return "idle";
    case S::Acquiring:
        return "acquiring";
    case S::AcquireFailed:
        return "acquire failed";
    case S::CopyUnreadable:
        return "copy unreadable";
    case S::Counting:
        return "counting";
    case S::Scanning:
        return "scanning";
    case S::ScanPaused:
        return "scan paused";
    case S::Results:
        return "results";
    case S::Exporting:
        return "exporting";
    case S::ExportPaused:
        return "export paused";
    case S::Exported:
        return "exported";
    case S::Closed:
        return "closed";
    }
    return "?";
}

std::optional<FlowState> nextState(FlowState state, FlowEvent event) {
    if (event == E::Close)
        return state == S::Closed ? std::nullopt : std::optional(S::Closed);
    for (const Transition& t : kTransitions) {
        if (t.from == state && t.event == event)
            return t.to;
    }
    return std::nullopt;
}

std::string exportFinishedText(const ExportOutcome& outcome, const std::string& file) {
    char buf[64];
    if (outcome.linesLost > 0) {
        // Lines that could not be written are lost records: never report that as success.
        std::snprintf(buf, sizeof buf, "%d", outcome.linesLost);
        return "Recovering failed, " + std::string(buf) + " line(s) could not be written to " +
               file + ".";
    }
    std::snprintf(buf, sizeof buf, "%d", outcome.exported);
    return "Recovering finished, " + std::string(buf) + " files have been recovered.";
}

// Carries the workers' reports to the owner's thread. Progress positions are coalesced:
// however many arrive before the owner gets to them, it is told only the latest, once.
class RecoveryFlow::Reporter : public WorkerReporter {
public:
    explicit Reporter(RecoveryFlow& flow) : flow_(flow) {}

    void setProgress(int position) override {
        progress_.store(position);
        if (!progressQueued_.exchange(true)) {
            flow_.post_([this] {
                progressQueued_.store(false);
                if (flow_.state_ != S::Closed)
                    flow_.listener_.progressChanged(progress_.load());
            });
        }
    }
    void setCategory(const std::string& text, int hasData) override {
        flow_.post_([this, text, hasData] {
            if (flow_.state_ != S::Closed)
                flow_.listener_.categoryChanged(text, hasData != 0);
        });
    }
    void mainPassStarted() override {
        flow_.post_([this] { flow_.apply(E::MainPass); });
    }
    void workerDone(Worker worker, int linesLost) override {
        flow_.post_([this, worker, linesLost] { flow_.onWorkerDone(worker, linesLost); });
    }

private:
    RecoveryFlow& flow_;
    std::atomic<int> progress_{0};
    std::atomic<bool> progressQueued_{false};
};

RecoveryFlow::RecoveryFlow(FlowSettings settings, FlowListener& listener, Post post)
    : settings_(std::move(settings)), listener_(listener), post_(std::move(post)),
      records_(std::make_unique<RecoveryState>(settings_.copyFolder, settings_.programFolder)),
      reporter_(std::make_unique<Reporter>(*this)) {}

RecoveryFlow::~RecoveryFlow() {
    // The worker reports through reporter_: it is joined before the reporter goes.
    records_->stopAndJoin();
}

bool RecoveryFlow::apply(FlowEvent event) {
    const std::optional<FlowState> to = nextState(state_, event);
    if (!to)
        return false;
    const FlowState from = state_;
    state_ = *to;
    listener_.stateChanged(from, *to);
    return true;
}

void RecoveryFlow::startAcquisition() {
    records_->startAcquisition(*reporter_, settings_.acquireDelayMs);
}

void RecoveryFlow::start() {
    if (state_ != S::Idle)
        return;
    // No copy of an earlier run is ever taken for this one.
    settings_.copyFolder.deleteCopies();
    apply(E::Start);
    startAcquisition();
}

void RecoveryFlow::onWorkerDone(Worker worker, int linesLost) {
    if (state_ == S::Closed)
        return;
    records_->joinWorker();
    switch (worker) {
    case Worker::Acquisition:
        if (state_ != S::Acquiring)
            return;
        if (!settings_.copyFolder.anyCopy()) {
            apply(E::CopyMissing);
            return;
        }
        // A copy that cannot be read is no phone without contacts. (A messages copy alone is
        // taken as it is: there is no contacts copy to look at.)
        copyCheck_ = {};
        if (osplat::pathExists(settings_.copyFolder.contactsCopy()))
            copyCheck_ = checkContactsCopy(settings_.copyFolder.contactsCopy());
        if (copyCheck_.unreadable()) {
            copyUnreadable();
            return;
        }
        records_->setCopyCutShort(copyCheck_.condition == CopyCondition::Truncated);
        // The two engine runs happen here, on the owner's thread, before the scan starts.
        records_->runEngines();
        apply(E::CopyFound);
        records_->startScan(*reporter_);
        return;
    case Worker::Scan:
        // A truncated copy is read as far as it goes; when the reader got nothing at all
        // from it, it is as unreadable as any other.
        if (copyCheck_.condition == CopyCondition::Truncated && !records_->contactList) {
            copyUnreadable();
            return;
        }
        apply(E::WorkerDone);
        return;
    case Worker::Export:
        lastExport_ = {records_->processedCount.load(), linesLost, records_->lastExportFile()};
        if (apply(E::WorkerDone))
            listener_.exportFinished(lastExport_);
        return;
    }
}

void RecoveryFlow::copyUnreadable() {
    // Nothing is kept of a copy that gave nothing: the records and the copy go at once (after
    // the listener has let go of the views, as going back does).
    apply(E::CopyUnreadable);
    records_->resetForNewRun();
    settings_.copyFolder.deleteCopies();
}

void RecoveryFlow::pause() {
    if (!records_->workerRunning)
        return;
    if (apply(E::Pause))
        records_->resumeEvent.reset();
}

void RecoveryFlow::resume() {
    if (!records_->workerRunning)
        return;
    if (apply(E::Continue))
        records_->resumeEvent.set();
}

void RecoveryFlow::stop() {
    // The request is raised before a paused worker is released, so that it sees the request
    // on waking and takes no further record.
    records_->requestStop();
}

void RecoveryFlow::back() {
    if (state_ != S::Results)
        return;
    apply(E::Back);
    records_->resetForNewRun();
    settings_.copyFolder.deleteCopies();
    startAcquisition();
}

void RecoveryFlow::retry() {
    // In the failed states neither copy exists (an unreadable one was deleted on arrival), so
    // nothing is deleted here.
    if (apply(E::Retry))
        startAcquisition();
}

int RecoveryFlow::exportableCount() const {
    return records_->countAllTicked();
}

bool RecoveryFlow::recover(const std::string& exportRoot, std::optional<bool> whollyTicked) {
    if (!nextState(state_, E::Recover) || exportableCount() == 0)
        return false;
    if (!records_->startExport(*reporter_, exportRoot, whollyTicked))
        return false;
    apply(E::Recover);
    return true;
}

void RecoveryFlow::close() {
    if (state_ == S::Closed)
        return;
    // A running worker is released from a pause, told to stop and joined before anything
    // it uses is freed.
    records_->stopAndJoin();
    apply(E::Close);
    records_->clearRecords();
    records_->rebuilt.clear();
    settings_.copyFolder.deleteCopies();
}

} // namespace core
