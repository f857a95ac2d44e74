// SIGTERM, SIGINT and SIGHUP as requests to close: while an object of this class lives, each
// of the three signals is caught and written, as its number in one byte, to a pipe whose read
// end the owner watches (a socket notifier in the window, a poll in the headless program).
// The owner then takes the same orderly way out as its close button, so that a signal never
// leaves a child process or a copy of the phone's data behind.
//
// Thread rules: at most one object exists at a time; construct and destroy it on the owner's
// thread. The signals may arrive on any thread; fd() and take() belong to the owner's thread
// (waitFor may be called from one other thread).
#pragma once

namespace osplat {

class TerminationSignals {
public:
    TerminationSignals();
    // Puts the signals' previous handling back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool active() const { return readFd_ >= 0; }
    // Readable while a caught signal has not been taken.
    int fd() const { return readFd_; }
    // The first signal caught since the last call (0: none); empties the pipe.
    int take();
    // Waits up to `timeoutMs` for a signal and takes it (0: none came).
    int waitFor(int timeoutMs);

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

} // namespace osplat
