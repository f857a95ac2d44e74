// kestrova-recover-score: recall and precision by field of kestrova-recover's JSON output
// against the truth files of generated sample phones.
#include "tools/recover-score/Score.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kestrova::recoverscore::FieldTally;
using kestrova::recoverscore::ratio;
using kestrova::recoverscore::Tally;

// Prints the help to standard error and returns 2, the wrong-usage exit code, so every parse
// failure in main can return it directly.
int usage() {
    std::fputs(
        "usage: kestrova-recover-score [options] PHONE_DIR...\n"
        "Scores recovered contacts and messages against each phone's truth-contacts.jsonl,\n"
        "truth-messages.jsonl and live-contacts.jsonl, and prints recall and precision by\n"
        "field over all the phones.\n"
        "  --contacts FILE     kestrova-recover contacts --format json output\n"
        "                      (default PHONE_DIR/recovered-contacts.jsonl; one PHONE_DIR only)\n"
        "  --messages FILE     kestrova-recover messages --format json output\n"
        "                      (default PHONE_DIR/recovered-messages.jsonl; one PHONE_DIR only)\n"
        "  --calls FILE        kestrova-recover calls --format json output (default\n"
        "                      PHONE_DIR/recovered-calls.jsonl; one PHONE_DIR only); calls are\n"
        "                      scored where PHONE_DIR has truth-calls.jsonl\n"
        "  --min-recall R      exit 1 when the contacts' or the messages' recall is below R\n"
        "  --min-precision P   exit 1 when their precision is below P\n"
        "                      (with either, a live contact reported as deleted also fails)\n"
        "  --details           list every missed and wrong field\n"
        "Exit codes: 0 scored (and above the minimums), 1 below a minimum, 2 wrong usage or an\n"
        "unreadable file.\n",
        stderr);
    return 2;
}

// A value is accepted only when strtod consumed the whole string and the result lies in 0..1.
// "0.9" passes; "0.9x", "", "1.5" and "-0.1" fail, and main then falls through to the usage error.
bool fraction(const char* s, double& out) {
    char* end = nullptr;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && out >= 0.0 && out <= 1.0;
}

// ratio gives 1 for 0/0, so a field with nothing recallable prints "1.000 (0/0)" instead of
// dividing by zero.
void printRow(const FieldTally& f) {
    char recall[48], precision[48];
    std::snprintf(recall, sizeof recall, "%.3f (%lld/%lld)", ratio(f.recalled, f.recallable),
                  static_cast<long long>(f.recalled), static_cast<long long>(f.recallable));
    std::snprintf(precision, sizeof precision, "%.3f (%lld/%lld)", ratio(f.correct, f.reported),
                  static_cast<long long>(f.correct), static_cast<long long>(f.reported));
    std::printf("%-14s %-22s %s\n", f.name.c_str(), recall, precision);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> phones;
    std::string contactsFile, messagesFile, callsFile;
    double minRecall = -1, minPrecision = -1;
    bool details = false;
    // Each file option is taken only once. A repeated --contacts fails the empty() test, drops
    // through to the later branches and, since it starts with '-', ends in usage; an option given
    // as the last argument fails the same way. Arguments not starting with '-' are phone
    // directories, and an empty argument is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--contacts" && i + 1 < argc && contactsFile.empty()) {
            contactsFile = argv[++i];
        } else if (a == "--messages" && i + 1 < argc && messagesFile.empty()) {
            messagesFile = argv[++i];
        } else if (a == "--calls" && i + 1 < argc && callsFile.empty()) {
            callsFile = argv[++i];
        } else if (a == "--min-recall" && i + 1 < argc && fraction(argv[i + 1], minRecall)) {
            ++i;
        } else if (a == "--min-precision" && i + 1 < argc && fraction(argv[i + 1], minPrecision)) {
            ++i;
        } else if (a == "--details") {
            details = true;
        } else if (!a.empty() && a[0] != '-') {
            phones.push_back(a);
        } else {
            return usage();
        }
    }
    // A file named by an option replaces the default in every directory, so it is allowed only
    // with a single phone.
    if (phones.empty() || (phones.size() > 1 &&
                           (!contactsFile.empty() || !messagesFile.empty() || !callsFile.empty())))
        return usage();

    // One tally gathers every phone, so the printed ratios are taken over the summed counts, not
    // averaged per phone.
    Tally tally;
    for (const std::string& dir : phones) {
        const std::filesystem::path d(dir);
        std::vector<Json::Value> truthContacts, truthMessages, live, contacts, messages;
        std::string error;
        const std::string cFile =
            contactsFile.empty() ? (d / "recovered-contacts.jsonl").string() : contactsFile;
        const std::string mFile =
            messagesFile.empty() ? (d / "recovered-messages.jsonl").string() : messagesFile;
        using kestrova::recoverscore::readJsonLines;
        // The reads short-circuit, so the first unreadable file sets error and the run ends with
        // exit 2 before any table is printed, even when earlier phones were already scored.
        if (!readJsonLines((d / "truth-contacts.jsonl").string(), truthContacts, error) ||
            !readJsonLines((d / "truth-messages.jsonl").string(), truthMessages, error) ||
            !readJsonLines((d / "live-contacts.jsonl").string(), live, error) ||
            !readJsonLines(cFile, contacts, error) || !readJsonLines(mFile, messages, error)) {
            std::fprintf(stderr, "kestrova-recover-score: %s\n", error.c_str());
            return 2;
        }
        kestrova::recoverscore::scoreContacts(truthContacts, live, contacts, dir, tally);
        kestrova::recoverscore::scoreMessages(truthMessages, messages, dir, tally);
        // Calls are optional per phone: without truth-calls.jsonl neither calls file is read, so a
        // missing recovered-calls.jsonl is no error there.
        if (std::filesystem::exists(d / "truth-calls.jsonl")) {
            std::vector<Json::Value> truthCalls, calls;
            const std::string kFile =
                callsFile.empty() ? (d / "recovered-calls.jsonl").string() : callsFile;
            if (!readJsonLines((d / "truth-calls.jsonl").string(), truthCalls, error) ||
                !readJsonLines(kFile, calls, error)) {
                std::fprintf(stderr, "kestrova-recover-score: %s\n", error.c_str());
                return 2;
            }
            kestrova::recoverscore::scoreCalls(truthCalls, calls, dir, tally);
        }
    }

    if (details)
        for (const std::string& line : tally.details)
            std::printf("%s\n", line.c_str());
    std::printf("%-14s %-22s %s\n", "field", "recall", "precision");
    // Rows follow the order of Tally::fields. Indices 0-4 are the contact fields, 5-8 the message
    // fields and 9 onward the call fields, and each group is followed by its summed row.
    for (size_t i = 0; i < 5; ++i)
        printRow(tally.fields[i]);
    const FieldTally contacts = tally.contacts();
    printRow(contacts);
    for (size_t i = 5; i < 9; ++i)
        printRow(tally.fields[i]);
    const FieldTally messages = tally.messages();
    printRow(messages);
    for (size_t i = 9; i < tally.fields.size(); ++i)
        printRow(tally.fields[i]);
    const FieldTally calls = tally.calls();
    printRow(calls);
    std::printf("phones scored: %zu\n", phones.size());
    std::printf(
        "contacts: %lld in the truth, %lld reported, %lld paired, %lld with another state\n",
        static_cast<long long>(tally.contactsTruth), static_cast<long long>(tally.contactsReported),
        static_cast<long long>(tally.contactsPaired), static_cast<long long>(tally.stateDiffers));
    std::printf("messages: %lld in the truth, %lld reported, %lld paired\n",
                static_cast<long long>(tally.messagesTruth),
                static_cast<long long>(tally.messagesReported),
                static_cast<long long>(tally.messagesPaired));
    std::printf("calls: %lld in the truth, %lld reported, %lld paired\n",
                static_cast<long long>(tally.callsTruth),
                static_cast<long long>(tally.callsReported),
                static_cast<long long>(tally.callsPaired));
    std::printf("live contacts reported as deleted: %lld\n",
                static_cast<long long>(tally.liveReportedDeleted));

    // The defaults of -1 mean no minimum was given. When either minimum is given, a live contact
    // reported as deleted fails the run whatever the ratios are.
    bool below = false;
    if (minRecall >= 0 || minPrecision >= 0)
        below = tally.liveReportedDeleted > 0;
    // The check uses the group sums, not single fields, and a group with nothing to count has
    // ratio 1 and never fails. With --min-recall 0.8, contacts at 45/50 = 0.9 and calls at 0/0 = 1
    // pass, while messages at 30/40 = 0.75 fail.
    for (const FieldTally& f : {contacts, messages, calls}) {
        if (minRecall >= 0 && ratio(f.recalled, f.recallable) < minRecall)
            below = true;
        if (minPrecision >= 0 && ratio(f.correct, f.reported) < minPrecision)
            below = true;
    }
    if (below)
        std::printf("below the minimums\n");
    // Exit 1 is used only for the minimums; unreadable files have already returned 2 above.
    return below ? 1 : 0;
}
