// The records and workers of one recovery: the record model, the copy folder, the worker
// controls, and the one worker thread (acquisition, scan or export) that may run at a time.
// The recovery flow owns one object and is the only one to start its workers.
//
// Thread rules:
// - Every member function is to be called on the owner's thread, except those marked
//   "worker thread", which the running worker calls itself (tests may call them directly
//   while no worker runs).
// - While a worker runs, the owner's thread only reads the counters, changes resumeEvent
//   and stopRequested, and reads workerRunning; it does not change the model.
// - Workers report through the WorkerReporter given at their start; the reporter must stay
//   alive until the worker is joined.
// - A worker's workerDone call is its last act. The owner calls joinWorker() when it handles
//   it; stopAndJoin() releases a paused worker, asks it to stop, ends a running bridge command
//   and joins. No worker outlives this object.
#pragma once

#include "app/core/Acquisition.h"
#include "app/core/CopyFolder.h"
#include "app/core/ExportWriter.h"
#include "app/core/RebuiltResults.h"
#include "app/core/RecordModel.h"
#include "app/core/WorkerReporter.h"
#include "platform/os/ManualResetEvent.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace core {

enum class ScanMode { Counting, Main };

// The contacts category's text before a scan has processed records.
inline constexpr const char* kContactsCategory = "Contacts";

// The export root for a folder picked at `when` (local time): picked + "/Kestrova" + the
// time stamp "%Y%m%d%H%M%S".
std::string exportRootFor(const std::string& picked, std::time_t when);

// The export's folder label: the category text as it is when the category is wholly ticked;
// otherwise the text from its first "(" on is replaced by "(N)" with the ticked count (and
// "(N)" is appended to a text without "(").
std::string exportLabel(const std::string& categoryText, bool whollyTicked, int ticked);

class RecoveryState : public RecordModel {
public:
    // `programFolder`: where adb_help and the contacts reader lie.
    RecoveryState(CopyFolder copyFolder, std::string programFolder);
    ~RecoveryState();

    const CopyFolder& copyFolder() const { return copyFolder_; }
    const std::string& programFolder() const { return programFolder_; }

    // Settings, changed only while no worker runs.
    // The bridge client's environment; none: the program's own.
    void setChildEnvironment(std::optional<std::vector<std::string>> env);
    void setCommandIdleLimitMs(int ms) { commandIdleLimitMs_ = ms; }
    // The contacts reader; by default the entry of libostrany.so in the program folder,
    // loaded when first needed (its entry that gives up on request when it has one). A
    // missing library reads as a reader that finds nothing.
    void setReader(OstranyReadFn reader);
    // A reader that gives up when asked: a close made while it reads need not wait for it.
    void setGiveUpReader(OstranyReadOrGiveUpFn reader);
    // What the acquisition worker runs instead of the bridge commands (a stand-in that puts
    // copies into the copy folder, or none); unset: the bridge commands.
    void setAcquireStandIn(std::function<void(const CopyFolder&)> standIn);

    // Shared with the owner (see the thread rules above).
    osplat::ManualResetEvent resumeEvent; // set = a worker may go on; reset = paused
    std::atomic<int> stopRequested{0};    // 1 = stop at the next check
    std::atomic<bool> workerRunning{false};
    std::atomic<int> scanTotal{0};
    std::atomic<int> processedCount{0};
    std::atomic<int> exportTotal{0};

    // The whole contacts and the messages rebuilt after the scan's main pass.
    RebuiltResults rebuilt;

    // The contacts category as the scan left it.
    std::string categoryText() const;
    bool categoryHasData() const { return categoryHasData_.load() != 0; }
    // Back to "Contacts" without data (going back; every acquisition start does it too).
    void resetCategory();
    // Back to the state before any scan: no records, counters at 0, category reset.
    void resetForNewRun();
    // The contacts copy ends before its last page: the reader is given the rows its intact
    // pages hold (rewritten into a database beside it) instead of the copy, which SQLite reads
    // only up to its first missing page. Set before the scan starts.
    void setCopyCutShort(bool cutShort) { copyCutShort_ = cutShort; }

    // Workers. Each start returns false, starting nothing, while another worker runs.
    // The acquisition: pauses `initialDelayMs`, runs the bridge commands, reports its end.
    bool startAcquisition(WorkerReporter& reporter, int initialDelayMs = 5000);
    // The two engine runs on the copies (contacts, then messages), on the calling thread;
    // fills contactResultText and messageResultText.
    void runEngines();
    // The scan: clears stopRequested, sets resumeEvent and starts scanThread.
    bool startScan(WorkerReporter& reporter);
    // The export of the ticked records into `exportRoot` (created when missing): clears
    // stopRequested, sets resumeEvent and starts the export worker. The category counts as
    // wholly ticked when `whollyTicked` says so, or, when not given, when every record is.
    bool startExport(WorkerReporter& reporter, const std::string& exportRoot,
                     std::optional<bool> whollyTicked = std::nullopt);
    // Joins a finished (or finishing) worker and clears workerRunning.
    void joinWorker();
    // Releases a paused worker, asks it to stop, ends a running bridge command and joins.
    void stopAndJoin();
    // Asks the running scan or export to stop (the rebuilt recovery too) and releases a
    // paused worker; it then ends as if finished. Any thread.
    void requestStop();

    // Worker thread: the bodies of the scan and export workers.
    void scanThread(WorkerReporter& reporter);
    // The rebuilt recovery of both copies into `rebuilt`, with progress; a pause holds it and
    // a stop ends it. False when stopped.
    bool runRebuilt(WorkerReporter& reporter);
    // Returns the count, or -1 when stopped.
    int scanPass(ScanMode mode, WorkerReporter& reporter);
    // Writes the ticked records to `sink`: the live contacts' rows, then, when there is a
    // contact result text, the separator and the recovered contacts. Returns the ticked count,
    // or -1 when stopped (what was written stays). Lines the sink refuses or loses are
    // counted in exportLinesLost. The sink is flushed before each progress report, before the
    // worker waits in a pause, and when it stops or ends, so that the destination holds every
    // line counted so far whenever the user can look at it.
    int exportContacts(WorkerReporter& reporter, LineSink& sink);
    // Writes the ticked recovered contacts into `folder` as kVcfFileName and
    // kContactsCsvFileName, and the ticked messages as kMessagesFileName (through `sink`, or
    // a file in `folder` when null) and kMessagesCsvFileName. Each returns the ticked count,
    // or -1 when stopped (what was taken before the stop is written).
    int exportRebuiltContacts(WorkerReporter& reporter, const std::string& folder);
    int exportMessages(WorkerReporter& reporter, const std::string& folder,
                       LineSink* sink = nullptr);
    // Ticked records of every category.
    int countAllTicked() const;
    // Lines of the last export that could not be written.
    int exportLinesLost() const { return exportLinesLost_.load(); }
    // Where the last export wrote its contacts file, or the first file of it that lost lines.
    std::string lastExportFile() const;

    // The acquisition of the running or last acquisition worker; for tests.
    const Acquisition* lastAcquisition() const { return acquisition_.get(); }

private:
    bool startWorker(std::function<void()> body);
    bool whollyTicked() const;
    void callReader();
    // `beforeReport` runs just before a changed position is reported.
    void moveProgress(WorkerReporter& reporter, int total,
                      const std::function<void()>& beforeReport = nullptr);
    void setCategory(WorkerReporter& reporter, int count);
    bool writeExportFile(const std::string& path, const std::string& bytes);
    void noteLoss(const std::string& where, int lines);

    CopyFolder copyFolder_;
    std::string programFolder_;
    std::optional<std::vector<std::string>> childEnvironment_;
    int commandIdleLimitMs_ = 3000;
    OstranyReadFn reader_ = nullptr;
    OstranyReadOrGiveUpFn giveUpReader_ = nullptr;
    bool readerLoaded_ = false;
    // Raised by stopAndJoin: the records are about to go, so a running read may give up.
    std::atomic<bool> abandon_{false};
    bool copyCutShort_ = false;
    // The database the reader reads: the copy, or the intact rows of a copy cut short (made
    // once per run, on the first read).
    std::string readerPath();
    std::function<void(const CopyFolder&)> acquireStandIn_;

    std::thread worker_;
    std::unique_ptr<Acquisition> acquisition_;
    int lastProgress_ = -1;

    mutable std::mutex categoryMutex_;
    std::string categoryText_ = kContactsCategory;
    std::atomic<int> categoryHasData_{0};

    std::atomic<bool> rebuiltCancel_{false};
    std::atomic<int> exportLinesLost_{0};
    mutable std::mutex exportFileMutex_;
    std::string lastExportFile_;
    std::string failedExportFile_;
};

} // namespace core
