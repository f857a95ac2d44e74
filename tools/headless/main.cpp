// kestrova-headless EXPORT_FOLDER [options]: the recovery without a window. Copies the
// contacts database from the phone the bridge client reaches (ADB_SERVER_SOCKET from the
// environment, for example an emulated phone on 127.0.0.1), recovers its live and deleted
// contacts, and exports every ticked record into a time-stamped folder under EXPORT_FOLDER.
#include "app/core/EventQueue.h"
#include "app/core/RecoveryFlow.h"
#include "app/core/Text.h"
#include "platform/os/Profile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

// Prints what the flow reports; progress every ten points.
class ConsoleListener : public core::FlowListener {
public:
    void stateChanged(core::FlowState, core::FlowState to) override {
        lastPrinted_ = -10;
        if (to == core::FlowState::Counting)
            stage_ = "scan";
        else if (to == core::FlowState::Exporting)
            stage_ = "export";
    }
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
    void exportFinished(const core::ExportOutcome&) override {}

private:
    const char* stage_ = "acquisition";
    int lastPrinted_ = -10;
};

int usage() {
    std::fputs("usage: kestrova-headless EXPORT_FOLDER [--copy-folder DIR] [--delay-ms N]\n"
               "                          [--lines N]\n"
               "Acquires the contacts database over the bridge client (ADB_SERVER_SOCKET),\n"
               "scans it and exports every ticked record under EXPORT_FOLDER.\n"
               "--copy-folder: where the database copy goes (the per-user copy folder)\n"
               "--delay-ms:    the pause before the first bridge command (5000)\n"
               "--lines:       how many lines of the export to print (12)\n",
               stderr);
    return 2;
}

bool number(const char* s, long& out) {
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    return end != s && *end == '\0' && out >= 0;
}

// The first `lines` lines of a UTF-16LE export file, as UTF-8.
void printHead(const std::string& path, long lines) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    if (!text.empty() && text[0] == u'\uFEFF')
        text.erase(0, 1);
    std::size_t pos = 0;
    for (long n = 0; n < lines && pos < text.size(); ++n) {
        auto end = text.find(u"\r\n", pos);
        if (end == std::u16string::npos)
            end = text.size();
        std::printf("  %s\n", core::utf16ToUtf8(text.substr(pos, end - pos)).c_str());
        pos = end + 2;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const std::string exportFolder = argv[1];
    std::string copyFolder;
    long delayMs = 5000, lines = 12;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--copy-folder" && i + 1 < argc)
            copyFolder = argv[++i];
        else if (a == "--delay-ms" && i + 1 < argc && number(argv[i + 1], delayMs))
            ++i;
        else if (a == "--lines" && i + 1 < argc && number(argv[i + 1], lines))
            ++i;
        else
            return usage();
    }

    core::FlowSettings settings;
    settings.copyFolder =
        copyFolder.empty() ? core::CopyFolder::forUser() : core::CopyFolder(copyFolder);
    settings.programFolder = osplat::programFolder();
    settings.acquireDelayMs = int(delayMs);
    ConsoleListener listener;
    core::EventQueue queue;
    core::RecoveryFlow flow(settings, listener,
                            [&queue](std::function<void()> fn) { queue.post(std::move(fn)); });
    auto in = [&flow](std::initializer_list<core::FlowState> states) {
        return [&flow, states] {
            for (core::FlowState s : states) {
                if (flow.state() == s)
                    return true;
            }
            return false;
        };
    };

    const char* socket = std::getenv("ADB_SERVER_SOCKET");
    std::printf("acquiring over the bridge client (%s), copy folder %s\n",
                socket ? socket : "default server", settings.copyFolder.path().c_str());
    std::fflush(stdout);

    flow.start();
    queue.runUntil(in({core::FlowState::AcquireFailed, core::FlowState::Counting}));
    if (flow.state() == core::FlowState::AcquireFailed) {
        for (const char* line : core::kAcquireFailedAdvice)
            std::printf("%s\n", line);
        return 1;
    }
    std::printf("copied %s\n", settings.copyFolder.contactsCopy().c_str());

    queue.runUntil(in({core::FlowState::Results}));
    const core::RecoveryState& state = flow.records();
    int live = 0;
    for (const ContactRecord* c = state.contactList; c; c = c->next)
        ++live;
    std::printf("live contacts: %d, recovered contacts: %zu, ticked: %d\n", live,
                state.recoveredContacts.size(), state.countTicked());

    const std::string root = core::exportRootFor(exportFolder, std::time(nullptr));
    if (flow.recover(root))
        queue.runUntil(in({core::FlowState::Exported}));
    const core::ExportOutcome& outcome = flow.lastExport();
    if (outcome.linesLost == 0)
        std::printf("%s\n", core::exportFinishedText(outcome, outcome.file).c_str());
    if (outcome.file.empty()) {
        std::printf("nothing was ticked: no export\n");
    } else {
        std::printf("exported to %s\n", outcome.file.c_str());
        printHead(outcome.file, lines);
    }
    flow.close();
    if (outcome.linesLost > 0) {
        std::fprintf(stderr, "kestrova-headless: %s\n",
                     core::exportFinishedText(outcome, outcome.file).c_str());
        return 1;
    }
    return 0;
}
