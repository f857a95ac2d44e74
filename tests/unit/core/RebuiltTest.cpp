// The whole contacts and messages rebuilt after the scan: what the run finds on modern sample
// phones, pause, stop and close while it runs, and the export of the ticked items read back by
// independent vCard and CSV readers.
#include "app/core/Text.h"
#include "tests/unit/core/RecordingReporter.h"
#include "tests/unit/core/RecoveryPieces.h"
#include "tests/unit/core/TempDir.h"
#include "tools/samplephone/ModernPhone.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace rec = kestrova::recover;
using namespace std::chrono_literals;

// Reads the file's raw bytes. A path that cannot be opened gives an empty string, because the
// stream simply fails.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One level deep, name to bytes. Comparing two snapshots shows that no file was added, removed or
// changed.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = slurp(e.path().string());
    return out;
}

// Lines a program prints.
std::vector<std::string> run(const std::string& command) {
    std::vector<std::string> lines;
    // The command runs through the shell. If popen itself fails, no lines come back. A non-zero
    // exit fails the test, but the lines read so far are still returned.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return lines;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
    // Splits on '\n' with no empty last entry: "a\nb\n" and "a\nb" both give {"a", "b"}, since the
    // loop stops once pos reaches the end. A '\r' stays in its line.
    for (std::size_t pos = 0; pos < out.size();) {
        const auto end = out.find('\n', pos);
        lines.push_back(out.substr(pos, end - pos));
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

std::string readBack(const std::string& args) {
    // Runs the separate Python reader over the export. Callers wrap paths in single quotes,
    // because the shell parses the whole command.
    return "/usr/bin/python3 " KESTROVA_SOURCE_DIR "/tests/support/read_export.py " + args;
}

// The rows of mmssms.db's sms table as SQLite reads them with the -wal replayed, on a scratch
// copy of both files.
int liveSmsRows(const std::string& smsDb, const std::string& scratch) {
    // copy_file fails when the target exists, so each call needs a scratch folder not used before.
    // The fixture gives each phone its own. SQLite opens only the copies, so replaying the -wal
    // never touches the phone's files. The result stays -1 if open, prepare or step fails.
    fs::create_directories(scratch);
    fs::copy_file(smsDb, scratch + "/m.db");
    if (fs::exists(smsDb + "-wal"))
        fs::copy_file(smsDb + "-wal", scratch + "/m.db-wal");
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open((scratch + "/m.db").c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sms", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Builds a generated phone, copies its databases the way an acquisition would, and drives scan and
// export through RecoveryPieces. `phone` keeps what the generator made, and the tests check the
// results against it.
class RebuiltFixture : public ::testing::Test {
protected:
    // A modern phone of `kind`, its files copied into the copy folder as the acquisition
    // leaves them.
    void make(const std::string& kind) {
        // Each make() gets a new base folder: make("wal") twice gives "wal1" then "wal2". So
        // phone, copies and scratch never clash inside one test.
        base_ = dir.file(kind + std::to_string(++made_));
        kestrova::samplephone::KindOptions o;
        o.outDir = file("phone");
        o.kind = kind;
        // A fixed seed makes the same phone on every run, so failures repeat.
        o.seed = 7;
        o.contacts = 40;
        o.messages = 60;
        std::string error;
        ASSERT_TRUE(kestrova::samplephone::generateKind(o, phone, error)) << error;
        fs::create_directories(file("copies"));
        for (const auto& e : fs::directory_iterator(file("phone"))) {
            const std::string name = e.path().filename().string();
            // A prefix match (rfind at 0), so the -wal and -journal files beside each database are
            // copied with it.
            if (name.rfind("contacts2.db", 0) == 0 || name.rfind("mmssms.db", 0) == 0 ||
                name.rfind("calllog.db", 0) == 0)
                fs::copy_file(e.path(), file("copies/" + name));
        }
        state = std::make_unique<RecoveryPieces>(core::CopyFolder(file("copies")), base_);
        state->reader.setReader(nullptr); // no live contacts list: the scan's pass is empty
    }
    // Joining after the done report makes sure the worker has finished before the results are
    // read.
    void scan() {
        ASSERT_TRUE(state->startScan(reporter));
        ASSERT_TRUE(reporter.waitDone(60s));
        state->worker.join();
    }
    std::string exportAll() {
        const std::string root = file("out/Kestrova20240102030405");
        // Cleared first, so waitDone waits for this export's report and not the scan's.
        reporter.done.clear();
        EXPECT_TRUE(state->startExport(reporter, root));
        EXPECT_TRUE(reporter.waitDone(60s));
        state->worker.join();
        return root;
    }

    // A folder of its own for each phone made.
    std::string file(const std::string& name) const { return base_ + "/" + name; }

    // Members are destroyed in reverse order: state goes before the reporter it reports to, and
    // the temporary folder goes last.
    TempDir dir;
    std::string base_;
    int made_ = 0;
    kestrova::samplephone::KindResult phone;
    RecordingReporter reporter;
    std::unique_ptr<RecoveryPieces> state;
};

// ---- the run -------------------------------------------------------------------------------

TEST_F(RebuiltFixture, EachKindGivesWholeContactsAndMessagesAndLeavesTheCopiesAlone) {
    // Each kind runs in turn. Resetting state and the done list at the end gives the next kind a
    // clean start.
    for (const char* kind : {"marked", "wal", "edits", "journal"}) {
        SCOPED_TRACE(kind);
        make(kind);
        const auto before = filesIn(file("copies"));
        scan();
        const core::RebuiltResults& r = state->records.rebuilt;
        EXPECT_EQ(r.contactsError, "");
        EXPECT_EQ(r.messagesError, "");

        // Every deleted contact and every removed detail whose name survives is listed, each
        // in its state.
        std::multiset<std::pair<std::string, rec::ContactState>> found;
        for (const core::RebuiltContact& c : r.contacts)
            found.insert({c.contact.name.value_or(""), c.contact.state});
        // The expected set comes from the generator. Contacts with no surviving name are skipped,
        // and so are removed-details ones, which are covered elsewhere. Using at least one rather
        // than exactly one allows duplicates in the multiset.
        for (const auto& t : phone.contacts) {
            if (!t.name || !t.namePresent || t.state == "removed-details")
                continue;
            const auto want = t.state == "marked-deleted" ? rec::ContactState::MarkedDeleted
                                                          : rec::ContactState::Deleted;
            EXPECT_GE(found.count({*t.name, want}), 1u) << *t.name;
        }
        // The count appears only when there is something to count: "Recovered contacts" when
        // empty, otherwise for example "Recovered contacts (12)".
        EXPECT_EQ(r.contactsCategoryText(),
                  r.contacts.empty()
                      ? std::string("Recovered contacts")
                      : "Recovered contacts (" + std::to_string(r.contacts.size()) + ")");

        // Recovered messages first, then every message the phone shows, WAL frames included.
        const auto firstLive = std::find_if(r.messages.begin(), r.messages.end(),
                                            [](const auto& m) { return !m.recovered; });
        // Nothing recovered may follow the first live message, so the recovered ones form one
        // block at the front.
        EXPECT_TRUE(
            std::none_of(firstLive, r.messages.end(), [](const auto& m) { return m.recovered; }));
        // The live block must match SQLite's own row count with the -wal replayed, so WAL-only
        // rows are counted too.
        EXPECT_EQ(int(r.messages.end() - firstLive), liveSmsRows(phone.smsPath, file("scratch")));
        std::set<std::string> bodies;
        for (auto m = r.messages.begin(); m != firstLive; ++m)
            bodies.insert(m->message.body.value_or(""));
        for (const auto& t : phone.messages) {
            // Exactly once: every present body is recovered, and none is recovered twice.
            if (t.bodyPresent) {
                EXPECT_EQ(bodies.count(t.body), 1u) << t.body;
            }
        }
        EXPECT_EQ(r.messagesCategoryText(), "Messages (" + std::to_string(r.messages.size()) + ")");

        // Nothing was written to the copies or beside them.
        EXPECT_EQ(filesIn(file("copies")), before);
        state.reset();
        reporter.done.clear();
    }
}

// The deleted calls of the call log are listed with their contact, and export as calls.txt
// (UTF-16 lines under "Calls:") and calls.csv, only the ticked ones.
TEST_F(RebuiltFixture, DeletedCallsAreListedAndExportedWhenTicked) {
    make("wal");
    scan();
    const core::RebuiltResults& r = state->records.rebuilt;
    EXPECT_EQ(r.callsError, "");
    std::set<int64_t> wanted, found;
    // Compared as sets of dates only, so two calls with the same date count once. A call without a
    // date shows up as 0.
    for (const auto& t : phone.calls) {
        if (t.present)
            wanted.insert(t.dateMs);
    }
    ASSERT_FALSE(wanted.empty());
    for (const core::RebuiltCall& c : r.calls)
        found.insert(c.call.dateMs.value_or(0));
    EXPECT_EQ(found, wanted);
    EXPECT_EQ(r.callsCategoryText(), "Calls (" + std::to_string(r.calls.size()) + ")");

    // One call unticked: the other calls export, under the ticked count.
    state->selection.recount();
    // The first call is unticked after the selection has been recounted from the scan.
    state->selection.setTicked(core::Category::Calls, {&r.calls[0]}, false);
    const std::string root = exportAll();
    // The folder name carries the ticked count: five calls with one unticked give "Calls (4)".
    const std::string folder = root + "/Calls (" + std::to_string(r.calls.size() - 1) + ")";
    // A BOM, the heading, then each line ending CRLF. The file is read back as char16_t in the
    // host's byte order; an odd trailing byte would be dropped by the halving.
    std::u16string expected = u"\uFEFFCalls:\r\n";
    for (std::size_t i = 1; i < r.calls.size(); ++i)
        expected += core::utf8ToUtf16(core::callLine(r.calls[i].call)) + u"\r\n";
    const std::string bytes = slurp(folder + "/calls.txt");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2),
              expected);
    const std::string csv = TempDir::read(folder + "/calls.csv");
    // The header plus one row per ticked call, each ending in '\n', makes calls.size() newlines in
    // all.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBFid,number,contact,date,duration,type,found_in\r\n", 0), 0u);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), std::ptrdiff_t(r.calls.size()));
}

TEST_F(RebuiltFixture, MarkedContactsShowTheirWholeCardAndMessagesTheirContact) {
    make("marked");
    scan();
    // Needs a marked-deleted contact with at least one number, so the number rows can be checked.
    const auto marked = std::find_if(
        state->records.rebuilt.contacts.begin(), state->records.rebuilt.contacts.end(),
        [](const auto& c) {
            return c.contact.state == rec::ContactState::MarkedDeleted && !c.contact.phones.empty();
        });
    ASSERT_NE(marked, state->records.rebuilt.contacts.end());
    const core::ContactCard card = core::rebuiltContactCard(*marked);
    EXPECT_EQ(card.name, core::displayField(*marked->contact.name));
    EXPECT_EQ(card.subtitles[0], "Marked deleted");
    // Every number with its label, then where it was found.
    std::size_t numbers = 0;
    // Counts the card rows whose value is one of the contact's numbers; the card must show each
    // number once.
    for (const auto& [label, value] : card.rows)
        numbers += std::any_of(marked->contact.phones.begin(), marked->contact.phones.end(),
                               [&](const rec::Phone& p) { return p.number == value; });
    EXPECT_EQ(numbers, marked->contact.phones.size());
    ASSERT_FALSE(card.rows.empty());
    EXPECT_EQ(card.rows.back().first, "Found in:");
    EXPECT_NE(card.rows.back().second.find("marked deleted"), std::string::npos);

    // Live messages from a live contact's number carry that contact's name.
    std::map<std::string, std::string> liveNames;
    // A number shared by two live contacts maps to the one listed last.
    for (const auto& l : phone.live)
        for (const auto& n : l.numbers)
            liveNames[n] = l.name;
    int named = 0;
    for (const core::RebuiltMessage& m : state->records.rebuilt.messages) {
        // Only live messages whose address is a live contact's number are checked. `named` proves
        // the loop checked at least one.
        if (m.recovered || !m.message.address)
            continue;
        const auto it = liveNames.find(*m.message.address);
        if (it == liveNames.end())
            continue;
        EXPECT_EQ(m.message.contact.value_or(""), it->second);
        ++named;
        const core::ContactCard mc = core::messageCard(m);
        EXPECT_EQ(mc.name, core::displayField(it->second));
        EXPECT_EQ(mc.subtitles[2], core::messageDateText(m.message));
        ASSERT_EQ(mc.rows.size(), 1u);
        EXPECT_EQ(mc.rows[0], std::make_pair(std::string("Message:"),
                                             core::displayField(m.message.body.value_or(""))));
    }
    EXPECT_GT(named, 0);
}

// Pause holds the run at its next progress report; continue finishes it, stop ends it with
// nothing after the stop, and closing (stop and join) ends it too.
TEST_F(RebuiltFixture, PauseHoldsTheRunAndContinueStopOrCloseEndIt) {
    // The first progress report pauses the worker. Finding a progress value while there is still
    // no done report and the worker still runs shows the run is held.
    enum class Then { Continue, Stop, Close };
    for (Then then : {Then::Continue, Then::Stop, Then::Close}) {
        SCOPED_TRACE(int(then));
        make("wal");
        reporter.done.clear();
        reporter.progress.clear();
        bool paused = false;
        reporter.onProgress = [&](int) {
            if (!paused) {
                paused = true;
                state->worker.pause();
            }
        };
        ASSERT_TRUE(state->startScan(reporter));
        ASSERT_TRUE(reporter.waitFor([&] { return !reporter.progress.empty(); }));
        EXPECT_TRUE(reporter.done.empty());
        EXPECT_TRUE(state->worker.running());
        switch (then) {
        case Then::Continue:
            state->worker.resume();
            ASSERT_TRUE(reporter.waitDone(60s));
            state->worker.join();
            EXPECT_FALSE(state->records.rebuilt.contacts.empty());
            EXPECT_FALSE(state->records.rebuilt.messages.empty());
            // After continuing, the run goes all the way, ending at 100 percent.
            EXPECT_EQ(reporter.progress.back(), 100);
            break;
        case Then::Stop:
            state->worker.requestStop();
            ASSERT_TRUE(reporter.waitDone(10s));
            state->worker.join();
            EXPECT_TRUE(state->records.rebuilt.messages.empty());
            break;
        case Then::Close:
            // stopAndJoin returns only after the worker has ended, with exactly one done report
            // and no messages.
            state->worker.stopAndJoin();
            EXPECT_FALSE(state->worker.running());
            EXPECT_EQ(reporter.done.size(), 1u);
            EXPECT_TRUE(state->records.rebuilt.messages.empty());
            break;
        }
        // Cleared before the reset, so the callback, which captures locals of this loop, can no
        // longer be called.
        reporter.onProgress = nullptr;
        state.reset();
    }
}

// ---- export --------------------------------------------------------------------------------

TEST_F(RebuiltFixture, TickedItemsExportAsVcardCsvAndTextThatReadBack) {
    make("marked");
    scan();
    core::RebuiltResults& r = state->records.rebuilt;
    ASSERT_GE(r.contacts.size(), 2u);
    ASSERT_GE(r.messages.size(), 2u);
    // Unticking one contact and one message before counting shows that the folder names and
    // processedCount follow the ticks, not the totals.
    r.contacts[0].checked = 0;
    r.messages[0].checked = 0;
    const int contacts = r.tickedContacts(), messages = r.tickedMessages(),
              calls = r.tickedCalls();
    const std::string root = exportAll();
    ASSERT_EQ(reporter.done.size(), 1u);
    EXPECT_EQ(reporter.done[0].linesLost, 0);
    EXPECT_EQ(state->records.processedCount, contacts + messages + calls);

    const std::string cFolder = root + "/Recovered contacts (" + std::to_string(contacts) + ")";
    const std::string mFolder = root + "/Messages (" + std::to_string(messages) + ")";

    // The vCard: one card per ticked contact the phone no longer shows, numbers and addresses
    // whole.
    std::vector<std::string> cards, csvRows;
    // Removed-details contacts get a CSV row but no card, because the phone still shows them.
    // Several numbers or addresses are joined with ';' and fields with a tab, as the reader prints
    // them.
    for (const core::RebuiltContact& c : r.contacts) {
        if (!c.checked)
            continue;
        std::string tels, mails;
        for (const rec::Phone& p : c.contact.phones)
            tels += (tels.empty() ? "" : ";") + p.number;
        for (const rec::Email& e : c.contact.emails)
            mails += (mails.empty() ? "" : ";") + e.address;
        if (c.contact.state != rec::ContactState::RemovedDetails)
            cards.push_back(c.contact.name.value_or("") + "\t" + tels + "\t" + mails);
        csvRows.push_back(c.contact.name.value_or("") + "\t" + rec::stateName(c.contact.state));
    }
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(run(readBack("vcf '" + cFolder + "/contacts.vcf'")), cards);
    EXPECT_EQ(run(readBack("csv '" + cFolder + "/contacts.csv' name state")), csvRows);
    // The CSV files start with the UTF-8 byte-order mark, by which spreadsheets know them as
    // UTF-8; the vCard does not.
    EXPECT_EQ(TempDir::read(cFolder + "/contacts.csv").rfind("\xEF\xBB\xBFraw_contact_id,", 0), 0u);
    EXPECT_EQ(TempDir::read(cFolder + "/contacts.vcf").rfind("BEGIN:VCARD", 0), 0u);

    // messages.csv: every ticked message; messages.txt: the phone's messages, then the
    // recovered ones after the separator, as UTF-16 lines.
    std::vector<std::string> msgRows;
    // Live messages first, then recovered, matching the file order. Newlines in bodies become the
    // two characters "\n", as the reader prints them. Recovered messages name their first source,
    // live ones kFoundLive.
    std::vector<std::string> live{core::kExportMessagesHeading}, deleted;
    for (bool recoveredPart : {false, true}) {
        for (const core::RebuiltMessage& m : r.messages) {
            if (!m.checked || m.recovered != recoveredPart)
                continue;
            std::string body = m.message.body.value_or("");
            for (std::size_t at; (at = body.find('\n')) != std::string::npos;)
                body.replace(at, 1, "\\n");
            msgRows.push_back(m.message.address.value_or("") + "\t" + body + "\t" +
                              (m.recovered ? m.message.foundIn[0] : core::kFoundLive));
            (recoveredPart ? deleted : live).push_back(core::messageLine(m.message));
        }
    }
    EXPECT_EQ(run(readBack("csv '" + mFolder + "/messages.csv' address body found_in")), msgRows);
    EXPECT_EQ(TempDir::read(mFolder + "/messages.csv").rfind("\xEF\xBB\xBFid,", 0), 0u);
    std::u16string expected = u"\uFEFF";
    for (const auto* part : {&live, &deleted}) {
        // The separator and recovered heading appear only when at least one recovered message is
        // ticked.
        if (part == &deleted && !deleted.empty()) {
            expected += core::utf8ToUtf16(core::kExportSeparator) + u"\r\n";
            expected += core::utf8ToUtf16(core::kExportRecoveredHeading) + u"\r\n";
        }
        for (const std::string& line : *part)
            expected += core::utf8ToUtf16(line) + u"\r\n";
    }
    const std::string bytes = slurp(mFolder + "/messages.txt");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2),
              expected);
}

TEST_F(RebuiltFixture, AFileThatCannotBeWrittenIsReportedWithItsPath) {
    make("marked");
    scan();
    const int contacts = state->records.rebuilt.tickedContacts();
    // A folder where the vCard should go: the file cannot be opened.
    const std::string root = file("out/Kestrova20240102030405");
    const std::string vcf =
        root + "/Recovered contacts (" + std::to_string(contacts) + ")/contacts.vcf";
    // A directory at the vCard's path makes that one file impossible to open while its folder
    // still exists.
    fs::create_directories(vcf);
    reporter.done.clear();
    ASSERT_TRUE(state->startExport(reporter, root));
    ASSERT_TRUE(reporter.waitDone(60s));
    state->worker.join();
    // The failure shows up as lost lines, and lastFile names the file that failed.
    EXPECT_GT(reporter.done[0].linesLost, 0);
    EXPECT_EQ(state->exporter.lastFile(), vcf);
    // The other files were still written.
    EXPECT_TRUE(fs::exists(fs::path(vcf).parent_path() / "contacts.csv"));
}

// Contact, address in brackets, two spaces, direction, " : ", body. The '\r' and '\n' each become
// a space and the tab one space, giving "two  lines and". The control character after "Ann" is
// dropped.
TEST(MessageLine, KeepsEachMessageOnOneLineWithoutBidiControls) {
    rec::RecoveredMessage m;
    m.contact = "Ann\u202E";
    m.address = "+1 555";
    m.direction = "sent";
    m.body = "two\r\nlines\tand a tab";
    EXPECT_EQ(core::messageLine(m), "Ann(+1 555)  sent : two  lines and a tab");
}

// A removed-details contact is listed under the name the phone shows now, plus a suffix. The
// "Earlier name:" row appears only when the stored name differs. A contact with neither name is
// listed as "No Name".
TEST(RebuiltViews, RemovedDetailsAreListedUnderTheNameThePhoneShowsNow) {
    struct Case {
        rec::ContactState state;
        std::optional<std::string> name, shownAs;
        std::string listed, cardName, earlier; // earlier: the "Earlier name:" row, if any
    } cases[] = {
        {rec::ContactState::RemovedDetails, "Ann Old", "Ann New", "Ann New (removed details)",
         "Ann New", "Ann Old"},
        {rec::ContactState::RemovedDetails, "Ann New", "Ann New", "Ann New (removed details)",
         "Ann New", ""},
        {rec::ContactState::RemovedDetails, std::nullopt, "Ann New", "Ann New (removed details)",
         "Ann New", ""},
        {rec::ContactState::Deleted, "Bo Gone", std::nullopt, "Bo Gone", "Bo Gone", ""},
        {rec::ContactState::MarkedDeleted, std::nullopt, std::nullopt, "No Name", "No Name", ""},
    };
    for (const Case& c : cases) {
        core::RebuiltContact item;
        item.contact.state = c.state;
        item.contact.name = c.name;
        item.contact.shownAs = c.shownAs;
        EXPECT_EQ(core::rebuiltContactName(item.contact), c.listed);
        const core::ContactCard card = core::rebuiltContactCard(item);
        EXPECT_EQ(card.name, c.cardName);
        std::string earlier;
        for (const auto& [label, value] : card.rows)
            if (label == "Earlier name:")
                earlier += value;
        EXPECT_EQ(earlier, c.earlier) << c.listed;
    }
}

} // namespace

namespace {

// A rebuilt contact's numbers and addresses are labelled as the phone's own contacts are: one
// table of labels for both cards, and a custom label as the phone keeps it.
TEST(RebuiltCard, LabelsTypesAsTheLiveCardDoes) {
    // Known types map to fixed labels ("fax_work" gives "WorkFax:"). An unknown type such as
    // "Boat" is kept as written, with a colon. No type gives "Phone:" or "Email:".
    const struct {
        std::optional<std::string> type;
        bool phone;
        const char* label;
    } cases[] = {
        {"mobile", true, "Mobile:"},     {"fax_work", true, "WorkFax:"},
        {"car", true, "Car:"},           {"Boat", true, "Boat:"},
        {std::nullopt, true, "Phone:"},  {"home", false, "Home Email:"},
        {std::nullopt, false, "Email:"},
    };
    for (const auto& c : cases) {
        core::RebuiltContact item;
        item.contact.name = "Ann";
        if (c.phone)
            item.contact.phones.push_back({"555", c.type, {}});
        else
            item.contact.emails.push_back({"a@example.org", c.type, {}});
        const core::ContactCard card = core::rebuiltContactCard(item);
        ASSERT_FALSE(card.rows.empty());
        EXPECT_EQ(card.rows[0].first, c.label) << c.type.value_or("(none)");
    }
}

} // namespace
