// The scan of the copies, run by the one worker: the two engine runs (contacts, then
// messages), the reader's two passes over the live contacts and the engine's recovered lines
// (one to count and tick, one to build the recovered records and move the progress), then the
// rebuilt recovery of whole contacts and messages.
//
// Thread rules: run and its steps are the worker's; the owner sets the copy's condition before
// the worker starts.
#pragma once

#include "app/core/ContactsReader.h"
#include "app/core/CopyFolder.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/WorkerReporter.h"

namespace core {

enum class ScanMode { Counting, Main };

class Scanner {
public:
    Scanner(RecoveryRecords& records, ContactsReader& reader, WorkerThread& worker,
            CopyFolder copies)
        : records_(records), reader_(reader), worker_(worker), copies_(std::move(copies)) {}

    // The contacts copy ends before its last page: the reader is given the rows its intact
    // pages hold (rewritten into a database beside it) instead of the copy, which SQLite reads
    // only up to its first missing page.
    void setCopyCutShort(bool cutShort) { copyCutShort_ = cutShort; }

    // The scan after the engines: the counting pass, the main pass, the rebuilt recovery (not
    // after a stop), then workerDone.
    void run(WorkerReporter& reporter);
    // The two engine runs, before the scan; fill the records' contact and message result
    // texts.
    void runEngines();
    // Returns the count, or -1 when stopped.
    int pass(ScanMode mode, WorkerReporter& reporter);
    // The rebuilt recovery of both copies, with progress; a pause holds it and a stop ends
    // it. False when stopped.
    bool runRebuilt(WorkerReporter& reporter);

private:
    std::string readerPath();
    void setCategory(WorkerReporter& reporter, int count);
    void report(WorkerReporter& reporter, int position);

    RecoveryRecords& records_;
    ContactsReader& reader_;
    WorkerThread& worker_;
    CopyFolder copies_;
    bool copyCutShort_ = false;
    ProgressMeter progress_;
};

} // namespace core
