/*
 * Drives one set of RecoveryPieces through scans and exports in a temporary folder. The contacts
 * reader is replaced by fakeReader, which serves the fixture's ModelLists. StateFixture builds the
 * pieces and writes an empty contacts copy; its scan() starts the worker, waits on the
 * RecordingReporter and then joins. ExportFixture adds two live contacts and one recovered line
 * and scans them before each export test. Export checks compare the UTF-16LE file bytes against
 * le() and check progress, processed counts and lines lost, some through sinks that refuse lines
 * or pause and resume the worker at flushes.
 */
#include "app/core/Text.h"
#include "tests/unit/core/ModelFixture.h"
#include "tests/unit/core/RecordingReporter.h"
#include "tests/unit/core/RecoveryPieces.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using core::ScanMode;
using namespace std::chrono_literals;

// The lists the stand-in reader hands out; every call returns them unticked, as a fresh
// read of the file would.
ModelLists* gLists = nullptr;
// Counts the reader calls so a test can check how many passes read the copy.
int gReaderCalls = 0;

// Passes the fixture's lists out through the four out-parameters after unticking every contact.
// With gLists null, the heads of an empty RecordModel go out instead. Always returns 0.
int fakeReader(const char*, void** first, ContactRecord** contacts, DataRow** rows,
               MimetypeEntry** mimetypes) {
    ++gReaderCalls;
    core::RecordModel heads;
    if (gLists) {
        for (auto& c : gLists->contacts)
            c.checked = 0;
        gLists->attach(heads);
    }
    *first = heads.readerFirstList;
    *contacts = heads.contactList;
    *rows = heads.dataRowList;
    *mimetypes = heads.mimetypeList;
    // The heads are cleared once handed out, so the local model no longer refers to the lists when
    // it goes out of scope.
    heads.readerFirstList = nullptr;
    heads.contactList = nullptr;
    heads.dataRowList = nullptr;
    heads.mimetypeList = nullptr;
    return 0;
}

class StateFixture : public ::testing::Test {
protected:
    // gLists must point at the lists before the pieces exist. The reader must be set before any
    // scan.
    void SetUp() override {
        gLists = &lists;
        gReaderCalls = 0;
        state = std::make_unique<RecoveryPieces>(core::CopyFolder(dir.file("copies")), dir.path());
        state->copies.create();
        state->reader.setReader(&fakeReader);
        // The scanner asks the reader only when this copy exists; the "no copy" pass case removes
        // it and gets nothing counted.
        std::ofstream(state->copies.contactsCopy()) << "";
    }
    // The pieces are reset first, and their destructor stops and joins the worker. Only then is
    // gLists cleared, so a worker still running never finds it null.
    void TearDown() override {
        state.reset();
        gLists = nullptr;
    }
    // Runs the scan worker to its end, as the flow does.
    void scan() {
        // The worker is joined only after the reporter has seen it finish, so the records are read
        // after the worker's last write.
        ASSERT_TRUE(state->startScan(reporter));
        ASSERT_TRUE(reporter.waitDone());
        state->worker.join();
    }
    // Live contacts get ids from 100 upwards and the names P0, P1 and so on.
    void addLive(int n) {
        for (int i = 0; i < n; ++i)
            lists.contact(100 + i, ("P" + std::to_string(i)).c_str());
    }
    core::RecoveryRecords& records() { return state->records; }

    TempDir dir;
    ModelLists lists;
    RecordingReporter reporter;
    std::unique_ptr<RecoveryPieces> state;
};

TEST_F(StateFixture, ScanBuildsLiveAndRecoveredRecordsWithProgress) {
    addLive(2);
    // Two live contacts plus two CR LF-ended lines give a scanTotal of 4. Each record is a
    // quarter, hence the progress steps 25, 50, 75 and 100. Recovered ids count from 0 in line
    // order, and the stored text has no CR LF.
    records().contactResultText = "A\t1\r\nB\t2\r\n";
    scan();
    EXPECT_EQ(records().scanTotal, 4);
    EXPECT_EQ(records().processedCount, 4);
    EXPECT_EQ(reporter.progress, (std::vector<int>{25, 50, 75, 100}));
    ASSERT_EQ(records().recoveredContacts.size(), 2u);
    EXPECT_EQ(records().recoveredContacts[0]->id, 0);
    EXPECT_STREQ(records().recoveredContacts[0]->text, "A\t1");
    EXPECT_EQ(records().recoveredContacts[1]->id, 1);
    EXPECT_STREQ(records().recoveredContacts[1]->text, "B\t2");
    EXPECT_EQ(records().categoryText(), "Contacts (4)");
    EXPECT_TRUE(records().categoryHasData());
    EXPECT_EQ(records().countTicked(), 4);
    EXPECT_EQ(gReaderCalls, 2); // once per pass
    ASSERT_EQ(reporter.done.size(), 1u);
    EXPECT_EQ(reporter.done[0].worker, core::Worker::Scan);
    EXPECT_EQ(reporter.mainPasses, 1);
    EXPECT_FALSE(state->worker.running());
}

TEST_F(StateFixture, ScanLeavesTheDataRowIndexMadeForTheListAndTheExport) {
    addLive(2);
    lists.row(100, ModelLists::Phone, "555", "2");
    lists.row(101, ModelLists::Email, "p1@example.test", "1");
    lists.row(100, ModelLists::Org, "Acme", "1");
    scan();
    // A build asked for with its stop raised makes nothing: the index is the scan's.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(records().indexRows(&stop));
    // Contact 100 owns the Phone and Org rows, in the order they were added. The Email row belongs
    // to contact 101.
    const auto rows = records().rowsOf(&lists.contacts[0]);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0]->data1, "555");
    EXPECT_STREQ(rows[1]->data1, "Acme");
}

// One scan case: live contacts, result text, whether the copy exists, the Counting pass's return,
// the Main pass's records and the expected category label.
struct PassCase {
    const char* what;
    int live;
    const char* resultText;
    bool copyExists;
    int counted;   // counting mode's result
    int recovered; // records built by the main pass
    const char* category;
};

void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.what;
}

class ScanPasses : public StateFixture, public ::testing::WithParamInterface<PassCase> {};

TEST_P(ScanPasses, CountAndBuild) {
    const PassCase& c = GetParam();
    addLive(c.live);
    records().contactResultText = c.resultText;
    if (!c.copyExists)
        std::filesystem::remove(state->copies.contactsCopy());
    // The passes run on the test thread with no worker started. The Main pass runs only when
    // Counting found something, as the "no live contacts" case needs.
    EXPECT_EQ(state->scanner.pass(ScanMode::Counting, reporter), c.counted) << c.what;
    state->worker.resume();
    if (c.counted != 0)
        state->scanner.pass(ScanMode::Main, reporter);
    EXPECT_EQ(int(records().recoveredContacts.size()), c.recovered) << c.what;
    EXPECT_EQ(records().categoryText(), c.category) << c.what;
}

// Case 0 has text "A\t1\r\nB\t2", where only the first line ends in CR LF: 1 live + 1 = 2 counted
// and one record built. Case 4 has two ended empty lines: 1 + 2 = 3 counted and two built. Case 1
// shows that result text alone counts nothing without a live contact.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPasses,
    ::testing::Values(
        PassCase{"last line without CR LF is neither counted nor built", 1, "A\t1\r\nB\t2", true, 2,
                 1, "Contacts (2)"},
        PassCase{"no live contacts: nothing from the result text either", 0, "A\t1\r\n", true, 0, 0,
                 "Contacts"},
        PassCase{"no copy: the reader is not asked", 2, "A\t1\r\n", false, 0, 0, "Contacts"},
        PassCase{"live contacts only", 3, "", true, 3, 0, "Contacts (3)"},
        PassCase{"empty lines still count", 1, "\r\n\r\n", true, 3, 2, "Contacts (3)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(StateFixture, StopAfterThreeLiveRecordsKeepsThemAndBuildsNoRecovered) {
    addLive(5);
    records().contactResultText = "A\t1\r\n";
    int seen = 0;
    // The five live records come before the single recovered one. A stop at the third progress
    // report therefore keeps three ticked live records and builds no recovered record.
    reporter.onProgress = [&](int) {
        if (++seen == 3)
            state->worker.requestStop(); // the user presses stop after the third record
    };
    scan();
    EXPECT_EQ(records().categoryText(), "Contacts (3)");
    EXPECT_TRUE(records().recoveredContacts.empty());
    EXPECT_EQ(records().countTicked(), 3);
    EXPECT_EQ(reporter.done.size(), 1u);
    // The list follows a stop too: its data-row index is made all the same.
    const std::atomic<bool> raised{true};
    EXPECT_TRUE(records().indexRows(&raised));
}

TEST_F(StateFixture, StopBeforeFirstRecordLeavesCategoryEmpty) {
    addLive(2);
    // A stop raised in the main-pass hook comes before any record. The label keeps no count and no
    // category is reported.
    reporter.onMainPass = [&] { state->worker.requestStop(); };
    scan();
    EXPECT_EQ(records().categoryText(), "Contacts");
    EXPECT_FALSE(records().categoryHasData());
    EXPECT_TRUE(reporter.categories.empty());
}

TEST_F(StateFixture, PauseHoldsTheWorkerAndStopReleasesIt) {
    addLive(3);
    // Paused as soon as the main pass can be paused: the worker then waits before its first
    // record, so nothing after the hook can move it on.
    reporter.onMainPass = [&] { state->worker.pause(); };
    ASSERT_TRUE(state->startScan(reporter));
    ASSERT_TRUE(reporter.waitFor([&] { return reporter.mainPasses == 1; }));
    EXPECT_TRUE(state->worker.running());
    EXPECT_EQ(records().processedCount, 0);
    EXPECT_TRUE(reporter.done.empty());
    // The stop button: raise the request, then release the wait; the worker takes no record.
    state->worker.requestStop();
    state->worker.resume();
    ASSERT_TRUE(reporter.waitDone(2s));
    state->worker.join();
    EXPECT_EQ(records().processedCount, 0);

    // Going back and scanning again runs to the end.
    records().resetForNewRun();
    reporter.onMainPass = nullptr;
    reporter.done.clear();
    scan();
    EXPECT_EQ(records().categoryText(), "Contacts (3)");
}

TEST_F(StateFixture, OnlyOneWorkerAtATimeAndStopAndJoinEndsAPausedOne) {
    addLive(2);
    // The worker is paused before it starts and again in the hook, so it is surely waiting when
    // the second starts are tried.
    state->worker.pause();
    reporter.onMainPass = [&] { state->worker.pause(); };
    ASSERT_TRUE(state->startScan(reporter));
    ASSERT_TRUE(reporter.waitFor([&] { return reporter.mainPasses == 1; }));
    RecordingReporter other;
    // While the first worker runs, a second scan and an export are both refused. startExport
    // checks running() after planning, before it touches the records.
    EXPECT_FALSE(state->startScan(other));
    EXPECT_FALSE(state->startExport(other, dir.file("out")));
    // stopAndJoin ends a worker held in a pause, and that worker still reports done exactly once.
    state->worker.stopAndJoin();
    EXPECT_FALSE(state->worker.running());
    EXPECT_EQ(reporter.done.size(), 1u);
}

// ---- export ------------------------------------------------------------------------------

std::string le(const std::u16string& s) {
    // A byte order mark, then each UTF-16 unit low byte first: u"A" becomes FF FE 41 00.
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

class ExportFixture : public StateFixture {
protected:
    // Ann (structured name) with a Mobile phone 555 and company Acme; another contact named
    // from its e-mail with a Home e-mail x; one recovered line Bob TAB 123.
    void SetUp() override {
        StateFixture::SetUp();
        lists.contact(1, "Ann", 40);
        lists.contact(2, "x@example.test", 10);
        lists.row(1, ModelLists::Phone, "555", "2");
        lists.row(1, ModelLists::Name, "Ann", nullptr);
        lists.row(1, ModelLists::Org, "Acme", "1");
        lists.row(2, ModelLists::Email, "x", "1");
        records().contactResultText = "Bob\t123\r\n";
        scan();
        // The scan's reports are dropped, so the export tests see only what the export reports.
        reporter.done.clear();
        reporter.progress.clear();
    }
    std::string exportAll() {
        // The root is a new folder under "picked", named from the current time by exportRootFor.
        const std::string root = core::exportRootFor(dir.file("picked"), std::time(nullptr));
        EXPECT_TRUE(state->startExport(reporter, root));
        EXPECT_TRUE(reporter.waitDone());
        state->worker.join();
        return root;
    }
};

TEST_F(ExportFixture, WritesTheTickedRecordsByteForByte) {
    const std::string root = exportAll();
    // Three ticked records, two live and one recovered, keep the scan's label "Contacts (3)" for
    // the folder. Ann's Name row writes no line. The second contact is written as No Name0 with
    // its Home Email.
    const std::string file = root + "/Contacts (3)/contacts.txt";
    EXPECT_EQ(state->exporter.lastFile(), file);
    EXPECT_EQ(TempDir::read(file),
              le(u"Contacts:\r\n"
                 u"Ann(Mobile) : 555\r\n"
                 u"Ann(Company) : Acme\r\n"
                 u"No Name0(Home Email) : x\r\n"
                 u"------------------------------------------------------------------\r\n"
                 u"Deleted:\r\n"
                 u"Bob : 123\r\n"));
    // processedCount counts records, not the seven lines written.
    EXPECT_EQ(records().processedCount, 3);
    EXPECT_EQ(reporter.progress.back(), 100);
    ASSERT_EQ(reporter.done.size(), 1u);
    EXPECT_EQ(reporter.done[0].worker, core::Worker::Export);
    EXPECT_EQ(reporter.done[0].linesLost, 0);
}

TEST_F(ExportFixture, UntickedRecordsWriteNothingButTheSeparatorStays) {
    // Unticking Bob and the e-mail contact leaves Ann alone: one ticked record and the folder
    // "Contacts (1)". The separator and "Deleted:" are still written.
    records().setChecked(records().recoveredContacts[0], 0);
    records().setChecked(&lists.contacts[1], 0);
    const std::string root = exportAll();
    // Not wholly ticked: the folder carries the ticked count.
    EXPECT_EQ(TempDir::read(root + "/Contacts (1)/contacts.txt"),
              le(u"Contacts:\r\nAnn(Mobile) : 555\r\nAnn(Company) : Acme\r\n"
                 u"------------------------------------------------------------------\r\n"
                 u"Deleted:\r\n"));
    EXPECT_EQ(records().processedCount, 1);
}

TEST_F(ExportFixture, RecoveredRecordWithoutTabIsCountedButWritesNoLine) {
    // A fourth recovered record with no TAB is processed (4) but writes nothing, and the folder
    // keeps the scan's label.
    records().addRecovered(1, "no tab here");
    const std::string root = exportAll();
    EXPECT_EQ(TempDir::read(root + "/Contacts (3)/contacts.txt"),
              le(u"Contacts:\r\nAnn(Mobile) : 555\r\nAnn(Company) : Acme\r\n"
                 u"No Name0(Home Email) : x\r\n"
                 u"------------------------------------------------------------------\r\n"
                 u"Deleted:\r\nBob : 123\r\n"));
    EXPECT_EQ(records().processedCount, 4);
    EXPECT_EQ(reporter.progress.back(), 100);
}

TEST_F(ExportFixture, NothingTickedCreatesNothing) {
    records().setAllTicked(0);
    const std::string root = exportAll();
    // With nothing ticked, no category folder is made, yet the worker still reports done once.
    EXPECT_FALSE(std::filesystem::exists(root + "/Contacts (3)"));
    EXPECT_EQ(reporter.done.size(), 1u);
    EXPECT_EQ(records().processedCount, 0);
}

TEST_F(ExportFixture, StopWhilePausedEndsAtOnceAndKeepsWhatWasWritten) {
    // Paused after Ann: the worker then waits before the next contact.
    reporter.onProgress = [&](int) { state->worker.pause(); };
    const std::string root = core::exportRootFor(dir.file("picked"), std::time(nullptr));
    ASSERT_TRUE(state->startExport(reporter, root));
    // The first progress report comes after Ann's lines are written, and the hook pauses there.
    ASSERT_TRUE(reporter.waitFor([&] { return !reporter.progress.empty(); }));
    EXPECT_TRUE(reporter.done.empty());
    // What the progress bar counts is in the file already, while the export waits.
    EXPECT_EQ(TempDir::read(root + "/Contacts (3)/contacts.txt"),
              le(u"Contacts:\r\nAnn(Mobile) : 555\r\nAnn(Company) : Acme\r\n"));
    // The stop is raised before the paused worker is released (as a stop from the window
    // does), so that it cannot take the next contact first.
    state->worker.requestStop();
    ASSERT_TRUE(reporter.waitDone(2s));
    state->worker.join();
    EXPECT_EQ(TempDir::read(root + "/Contacts (3)/contacts.txt"),
              le(u"Contacts:\r\nAnn(Mobile) : 555\r\nAnn(Company) : Acme\r\n"));
}

// A sink that takes its first `accepted` lines and refuses the rest.
class FailingSink : public core::LineSink {
public:
    explicit FailingSink(int accepted) : accepted_(accepted) {}
    // Stores and accepts lines while accepted_ is positive, then refuses each later line without
    // storing it. FailingSink(2) keeps "Contacts:" and Ann's Mobile line.
    bool writeLine(const std::string& line) override {
        if (accepted_ <= 0)
            return false;
        --accepted_;
        lines.push_back(line);
        return true;
    }
    // A fixed path that is never opened; it is only returned for reports.
    std::string where() const override { return "/full/contacts.txt"; }
    std::vector<std::string> lines;

private:
    int accepted_;
};

// Records, at each flush, how many lines it had and whether the export was paused; a flush
// made in a pause resumes the export, as a user pressing continue would.
class FlushRecordingSink : public core::MemorySink {
public:
    struct Flush {
        std::size_t lines;
        bool paused;
        // The defaulted comparison lets whole flush lists be compared in one EXPECT_EQ.
        bool operator==(const Flush&) const = default;
    };
    explicit FlushRecordingSink(core::WorkerThread& worker) : worker_(worker) {}
    bool writeLine(const std::string& line) override {
        // The pause comes before the line is stored, so the next flush sees this line already
        // counted.
        if (line == pauseAfter)
            worker_.pause();
        return MemorySink::writeLine(line);
    }
    int flush() override {
        // The state is recorded first, because the resume right after it clears the pause. The
        // return value is taken as the lines lost at this flush.
        flushes.push_back({lines.size(), worker_.paused()});
        worker_.resume();
        return lostAtFlush;
    }
    std::string pauseAfter;
    int lostAtFlush = 0;
    std::vector<Flush> flushes;

private:
    core::WorkerThread& worker_;
};

TEST_F(ExportFixture, TheSinkIsFlushedInAPauseAtEachProgressStepAndAtTheEnd) {
    FlushRecordingSink sink(state->worker);
    sink.pauseAfter = "Contacts:";
    // Many records to go: the position is reported once, at 0, after the first contact.
    records().exportTotal = 1000;
    records().processedCount = 0;
    state->worker.resume();
    // Called directly on the test thread, and returns 3, the number of records here.
    EXPECT_EQ(state->exporter.exportContacts(reporter, sink), 3);
    using F = FlushRecordingSink::Flush;
    // The first flush has just "Contacts:" while still paused. The second has Ann's two lines as
    // well. The last has all 7: heading, Ann twice, No Name0, separator, "Deleted:" and Bob.
    EXPECT_EQ(sink.flushes, (std::vector<F>{{1, true}, {3, false}, {7, false}}));
    EXPECT_EQ(reporter.progress, std::vector<int>{0});
}

TEST_F(ExportFixture, LinesLostAtAFlushAreCountedAndAStopFlushesToo) {
    FlushRecordingSink sink(state->worker);
    sink.lostAtFlush = 2;
    records().exportTotal = 3;
    records().processedCount = 0;
    state->worker.resume();
    EXPECT_EQ(state->exporter.exportContacts(reporter, sink), 3);
    // A flush before each of the three progress steps and one at the end.
    EXPECT_EQ(state->exporter.linesLost(), 8);

    // With a stop already raised, the export writes only "Contacts:", flushes once and returns -1.
    FlushRecordingSink stopped(state->worker);
    state->worker.requestStop();
    EXPECT_EQ(state->exporter.exportContacts(reporter, stopped), -1);
    EXPECT_EQ(stopped.flushes, (std::vector<FlushRecordingSink::Flush>{{1, false}}));
}

TEST_F(ExportFixture, AFileThatRefusesItsBytesLosesEveryLine) {
    // /dev/full accepts the open but refuses every byte.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    core::Utf16FileSink sink("/dev/full");
    records().processedCount = 0;
    // All 7 lines are lost, yet all three records still count as processed.
    EXPECT_EQ(state->exporter.exportContacts(reporter, sink), 3);
    EXPECT_EQ(state->exporter.linesLost(), 7);
    EXPECT_EQ(records().processedCount, 3);
}

TEST_F(ExportFixture, LinesTheSinkRefusesAreCountedAndTheRestStillTried) {
    FailingSink sink(2);
    records().processedCount = 0;
    // Of the 7 lines, the first 2 are accepted and the other 5 are counted lost. Every record is
    // still tried.
    EXPECT_EQ(state->exporter.exportContacts(reporter, sink), 3);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Contacts:", "Ann(Mobile) : 555"}));
    EXPECT_EQ(state->exporter.linesLost(), 5);
    EXPECT_EQ(records().processedCount, 3);
}

TEST(ExportLines, FollowTheFileFormat) {
    struct Case {
        std::string line, expected;
    } cases[] = {
        {core::liveContactLine("Ann", "Mobile", "555"), "Ann(Mobile) : 555"},
        {core::liveContactLine("No Name0", nullptr, nullptr), "No Name0() : "},
        {core::liveContactLine("", "Company", "Acme"), "(Company) : Acme"},
        {core::recoveredContactLine("Bob", "123"), "Bob : 123"},
        {core::recoveredContactLine("", "1\t2"), " : 1 2"}, // a TAB never splits the line
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, c.expected);
}

TEST(Utf16FileSink, HoldsLinesBackUntilAFlushAndAppendsLikeTheFileWriter) {
    TempDir dir;
    const std::string path = dir.file("contacts.txt");
    {
        core::Utf16FileSink sink(path);
        EXPECT_TRUE(sink.writeLine("Zoë"));
        EXPECT_TRUE(sink.writeLine("a\nb")); // a line feed inside is stored as CR LF
        // flush returns the number of lines lost, 0 here.
        EXPECT_EQ(sink.flush(), 0);
        EXPECT_EQ(TempDir::read(path), le(u"Zoë\r\na\r\nb\r\n"));
        EXPECT_TRUE(sink.writeLine("c"));
    } // closing writes what is held back
    {
        core::Utf16FileSink again(path); // an existing file: appended to, no second mark
        EXPECT_TRUE(again.writeLine("d"));
        EXPECT_EQ(again.close(), 0);
    }
    EXPECT_EQ(TempDir::read(path), le(u"Zoë\r\na\r\nb\r\nc\r\nd\r\n"));
}

TEST(Utf16FileSink, WritesBlocksOnItsOwnAndCountsTheLinesItCannotWrite) {
    TempDir dir;
    core::Utf16FileSink sink(dir.file("contacts.txt"));
    // More than one block's worth: the first block reaches the file without a flush.
    const std::string line(1000, 'x');
    // Each line is 1000 units plus CR LF. Dividing by 2002 and adding 2 gives more lines than one
    // block holds, so a block is written before any flush.
    const int lines = int(core::Utf16FileSink::kBlockBytes / 2002) + 2;
    for (int i = 0; i < lines; ++i)
        sink.writeLine(line);
    EXPECT_GE(std::filesystem::file_size(sink.where()), core::Utf16FileSink::kBlockBytes);
    EXPECT_EQ(sink.close(), 0);
    // 2 bytes of mark plus 2004 per line: 1000 units and CR LF, two bytes each.
    EXPECT_EQ(std::filesystem::file_size(sink.where()), 2 + std::size_t(lines) * 2004);

    core::Utf16FileSink nowhere(dir.file("missing-folder/contacts.txt"));
    EXPECT_TRUE(nowhere.writeLine("x"));
    EXPECT_TRUE(nowhere.writeLine("y"));
    // Lines are held back, so both writes succeed; the failed open shows at flush as 2 lines lost.
    EXPECT_EQ(nowhere.flush(), 2);
    EXPECT_EQ(nowhere.flush(), 0); // each loss is told once
    std::filesystem::create_directory(dir.file("missing-folder"));
    EXPECT_TRUE(nowhere.writeLine("z")); // the file is tried again
    EXPECT_EQ(nowhere.close(), 0);
    EXPECT_EQ(TempDir::read(nowhere.where()), le(u"z\r\n"));
}

struct LabelCase {
    // A label text, whether every record is ticked, the ticked count and the expected export
    // label.
    const char* text;
    bool wholly;
    int ticked;
    const char* label;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.text << (c.wholly ? " wholly ticked" : " partly ticked");
}

class ExportLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ExportLabels, FollowTheTickState) {
    const LabelCase& c = GetParam();
    EXPECT_EQ(core::exportLabel(c.text, c.wholly, c.ticked), c.label);
}

// A wholly ticked label is kept. A partial tick replaces the last parenthesised count: "A (1) (2)"
// with 5 ticked gives "A (5)". A label with no count gets "(3)" appended without a space.
INSTANTIATE_TEST_SUITE_P(Cases, ExportLabels,
                         ::testing::Values(LabelCase{"Contacts (42)", true, 42, "Contacts (42)"},
                                           LabelCase{"Contacts (42)", false, 40, "Contacts (40)"},
                                           LabelCase{"Contacts", false, 3, "Contacts(3)"},
                                           LabelCase{"A (1) (2)", false, 5, "A (5)"}));

TEST(ExportRoot, IsKestrovaAndAFourteenDigitLocalTimeStamp) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // tm_mon 2 is March, and tm_isdst -1 lets mktime choose daylight time. The stamp is year,
    // month, day, hour, minute and second, all zero-padded.
    t.tm_isdst = -1;
    EXPECT_EQ(core::exportRootFor("/home/u/out/", std::mktime(&t)),
              "/home/u/out/Kestrova20240305070809");
}

} // namespace
