// kestrova-headless EXPORT_FOLDER [options]: the recovery without a window. Copies the
// contacts database from the phone the bridge client reaches (ADB_SERVER_SOCKET from the
// environment, for example an emulated phone on 127.0.0.1), says which way it read the phone
// (with root, or through the contacts provider, and what that provider gave), recovers its live and
// deleted contacts, rebuilds whole deleted contacts and messages, and exports every ticked record
// into a time-stamped folder under EXPORT_FOLDER.
#include "app/core/Acquisition.h"
#include "app/core/EventQueue.h"
#include "app/core/Export.h"
#include "app/core/RecoveryFlow.h"
#include "app/core/RecoveryRecords.h"
#include "app/core/Text.h"
#include "platform/os/Profile.h"
#include "platform/os/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Prints what the flow reports; progress every ten points.
class ConsoleListener : public core::FlowListener {
public:
    // Resetting lastPrinted_ to -10 lets the first report of every new state print, since 0 -
    // (-10) reaches the ten-point step. Only Counting and Exporting rename the stage; any other
    // state keeps the previous label.
    void stateChanged(core::FlowState, core::FlowState to) override {
        lastPrinted_ = -10;
        if (to == core::FlowState::Counting)
            stage_ = "scan";
        else if (to == core::FlowState::Exporting)
            stage_ = "export";
    }
    // Prints when the position has moved at least ten points past the last printed one, and always
    // at 100. Example: after 0 prints, 4 and 9 are skipped and 10 prints; if 95 printed, 100 still
    // prints through the second test.
    void progressChanged(int position) override {
        if (position - lastPrinted_ >= 10 || position == 100) {
            lastPrinted_ = position;
            std::printf("%s: %d%%\n", stage_, position);
            std::fflush(stdout);
        }
    }
    void categoryChanged(const std::string& text, bool) override {
        std::printf("category: %s\n", text.c_str());
    }
    // Left empty: main reads flow.lastExport() once the flow reaches Exported.
    void exportFinished(const core::ExportOutcome&) override {}
    // A truncated copy's notice is told with the copy's condition; the others as they come.
    void notice(const std::string& text) override {
        if (text == core::kTruncatedCopyNotice)
            notices += text;
        else
            std::printf("notice: %s\n", text.c_str());
    }
    // Truncated-copy notices, printed by main on the error output after the scan reaches Results;
    // repeated notices are appended with no separator.
    std::string notices;

private:
    // Progress reported before the first Counting state is labelled with this.
    const char* stage_ = "acquisition";
    int lastPrinted_ = -10;
};

// Prints the help text on the error output. Its return value is the usage exit code, so callers
// return it directly.
int usage() {
    std::fputs("usage: kestrova-headless EXPORT_FOLDER [--copy-folder DIR] [--delay-ms N]\n"
               "                          [--lines N] [--hold-at scan|results|export]\n"
               "Acquires the contacts database over the bridge client (ADB_SERVER_SOCKET),\n"
               "scans it and exports every ticked record under EXPORT_FOLDER.\n"
               "--copy-folder: where the database copy goes (the per-user copy folder)\n"
               "--delay-ms:    the pause before the first bridge command (5000)\n"
               "--lines:       how many lines of the export to print (12)\n"
               "--hold-at:     stops at that step (the scan or the export paused) and waits\n"
               "               for SIGTERM, SIGINT or SIGHUP\n"
               "SIGTERM, SIGINT and SIGHUP end the run at any step as a close does: the bridge\n"
               "client is ended, the copies are deleted, and the exit code is 128 + the signal.\n"
               "Exit codes: 0 done, 1 no copy came or export lines were lost, 2 usage,\n"
               "3 the copied database could not be read, 4 the copy was truncated (what\n"
               "its readable part holds was exported).\n",
               stderr);
    return 2;
}

// Watches for termination signals on a thread of its own and hands each to the flow's queue
// as a close, which runs on the owner's thread like every other command.
class SignalWatcher {
public:
    // The thread starts inside the initializer list, so thread_ must stay declared after quit_ and
    // caught_, which it uses. It stops after the first signal: it records the signal, posts a
    // close to the queue rather than calling the flow from this thread, and watches no further
    // signals. signals, queue and flow are held by reference and must outlive the watcher.
    SignalWatcher(osplat::TerminationSignals& signals, core::EventQueue& queue,
                  core::RecoveryFlow& flow)
        : thread_([this, &signals, &queue, &flow] {
              while (!quit_) {
                  if (const int sig = signals.waitFor(100)) {
                      caught_ = sig;
                      queue.post([&flow] { flow.close(); });
                      return;
                  }
              }
          }) {}
    // join may wait until one waitFor(100) call returns before the loop sees quit_.
    ~SignalWatcher() {
        quit_ = true;
        thread_.join();
    }
    // Zero until a signal has been caught.
    int caught() const { return caught_; }

private:
    std::atomic<bool> quit_{false};
    std::atomic<int> caught_{0};
    std::thread thread_;
};

// Follows the shell convention of 128 plus the signal number: SIGINT (2) gives 130. It is called
// only once waitFor has returned false because the flow is Closed.
int endedBySignal(int sig) {
    std::fprintf(stderr,
                 "kestrova-headless: ended by signal %d; the bridge client was ended and the "
                 "copies deleted\n",
                 sig);
    return 128 + sig;
}

// Accepts only a whole argument of decimal digits that parses to zero or more: "12x" and "" fail
// the end test, and "-5" fails the sign test. out is written even when false is returned.
bool number(const char* s, long& out) {
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    return end != s && *end == '\0' && out >= 0;
}

// The first `lines` lines of a UTF-16LE export file, as UTF-8.
void printHead(const std::string& path, long lines) {
    // Reads the whole file as bytes and joins each pair low byte first, so 0x41 0x00 becomes u'A';
    // a final odd byte is dropped.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    // A leading byte order mark is not part of the first line.
    if (!text.empty() && text[0] == u'\uFEFF')
        text.erase(0, 1);
    std::size_t pos = 0;
    // Lines end at CR LF. A last line without one runs to the end of the text, and pos = end + 2
    // then passes the size and ends the loop; a file with fewer lines prints fewer.
    for (long n = 0; n < lines && pos < text.size(); ++n) {
        auto end = text.find(u"\r\n", pos);
        if (end == std::u16string::npos)
            end = text.size();
        std::printf("  %s\n", core::utf16ToUtf8(text.substr(pos, end - pos)).c_str());
        pos = end + 2;
    }
}

} // namespace

// Parses the arguments, then drives the flow step by step, running the event queue between steps.
// Every wait also ends if a signal has closed the flow.
int main(int argc, char** argv) {
    // The export folder must come first, so a first argument such as --help is a usage error
    // rather than a folder name.
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const std::string exportFolder = argv[1];
    std::string copyFolder, holdAt;
    long delayMs = 5000, lines = 12;
    // An option that lacks its value, has a value number() rejects, or names an unknown --hold-at
    // step falls through to usage and exit 2.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--copy-folder" && i + 1 < argc)
            copyFolder = argv[++i];
        else if (a == "--delay-ms" && i + 1 < argc && number(argv[i + 1], delayMs))
            ++i;
        else if (a == "--lines" && i + 1 < argc && number(argv[i + 1], lines))
            ++i;
        else if (a == "--hold-at" && i + 1 < argc &&
                 (std::string(argv[i + 1]) == "scan" || std::string(argv[i + 1]) == "results" ||
                  std::string(argv[i + 1]) == "export"))
            holdAt = argv[++i];
        else
            return usage();
    }

    core::FlowSettings settings;
    settings.copyFolder =
        copyFolder.empty() ? core::CopyFolder::forUser() : core::CopyFolder(copyFolder);
    settings.programFolder = osplat::programFolder();
    settings.acquireDelayMs = int(delayMs);
    // From here on a termination signal is a close request.
    osplat::TerminationSignals signals;
    ConsoleListener listener;
    core::EventQueue queue;
    // The flow hands its callbacks to the queue, so flow work and listener calls run on this
    // thread while waitFor drives the queue.
    core::RecoveryFlow flow(settings, listener,
                            [&queue](std::function<void()> fn) { queue.post(std::move(fn)); });
    // Declared after signals, queue and flow, so it is destroyed and its thread joined before any
    // of them.
    SignalWatcher watcher(signals, queue, flow);
    // Waits until the flow is in one of `states`, or closed by a signal.
    auto waitFor = [&flow, &queue](std::initializer_list<core::FlowState> states) {
        // Closed is checked first, so any wait ends once a signal's close has run; with an empty
        // list, Closed is the only way out.
        auto reached = [&flow, states] {
            if (flow.state() == core::FlowState::Closed)
                return true;
            for (core::FlowState s : states) {
                if (flow.state() == s)
                    return true;
            }
            return false;
        };
        while (!queue.runUntil(reached)) {
        }
        // true means a requested state was reached, false that the flow was closed.
        return flow.state() != core::FlowState::Closed;
    };
    // At the step named by --hold-at: says where it holds and waits for a signal.
    auto hold = [&](const char* step) {
        // Only the step named by --hold-at holds. waitFor({}) returns only when the flow is
        // closed, so a hold always ends the run through a signal.
        if (holdAt != step)
            return;
        std::printf("holding at %s (%s)\n", step, core::flowStateName(flow.state()));
        std::fflush(stdout);
        waitFor({});
    };

    // Read here only for the message; the bridge client reads the variable itself.
    const char* socket = std::getenv("ADB_SERVER_SOCKET");
    std::printf("acquiring over the bridge client (%s), copy folder %s\n",
                socket ? socket : "default server", settings.copyFolder.path().c_str());
    std::fflush(stdout);

    // Nothing the flow posts runs until waitFor drives the queue below.
    flow.start();
    // The reason a copy could not be read, on the error output; exit code 3.
    auto unreadable = [&flow] {
        std::fprintf(stderr,
                     "kestrova-headless: the copied contacts database could not be read: %s\n",
                     core::copyConditionText(flow.copyCheck()).c_str());
        return 3;
    };
    // Acquisition ends in failure, an unreadable copy, or the scan starting (Counting). A false
    // return means a signal closed the flow.
    if (!waitFor({core::FlowState::AcquireFailed, core::FlowState::CopyUnreadable,
                  core::FlowState::Counting}))
        return endedBySignal(watcher.caught());
    // Which way the phone was read, and what an unrooted phone's provider gave.
    if (const core::Acquisition* acquisition = flow.lastAcquisition()) {
        std::printf("route: %s\n", acquisition->routeText().c_str());
        // Provider facts are printed only for the contacts-provider route, and only when it
        // reported no failure.
        if (acquisition->route() == core::AcquisitionRoute::ContactsProvider &&
            acquisition->failure().empty()) {
            const core::ProviderFacts& f = acquisition->providerFacts();
            std::printf("contacts provider: %d raw contacts, %d marked deleted", f.rawContacts,
                        f.markedDeleted);
            // A negative deletedLogged leaves the count out.
            if (f.deletedLogged >= 0)
                std::printf(", %d logged as deleted in the last 30 days", f.deletedLogged);
            std::printf("\nmessages: %s; call log: %s\n",
                        f.messagesRead ? "read" : "not read (Android 10 or root needed)",
                        f.callsRead ? "read" : "not read (Android 12 or root needed)");
            std::printf("purged contacts and deleted messages need root\n");
        }
        if (!acquisition->failure().empty())
            std::printf("not copied: %s\n", acquisition->failure().c_str());
        std::fflush(stdout);
    }
    // An unreadable copy is reported before a failed acquisition, with exit 3 rather than 1.
    if (flow.state() == core::FlowState::CopyUnreadable)
        return unreadable();
    if (flow.state() == core::FlowState::AcquireFailed) {
        for (const char* line : core::kAcquireFailedAdvice)
            std::printf("%s\n", line);
        return 1;
    }
    std::printf("copied %s\n", settings.copyFolder.contactsCopy().c_str());
    std::fflush(stdout);
    // Pausing before the hold keeps the scan from running while the tool waits for a signal.
    if (holdAt == "scan")
        flow.pause();
    hold("scan");
    // The scan can still find the copy unreadable; that ends with exit 3, as at the first wait.
    if (!waitFor({core::FlowState::Results, core::FlowState::CopyUnreadable}))
        return endedBySignal(watcher.caught());
    if (flow.state() == core::FlowState::CopyUnreadable)
        return unreadable();
    // A truncated copy still goes on to export what was read; only the final exit code, 4, shows
    // it.
    const bool truncated = flow.copyCheck().condition == core::CopyCondition::Truncated;
    if (truncated) {
        std::fprintf(stderr, "kestrova-headless: %s %s\n",
                     core::copyConditionText(flow.copyCheck()).c_str(), listener.notices.c_str());
    }
    // No pause is needed here because the flow stays in Results until recover is called, so the
    // Closed test only catches a signal's close.
    hold("results");
    if (flow.state() == core::FlowState::Closed)
        return endedBySignal(watcher.caught());
    const core::RecoveryRecords& state = flow.records();
    int live = 0;
    // Live contacts are a linked list, counted by walking next.
    for (const ContactRecord* c = state.contactList; c; c = c->next)
        ++live;
    std::printf("live contacts: %d, recovered contacts: %zu, ticked: %d\n", live,
                state.recoveredContacts.size(), flow.selection().ticked(core::Category::Contacts));
    const core::RebuiltResults& rebuilt = state.rebuilt;
    // Messages not flagged recovered count as on the phone: of 10 rebuilt with 3 recovered, the
    // line reads recovered 3, on the phone 7.
    const auto recoveredMessages =
        std::count_if(rebuilt.messages.begin(), rebuilt.messages.end(),
                      [](const core::RebuiltMessage& m) { return m.recovered; });
    std::printf("rebuilt contacts: %zu, messages: %zu (recovered %td, on the phone %td)\n",
                rebuilt.contacts.size(), rebuilt.messages.size(), recoveredMessages,
                std::ptrdiff_t(rebuilt.messages.size()) - recoveredMessages);
    std::printf("rebuilt calls: %zu\n", rebuilt.calls.size());
    for (const std::string* error :
         {&rebuilt.contactsError, &rebuilt.messagesError, &rebuilt.callsError}) {
        if (!error->empty())
            std::printf("not read: %s\n", error->c_str());
    }

    const std::string root = core::exportRootFor(exportFolder, std::time(nullptr));
    // The export is waited for only when recover returns true. Otherwise lastExport is read as it
    // stands, and an empty file name is reported as nothing ticked.
    if (flow.recover(root)) {
        if (holdAt == "export")
            flow.pause();
        hold("export");
        // Only Exported counts as done; a close during the export, paused or not, exits through
        // the signal path.
        if (!waitFor({core::FlowState::Exported}))
            return endedBySignal(watcher.caught());
    }
    const core::ExportOutcome& outcome = flow.lastExport();
    // The finished text goes to standard output only when no lines were lost. Otherwise it goes to
    // the error output after the close, with exit 1.
    if (outcome.linesLost == 0)
        std::printf("%s\n", core::exportFinishedText(outcome, outcome.file).c_str());
    if (outcome.file.empty()) {
        std::printf("nothing was ticked: no export\n");
    } else {
        std::printf("exported to %s\n", outcome.file.c_str());
        // The preview runs only for a .txt file, since printHead decodes UTF-16LE text.
        if (outcome.file.size() > 4 &&
            outcome.file.compare(outcome.file.size() - 4, 4, ".txt") == 0)
            printHead(outcome.file, lines);
    }
    // The same close a signal would post, done before the exit code is chosen.
    flow.close();
    if (outcome.linesLost > 0) {
        std::fprintf(stderr, "kestrova-headless: %s\n",
                     core::exportFinishedText(outcome, outcome.file).c_str());
        return 1;
    }
    // Lost lines outrank truncation: a truncated copy with lost lines still exits 1.
    return truncated ? 4 : 0;
}
