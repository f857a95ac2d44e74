// The recovery flow driven as the window and the headless program drive it, without either:
// a stand-in acquisition puts a copy (or none) into the copy folder, a stand-in contacts
// reader hands out test lists, and an event queue plays the owner's thread.
#include "app/core/RecoveryFlow.h"
#include "app/core/ContactsReader.h"
#include "app/core/EventQueue.h"
#include "app/core/Export.h"
#include "app/core/RecoveryRecords.h"
#include "tests/unit/core/ContactsDb.h"
#include "tests/unit/core/ModelFixture.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include "platform/os/ManualResetEvent.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using core::FlowEvent;
using core::FlowState;

struct TransitionCase {
    FlowState from;
    FlowEvent event;
    std::optional<FlowState> to;
};

TEST(FlowTransitions, FollowTheTable) {
    using S = FlowState;
    using E = FlowEvent;
    const TransitionCase cases[] = {
        {S::Idle, E::Start, S::Acquiring},
        {S::Acquiring, E::CopyFound, S::Counting},
        {S::Acquiring, E::CopyMissing, S::AcquireFailed},
        {S::Acquiring, E::Pause, std::nullopt}, // nothing to pause while copying
        {S::AcquireFailed, E::Retry, S::Acquiring},
        {S::AcquireFailed, E::Back, std::nullopt},
        {S::Counting, E::MainPass, S::Scanning},
        {S::Counting, E::WorkerDone, S::Results},
        {S::Scanning, E::Pause, S::ScanPaused},
        {S::ScanPaused, E::Pause, std::nullopt},
        {S::ScanPaused, E::Continue, S::Scanning},
        {S::ScanPaused, E::WorkerDone, S::Results}, // stopped while paused
        {S::Scanning, E::Recover, std::nullopt},
        {S::Results, E::Recover, S::Exporting},
        {S::Results, E::Back, S::Acquiring},
        {S::Results, E::Continue, std::nullopt},
        {S::Exporting, E::Pause, S::ExportPaused},
        {S::ExportPaused, E::Continue, S::Exporting},
        {S::Exporting, E::WorkerDone, S::Exported},
        {S::ExportPaused, E::WorkerDone, S::Exported},
        {S::Exported, E::Back, std::nullopt}, // after an export the way back is gone
        {S::Exported, E::Recover, S::Exporting},
        {S::Scanning, E::Close, S::Closed},
        {S::Closed, E::Close, std::nullopt},
        {S::Closed, E::Start, std::nullopt},
    };
    for (const TransitionCase& c : cases) {
        EXPECT_EQ(core::nextState(c.from, c.event), c.to)
            << core::flowStateName(c.from) << " + event " << int(c.event);
    }
}

TEST(ExportFinishedText, CountsOrNamesTheFile) {
    EXPECT_EQ(core::exportFinishedText({4, 0, "/o/contacts.txt"}, "/o/contacts.txt"),
              "Recovering finished, 4 files have been recovered.");
    EXPECT_EQ(core::exportFinishedText({4, 2, "/o/contacts.txt"}, "/o/contacts.txt"),
              "Recovering failed, 2 line(s) could not be written to /o/contacts.txt.");
}

ModelLists* gLists = nullptr;

int listsReader(const char*, void** first, ContactRecord** contacts, DataRow** rows,
                MimetypeEntry** mimetypes) {
    for (auto& c : gLists->contacts)
        c.checked = 0;
    *first = nullptr;
    *contacts = gLists->contacts.empty() ? nullptr : &gLists->contacts.front();
    *rows = gLists->rows.empty() ? nullptr : &gLists->rows.front();
    *mimetypes = gLists->mimetypes.empty() ? nullptr : &gLists->mimetypes.front();
    return 0;
}

class RecordingListener : public core::FlowListener {
public:
    void stateChanged(FlowState, FlowState to) override { states.push_back(to); }
    void progressChanged(int position) override { progress.push_back(position); }
    void categoryChanged(const std::string& text, bool) override { categories.push_back(text); }
    void exportFinished(const core::ExportOutcome& outcome) override { exports.push_back(outcome); }
    std::vector<FlowState> states;
    std::vector<int> progress;
    std::vector<std::string> categories;
    std::vector<core::ExportOutcome> exports;
};

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLists = &lists;
        lists.contact(1, "Ann", 40);
        lists.contact(2, "Bob", 40);
        lists.row(1, ModelLists::Phone, "555", "2");
        core::FlowSettings settings;
        settings.copyFolder = core::CopyFolder(dir.file("copies"));
        settings.programFolder = dir.path();
        settings.acquireDelayMs = 0;
        flow = std::make_unique<core::RecoveryFlow>(
            settings, listener, [this](std::function<void()> fn) { queue.post(std::move(fn)); });
        flow->reader().setReader(&listsReader);
        flow->setAcquireStandIn([this](const core::CopyFolder& folder) {
            // A readable contacts database; the stand-in reader decides what it holds.
            static const std::string bytes = contactsDbBytes(1);
            if (phoneAnswers)
                std::ofstream(folder.contactsCopy(), std::ios::binary) << bytes;
        });
    }
    void TearDown() override {
        flow.reset();
        gLists = nullptr;
    }
    bool runUntil(FlowState state) {
        const bool reached =
            queue.runUntil([&] { return flow->state() == state; }, std::chrono::seconds(20));
        if (!reached)
            ADD_FAILURE() << "waited for " << core::flowStateName(state) << ", still "
                          << core::flowStateName(flow->state());
        return reached;
    }
    std::string copy() const { return flow->settings().copyFolder.contactsCopy(); }

    TempDir dir;
    ModelLists lists;
    RecordingListener listener;
    core::EventQueue queue;
    std::unique_ptr<core::RecoveryFlow> flow;
    bool phoneAnswers = true;
};

TEST_F(FlowTest, AWholeRunCopiesScansAndExports) {
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Results));
    EXPECT_EQ(listener.states, (std::vector<FlowState>{FlowState::Acquiring, FlowState::Counting,
                                                       FlowState::Scanning, FlowState::Results}));
    EXPECT_EQ(listener.categories.back(), "Contacts (2)");
    EXPECT_EQ(listener.progress.back(), 100);
    EXPECT_EQ(flow->exportableCount(), 2);

    ASSERT_TRUE(flow->recover(core::exportRootFor(dir.file("out"), 0)));
    EXPECT_EQ(flow->state(), FlowState::Exporting);
    ASSERT_TRUE(runUntil(FlowState::Exported));
    ASSERT_EQ(listener.exports.size(), 1u);
    EXPECT_EQ(listener.exports[0].exported, 2);
    EXPECT_EQ(listener.exports[0].linesLost, 0);
    EXPECT_TRUE(std::filesystem::exists(listener.exports[0].file));

    // After an export only another export is offered.
    flow->back();
    EXPECT_EQ(flow->state(), FlowState::Exported);
    ASSERT_TRUE(flow->recover(core::exportRootFor(dir.file("out2"), 0)));
    ASSERT_TRUE(runUntil(FlowState::Exported));

    flow->close();
    EXPECT_EQ(flow->state(), FlowState::Closed);
    EXPECT_FALSE(std::filesystem::exists(copy()));
    EXPECT_EQ(flow->records().contactList, nullptr);
}

TEST_F(FlowTest, NoCopyFailsAndRetryLoads) {
    // A copy of an earlier run is never taken for this one.
    std::filesystem::create_directories(dir.file("copies"));
    std::ofstream(copy()) << "";
    phoneAnswers = false;
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::AcquireFailed));
    flow->back(); // not offered here
    EXPECT_EQ(flow->state(), FlowState::AcquireFailed);
    phoneAnswers = true;
    flow->retry();
    ASSERT_TRUE(runUntil(FlowState::Results));
}

TEST_F(FlowTest, BackForgetsTheRecordsAndCopiesAndAcquiresAfresh) {
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Results));
    phoneAnswers = false;
    flow->back();
    EXPECT_EQ(flow->state(), FlowState::Acquiring);
    EXPECT_EQ(flow->records().contactList, nullptr);
    EXPECT_EQ(flow->records().categoryText(), "Contacts");
    EXPECT_EQ(flow->exportableCount(), 0);
    ASSERT_TRUE(runUntil(FlowState::AcquireFailed));
    EXPECT_FALSE(std::filesystem::exists(copy()));
}

TEST_F(FlowTest, PauseHoldsTheExportAndCloseEndsItAndDeletesTheCopies) {
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Results));
    flow->pause(); // no worker runs: nothing happens
    EXPECT_EQ(flow->state(), FlowState::Results);
    ASSERT_TRUE(flow->recover(core::exportRootFor(dir.file("out"), 0)));
    flow->pause();
    EXPECT_EQ(flow->state(), FlowState::ExportPaused);
    flow->close();
    EXPECT_FALSE(flow->workerRunning());
    EXPECT_FALSE(std::filesystem::exists(copy()));
    queue.runPending(); // the stopped worker's report finds the flow closed
    EXPECT_EQ(flow->state(), FlowState::Closed);
    EXPECT_TRUE(listener.exports.empty());
}

// A reader of a big phone, slow enough to be caught in the middle of its read: it reads until
// released, or until asked to give up (then it hands out nothing, as the real one does). A
// fault never hangs the test: the read ends by itself after a minute.
struct SlowReader {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<bool> gaveUp{false};
    static inline osplat::ManualResetEvent entered{false}, release{false};

    static void arm() {
        calls = 0;
        gaveUp = false;
        entered.reset();
        release.reset();
    }
    static int read(const char* path, void** first, ContactRecord** contacts, DataRow** rows,
                    MimetypeEntry** mimetypes, OstranyGiveUpFn giveUp, void* context) {
        ++calls;
        entered.set();
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!release.waitFor(std::chrono::milliseconds(2)) &&
               std::chrono::steady_clock::now() < until) {
            if (giveUp && giveUp(context)) {
                gaveUp = true;
                *first = nullptr;
                *contacts = nullptr;
                *rows = nullptr;
                *mimetypes = nullptr;
                return 0;
            }
        }
        return listsReader(path, first, contacts, rows, mimetypes);
    }
};

// A close made while the scan reads the phone ends the read and the worker at once: the flow
// is closed, no worker is left, the records are gone and so are the copies.
TEST_F(FlowTest, CloseDuringTheScansReadEndsItAndDeletesTheCopies) {
    SlowReader::arm();
    flow->reader().setGiveUpReader(&SlowReader::read);
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Counting));
    ASSERT_TRUE(SlowReader::entered.waitFor(std::chrono::seconds(20)));
    flow->close();
    EXPECT_TRUE(SlowReader::gaveUp);
    EXPECT_EQ(SlowReader::calls, 1); // the main pass never read again
    EXPECT_FALSE(flow->workerRunning());
    EXPECT_EQ(flow->records().contactList, nullptr);
    EXPECT_TRUE(flow->records().recoveredContacts.empty());
    EXPECT_FALSE(flow->settings().copyFolder.anyCopy());
    queue.runPending(); // the ended worker's reports find the flow closed
    EXPECT_EQ(flow->state(), FlowState::Closed);
    EXPECT_EQ(listener.states.back(), FlowState::Closed);
    EXPECT_TRUE(listener.categories.empty());
}

// A stop is not a close: the read it meets runs to its end, and the main pass then takes no
// record, so the second read of the phone is skipped. The results show the category empty.
TEST_F(FlowTest, StopDuringTheCountingReadLetsItEndAndSkipsTheMainPass) {
    SlowReader::arm();
    flow->reader().setGiveUpReader(&SlowReader::read);
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Counting));
    ASSERT_TRUE(SlowReader::entered.waitFor(std::chrono::seconds(20)));
    flow->stop();
    SlowReader::release.set();
    ASSERT_TRUE(runUntil(FlowState::Results));
    EXPECT_FALSE(SlowReader::gaveUp);
    EXPECT_EQ(SlowReader::calls, 1);
    EXPECT_EQ(flow->records().categoryText(), "Contacts");
    EXPECT_FALSE(flow->records().categoryHasData());
    EXPECT_EQ(flow->exportableCount(), 0);
    EXPECT_TRUE(flow->records().recoveredContacts.empty());
}

TEST_F(FlowTest, NothingTickedStartsNoExport) {
    flow->start();
    ASSERT_TRUE(runUntil(FlowState::Results));
    flow->selection().setAllTicked(core::Category::Contacts, false);
    EXPECT_FALSE(flow->recover(dir.file("out")));
    EXPECT_EQ(flow->state(), FlowState::Results);
}

// A run killed outright leaves its copies, a partial pull and SQLite's side files behind, in a
// folder that may have been made readable to others. The next start tightens the folder and
// deletes all of it before the acquisition begins; what is not a copy stays.
TEST_F(FlowTest, StartDeletesEveryLeftoverOfAKilledRunAndKeepsTheFolderPrivate) {
    namespace fs = std::filesystem;
    const std::string folder = dir.file("copies");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const char* leftovers[] = {"contacts2.db",     "contacts2.db.part",    "contacts2.db-wal",
                               "contacts2.db-shm", "contacts2.db-journal", "mmssms.db",
                               "mmssms.db.part"};
    for (const char* name : leftovers)
        std::ofstream(folder + "/" + name) << "phone data";
    std::ofstream(folder + "/notes.txt") << "not a copy";
    phoneAnswers = false; // the stand-in adds nothing: what is left is what start left
    flow->start();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(runUntil(FlowState::AcquireFailed));
}

TEST(CopyFolder, IsCreatedForItsOwnerAlone) {
    TempDir dir;
    const core::CopyFolder folder(dir.file("cache/Kavri/"));
    ASSERT_TRUE(folder.create());
    EXPECT_EQ(std::filesystem::status(dir.file("cache/Kavri")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(folder.contactsCopy(), dir.file("cache/Kavri/contacts2.db"));
    // A file where the folder should be is no folder.
    EXPECT_FALSE(core::CopyFolder(dir.write("file", "x")).create());
}

} // namespace
