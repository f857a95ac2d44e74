// The export of the ticked records, run by the one worker: the live and recovered contacts
// into contacts.txt, the rebuilt contacts into contacts.vcf and contacts.csv, the messages
// into messages.txt and messages.csv, the calls into calls.txt and calls.csv, each category in
// a folder of its own under the export root. Every file is written through a LineSink, so tests
// watch or fail any of them.
//
// Thread rules: run and its steps are the worker's; the plan is made on the owner's thread
// before the worker starts; linesLost and lastFile may be read from any thread.
#pragma once

#include "app/core/ExportWriter.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/Selection.h"
#include "app/core/Worker.h"
#include "app/core/WorkerReporter.h"

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace core {

// The export root for a folder picked at `when` (local time): picked + "/Kestrova" + the
// time stamp "%Y%m%d%H%M%S".
std::string exportRootFor(const std::string& picked, std::time_t when);

// The export's folder label: the category text as it is when the category is wholly ticked;
// otherwise the text from its first "(" on is replaced by "(N)" with the ticked count (and
// "(N)" is appended to a text without "(").
std::string exportLabel(const std::string& categoryText, bool whollyTicked, int ticked);

// What one export writes: its root and, per category, the folder that receives it (empty:
// nothing of that category is written).
struct ExportPlan {
    std::string root;
    std::array<std::string, kCategoryCount> folders;
};
// The plan for the records `selection` has ticked.
ExportPlan planExport(const std::string& root, const RecoveryRecords& records,
                      const Selection& selection);

class Exporter {
public:
    Exporter(RecoveryRecords& records, WorkerThread& worker) : records_(records), worker_(worker) {}

    // The whole export: every category of the plan, then workerDone.
    void run(WorkerReporter& reporter, const ExportPlan& plan);

    // Writes the ticked records to `sink`: the live contacts' rows, then, when there is a
    // contact result text, the separator and the recovered contacts. Returns the ticked count,
    // or -1 when stopped (what was written stays). The sink is flushed before each progress
    // report, before the worker waits in a pause, and when it stops or ends, so that the
    // destination holds every line counted so far whenever the user can look at it.
    int exportContacts(WorkerReporter& reporter, LineSink& sink);
    // The ticked rebuilt contacts as vCards and CSV rows; the ticked count, or -1 when stopped
    // (what was taken before the stop is written).
    int exportRebuiltContacts(WorkerReporter& reporter, LineSink& vcf, LineSink& csv);
    // The ticked messages: the phone's first, then the recovered ones after the separator,
    // and the same messages as CSV rows. The ticked count, or -1 when stopped.
    int exportMessages(WorkerReporter& reporter, LineSink& text, LineSink& csv);
    // The ticked calls, as lines under kExportCallsHeading and as CSV rows. The ticked count,
    // or -1 when stopped.
    int exportCalls(WorkerReporter& reporter, LineSink& text, LineSink& csv);

    // Lines of the last export that could not be written.
    int linesLost() const { return linesLost_.load(); }
    // Where the last export wrote its first file, or the first file of it that lost lines.
    std::string lastFile() const;
    // Starts the accounting of a new export.
    void restart();

private:
    // Writes one line; a refused one is lost.
    void write(LineSink& sink, const std::string& line);
    // Flushes and counts what the sink lost.
    void flush(LineSink& sink);
    void noteFile(const std::string& where);
    void noteLoss(const std::string& where, int lines);
    // One processed record: the progress moves, the sinks flushed before it is reported.
    void processed(WorkerReporter& reporter, std::initializer_list<LineSink*> sinks);
    // Waits while paused (flushing first, so the files hold every counted line while the
    // worker waits); false when stopped.
    bool checkpoint(std::initializer_list<LineSink*> sinks);

    RecoveryRecords& records_;
    WorkerThread& worker_;
    ProgressMeter progress_;
    std::atomic<int> linesLost_{0};
    mutable std::mutex fileMutex_;
    std::string firstFile_, failedFile_;
};

} // namespace core
