#include "app/core/RecoveryFlow.h"

#include "app/core/Acquisition.h"
#include "app/core/ContactsReader.h"
#include "app/core/Export.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/Scan.h"
#include "app/core/Worker.h"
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
    Transition{S::Counting, E::Stop, S::Counting},
    Transition{S::Scanning, E::Stop, S::Scanning},
    Transition{S::ScanPaused, E::Stop, S::ScanPaused},
    Transition{S::Exporting, E::Stop, S::Exporting},
    Transition{S::ExportPaused, E::Stop, S::ExportPaused},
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
      records_(std::make_unique<RecoveryRecords>()), selection_(*records_),
      reader_(std::make_unique<ContactsReader>(settings_.programFolder)),
      worker_(std::make_unique<WorkerThread>()),
      scanner_(std::make_unique<Scanner>(*records_, *reader_, *worker_, settings_.copyFolder)),
      exporter_(std::make_unique<Exporter>(*records_, *worker_)),
      reporter_(std::make_unique<Reporter>(*this)) {
    settings_.copyFolder.create();
}

RecoveryFlow::~RecoveryFlow() {
    // The worker reports through reporter_ and uses the records: it is joined before they go.
    worker_->stopAndJoin([this] {
        if (acquisition_)
            acquisition_->cancel();
    });
}

bool RecoveryFlow::workerRunning() const {
    return worker_->running();
}

bool RecoveryFlow::workerHeld() const {
    return worker_->held();
}

bool RecoveryFlow::apply(FlowEvent event) {
    const std::optional<FlowState> to = nextState(state_, event);
    if (!to)
        return false;
    const FlowState from = state_;
    state_ = *to;
    if (from != *to || event == E::MainPass)
        listener_.stateChanged(from, *to);
    return true;
}

void RecoveryFlow::startAcquisition() {
    if (worker_->running())
        return;
    records_->resetCategory();
    settings_.copyFolder.create();
    copyCheck_ = {};
    const CopyFolder& copies = settings_.copyFolder;
    // The copy is checked on the worker too: a damaged copy can take a while to look at.
    const auto check = [this, &copies] {
        if (osplat::pathExists(copies.contactsCopy()))
            copyCheck_ = checkContactsCopy(copies.contactsCopy());
    };
    if (settings_.acquireStandIn) {
        acquisition_.reset();
        worker_->start([this, &copies, check] {
            settings_.acquireStandIn(copies);
            check();
            reporter_->workerDone(Worker::Acquisition, 0);
        });
        return;
    }
    AcquisitionConfig config;
    config.programFolder = settings_.programFolder;
    config.copyFolder = copies;
    config.environment = settings_.childEnvironment;
    config.initialDelayMs = settings_.acquireDelayMs;
    config.commandIdleLimitMs = settings_.commandIdleLimitMs;
    acquisition_ = std::make_unique<Acquisition>(std::move(config));
    worker_->start([this, acquisition = acquisition_.get(), check] {
        acquisition->run();
        check();
        reporter_->workerDone(Worker::Acquisition, 0);
    });
}

void RecoveryFlow::startScan() {
    scanner_->setCopyCutShort(copyCheck_.condition == CopyCondition::Truncated);
    worker_->start([this] {
        scanner_->runEngines();
        scanner_->run(*reporter_);
    });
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
    worker_->join();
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
        if (copyCheck_.unreadable()) {
            copyUnreadable();
            return;
        }
        apply(E::CopyFound);
        startScan();
        return;
    case Worker::Scan:
        // A truncated copy is read as far as it goes; when the reader got nothing at all
        // from it, it is as unreadable as any other.
        if (copyCheck_.condition == CopyCondition::Truncated && !records_->contactList) {
            copyUnreadable();
            return;
        }
        // Every record the scan made is ticked, and so is every category that has some.
        selection_.recount();
        apply(E::WorkerDone);
        if (copyCheck_.condition == CopyCondition::Truncated)
            listener_.notice(kTruncatedCopyNotice);
        if (acquisition_ && acquisition_->route() == AcquisitionRoute::ContactsProvider)
            listener_.notice(providerNotice(acquisition_->providerFacts()));
        return;
    case Worker::Export:
        lastExport_ = {records_->processedCount.load(), linesLost, exporter_->lastFile()};
        if (apply(E::WorkerDone))
            listener_.exportFinished(lastExport_);
        return;
    }
}

void RecoveryFlow::forgetRun() {
    records_->resetForNewRun();
    selection_.clear();
    settings_.copyFolder.deleteCopies();
    if (state_ != S::Closed)
        listener_.recordsForgotten();
}

void RecoveryFlow::copyUnreadable() {
    // Nothing is kept of a copy that gave nothing: the records and the copy go at once (after
    // the listener has let go of the views, as going back does).
    apply(E::CopyUnreadable);
    forgetRun();
}

void RecoveryFlow::pause() {
    if (!worker_->running())
        return;
    if (apply(E::Pause))
        worker_->pause();
}

void RecoveryFlow::resume() {
    if (!worker_->running())
        return;
    if (apply(E::Continue))
        worker_->resume();
}

void RecoveryFlow::stop() {
    if (apply(E::Stop))
        worker_->requestStop();
}

void RecoveryFlow::back() {
    if (!apply(E::Back))
        return;
    forgetRun();
    startAcquisition();
}

void RecoveryFlow::retry() {
    // In the failed states neither copy exists (an unreadable one was deleted on arrival), so
    // nothing is deleted here.
    if (apply(E::Retry))
        startAcquisition();
}

bool RecoveryFlow::recover(const std::string& exportRoot) {
    if (!nextState(state_, E::Recover) || exportableCount() == 0 || worker_->running())
        return false;
    const ExportPlan plan = planExport(exportRoot, *records_, selection_);
    records_->exportTotal = exportableCount();
    records_->processedCount = 0;
    exporter_->restart();
    worker_->start([this, plan] { exporter_->run(*reporter_, plan); });
    apply(E::Recover);
    return true;
}

void RecoveryFlow::close() {
    if (state_ == S::Closed)
        return;
    // A running worker is released from a pause, told to close and joined before anything
    // it uses is freed.
    worker_->stopAndJoin([this] {
        if (acquisition_)
            acquisition_->cancel();
    });
    apply(E::Close);
    forgetRun();
}

} // namespace core
