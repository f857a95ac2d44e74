// How the workers (acquisition, scan, export) report what they do. The recovery flow
// implements this interface and carries each report to its owner's thread; tests implement
// it directly.
//
// Thread rules: every call comes from the worker thread. An implementation must not block the
// worker for long (the scan and export go on while the window paints) and must never wait for
// the owner's thread: the owner joins the worker from that thread. setProgress is called only
// when the position changes (at most 101 times per pass), so an implementation may coalesce
// the calls into the latest position. workerDone is the worker's last call.
#pragma once

#include <string>

namespace core {

enum class Worker { Acquisition, Scan, Export };

class WorkerReporter {
public:
    virtual ~WorkerReporter() = default;

    // The progress position, 0 to 100.
    virtual void setProgress(int position) = 0;

    // The contacts category's text (for example "Contacts (42)") and its hasData mark.
    virtual void setCategory(const std::string& text, int hasData) = 0;

    // The scan has counted its records and starts its main pass: from now on pause and stop
    // act on it.
    virtual void mainPassStarted() = 0;

    // The worker has finished. For the export, `linesLost` counts the lines it could not
    // write; 0 otherwise.
    virtual void workerDone(Worker worker, int linesLost) = 0;
};

} // namespace core
