// One recovery, from the copy of the phone's databases to the export, as a state machine.
// The transitions, all in nextState's table:
//
//   Idle          start        -> Acquiring
//   Acquiring     copy found   -> Counting        (the engines have run; the scan starts)
//   Acquiring     copy missing -> AcquireFailed   -- retry -> Acquiring
//   Acquiring     copy unreadable -> CopyUnreadable -- retry -> Acquiring
//                 (empty, not SQLite, no contacts tables, ...: nothing to read)
//   Counting      main pass    -> Scanning        -- pause -> ScanPaused -- continue -> Scanning
//   scan states   worker done  -> Results         (finished or stopped)
//   scan states   copy unreadable -> CopyUnreadable (a truncated copy of which nothing was read)
//   scan and export states  stop -> the same state (the worker ends as if finished)
//   Results       back         -> Acquiring
//   Results, Exported  recover -> Exporting       -- pause -> ExportPaused -- continue -> Exporting
//   export states worker done  -> Exported        (Results without going back)
//   any           close        -> Closed
//
// The window shows each state as a screen and the headless program prints it; both drive
// the same flow through its commands and read the same selection. The flow runs every piece
// of work on its one worker (the acquisition and the check of its copy, the engines, the scan,
// the rebuilt recovery, the export), never on the owner's thread. Workers report through the
// flow, which carries their reports to the owner's thread with the `post` function it is given
// and only there changes its state and tells its listener.
//
// Thread rules: every member function, and every listener call, is on the owner's thread.
// `post` may be called from any thread and must run the function later on the owner's
// thread (a queued call); functions still queued when the flow is gone must be dropped
// (the window queues them on itself; the headless program's queue dies with the flow).
#pragma once

#include "app/core/CopyCheck.h"
#include "app/core/CopyFolder.h"
#include "app/core/Selection.h"
#include "app/core/WorkerReporter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {

class Acquisition;
class ContactsReader;
class Exporter;
class RecoveryRecords;
class Scanner;
class WorkerThread;

enum class FlowState {
    Idle,           // not started
    Acquiring,      // the pause and the bridge commands run
    AcquireFailed,  // no copy came: the advice and the retry
    CopyUnreadable, // a copy came but cannot be read: the reason and the retry
    Counting,       // the engines ran; the scan counts its records
    Scanning,       // the scan's main pass: pause and stop act
    ScanPaused,
    Results, // the records are listed; recover and back act
    Exporting,
    ExportPaused,
    Exported, // the results after an export: recover acts, back does not
    Closed,
};

enum class FlowEvent {
    Start,
    CopyFound,      // the acquisition ended with a copy
    CopyMissing,    // the acquisition ended without one
    CopyUnreadable, // the copy cannot be read (or, truncated, gave nothing)
    MainPass,       // the scan starts its main pass
    WorkerDone,     // the scan or the export ended (finished or stopped)
    Pause,
    Continue,
    Stop,    // the running scan or export ends as if finished
    Recover, // an export starts
    Back,    // a new acquisition after the results
    Retry,   // a new acquisition after a failed one
    Close,
};

const char* flowStateName(FlowState state);

// The advice shown when no copy came, line by line.
inline constexpr const char* kAcquireFailedAdvice[4] = {
    "Cannot load data from Android Phone, please : ",
    "1. Be sure you've installed the drive of your device",
    "2. Make sure device enables USB Debugging(Setting >> Applications >> Development >> "
    "USB debugging).",
    "3. Make sure you've got ROOT access on your Android phone.",
};

// The screen shown when the copy cannot be read: a heading, the reason (copyConditionText of
// the flow's copyCheck), then two lines of advice.
inline constexpr const char* kCopyUnreadableHeading =
    "Cannot read the contacts database copied from Android Phone: ";
inline constexpr const char* kCopyUnreadableAdvice[2] = {
    "1. Keep the phone connected and unlocked until the copy is finished.",
    "2. Click Try again to copy the database again.",
};
// Told once the results of a truncated copy are listed.
inline constexpr const char* kTruncatedCopyNotice =
    "The copied database is truncated: only the contacts its readable part holds are listed.";

// The one transition table: the state `event` leads to from `state`, or nothing when the
// event does not apply there.
std::optional<FlowState> nextState(FlowState state, FlowEvent event);

// What the last export did.
struct ExportOutcome {
    int exported = 0;  // records processed (the finishing message's count)
    int linesLost = 0; // lines the file did not take
    std::string file;  // the contacts file, or the first file that lost lines
};

// The finishing message of an export: its success text, or, when lines were lost, the
// failure text naming the file (`file` as the user sees paths).
std::string exportFinishedText(const ExportOutcome& outcome, const std::string& file);

class FlowListener {
public:
    virtual ~FlowListener() = default;
    // The flow went from `from` to `to`.
    virtual void stateChanged(FlowState from, FlowState to) = 0;
    // The progress position of the running worker, 0 to 100 (coalesced: the latest only).
    virtual void progressChanged(int position) = 0;
    // The contacts category's text and whether it has records.
    virtual void categoryChanged(const std::string& text, bool hasData) = 0;
    // An export ended; called after the flow is back in Results.
    virtual void exportFinished(const ExportOutcome& outcome) = 0;
    // Something the user is told once the results are listed (a truncated copy's notice).
    virtual void notice(const std::string& text) { (void)text; }
    // The records are gone (going back, a copy that gave nothing): every category is empty.
    // Called after stateChanged, which is where views let go of the records.
    virtual void recordsForgotten() {}
};

struct FlowSettings {
    CopyFolder copyFolder;
    std::string programFolder; // adb_help and the contacts reader lie here
    int acquireDelayMs = 5000;
    // The bridge client's idle limit and environment (none: the program's own).
    int commandIdleLimitMs = 3000;
    std::optional<std::vector<std::string>> childEnvironment;
    // What the acquisition worker runs instead of the bridge commands (a stand-in that puts
    // copies into the copy folder); unset: the bridge commands.
    std::function<void(const CopyFolder&)> acquireStandIn;
};

class RecoveryFlow {
public:
    using Post = std::function<void(std::function<void()>)>;

    RecoveryFlow(FlowSettings settings, FlowListener& listener, Post post);
    ~RecoveryFlow();
    RecoveryFlow(const RecoveryFlow&) = delete;
    RecoveryFlow& operator=(const RecoveryFlow&) = delete;

    FlowState state() const { return state_; }
    const FlowSettings& settings() const { return settings_; }
    // The records, for showing them; the selection, for ticking them.
    const RecoveryRecords& records() const { return *records_; }
    Selection& selection() { return selection_; }
    const Selection& selection() const { return selection_; }
    // The contacts reader, for a stand-in set while no worker runs.
    ContactsReader& reader() { return *reader_; }
    // A stand-in for the bridge commands, for acquisitions started from now on.
    void setAcquireStandIn(std::function<void(const CopyFolder&)> standIn) {
        settings_.acquireStandIn = std::move(standIn);
    }
    bool workerRunning() const;
    // The worker waits in a pause (it takes nothing further until it is resumed or stopped).
    bool workerHeld() const;

    // Deletes the copies of an earlier run and starts the acquisition.
    void start();
    // Commands; each does nothing where it does not apply.
    void pause();
    void resume();
    // Asks the running scan or export to stop; it then ends as if finished.
    void stop();
    // From Results: forgets the records, deletes the copies and acquires again.
    void back();
    // From AcquireFailed or CopyUnreadable: acquires again.
    void retry();
    // From Results or Exported: exports the ticked records into `exportRoot`. False when
    // nothing is ticked (nothing starts).
    bool recover(const std::string& exportRoot);
    // Stops and joins any worker, forgets the records and deletes the copies.
    void close();

    // The ticked records of every category that an export would write.
    int exportableCount() const { return selection_.exportable(); }
    const ExportOutcome& lastExport() const { return lastExport_; }
    // What the last acquisition's contacts copy was found to be (Readable before any).
    const CopyCheck& copyCheck() const { return copyCheck_; }
    // The last acquisition (its route, and what an unrooted phone's provider gave); null
    // when none ran or a stand-in did. Read it only while no acquisition runs.
    const Acquisition* lastAcquisition() const { return acquisition_.get(); }

private:
    class Reporter;
    bool apply(FlowEvent event);
    void startAcquisition();
    void startScan();
    void onWorkerDone(Worker worker, int linesLost);
    void copyUnreadable();
    // Forgets the records (after the listener has let go of its views) and the copies.
    void forgetRun();

    FlowSettings settings_;
    FlowListener& listener_;
    Post post_;
    std::unique_ptr<RecoveryRecords> records_;
    Selection selection_;
    std::unique_ptr<ContactsReader> reader_;
    std::unique_ptr<WorkerThread> worker_;
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<Exporter> exporter_;
    std::unique_ptr<Acquisition> acquisition_;
    std::unique_ptr<Reporter> reporter_;
    FlowState state_ = FlowState::Idle;
    ExportOutcome lastExport_;
    CopyCheck copyCheck_;
};

} // namespace core
