// Copies that are not readable contacts databases, through the recovery flow with the real
// contacts reader and engine: each must end in the unreadable state with its reason, never in
// an empty list of results; a truncated copy is read as far as its pages go.
#include "app/core/EventQueue.h"
#include "app/core/RecoveryFlow.h"
#include "app/core/RecoveryRecords.h"
#include "tests/unit/core/ContactsDb.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>

namespace {

using core::CopyCondition;
using core::FlowState;

class NullListener : public core::FlowListener {
public:
    void stateChanged(FlowState, FlowState to) override { states.push_back(to); }
    void progressChanged(int) override {}
    void categoryChanged(const std::string&, bool) override {}
    void exportFinished(const core::ExportOutcome&) override {}
    std::vector<FlowState> states;
};

std::string randomBytes(std::size_t n) {
    std::mt19937 gen(15);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen());
    return s;
}

std::string withPageSize(std::string db, unsigned value) {
    db[16] = char(value >> 8);
    db[17] = char(value & 0xff);
    return db;
}

struct DamageCase {
    const char* name;
    std::string bytes;
    CopyCondition condition;
    FlowState ends; // Results or CopyUnreadable
    // Truncated: intact pages hold contacts that SQLite, stopping at the first missing page
    // of a table's tree, does not read.
    bool morePastTheGap = false;
};

// Contacts 101 to 300 deleted whole pages at a time, and 200 added after them on those
// pages: the tree's order is no longer the order of the pages in the file.
std::string reusedPagesDbBytes() {
    std::string sql = kContactsSchemaSql;
    auto add = [&sql](int from, int to) {
        sql += "BEGIN;";
        for (int i = from; i <= to; ++i)
            sql += rawContactSql(i) + phoneRowSql(i);
        sql += "COMMIT;";
    };
    add(1, 400);
    sql += "DELETE FROM raw_contacts WHERE _id BETWEEN 101 AND 300;"
           "DELETE FROM data WHERE _id BETWEEN 101 AND 300;";
    add(401, 600);
    return sqliteFileBytes(sql, 1024);
}

// The raw contacts SQLite reads whole from `path` before its first error (a page cut short
// reads as cells of zeros: rows without their name or with part of it, not counted).
int readAsFarAsItGoes(const std::string& path) {
    sqlite3* db = nullptr;
    int rows = 0;
    const std::string uri = "file:" + path + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT _id FROM raw_contacts WHERE display_name = 'Contact number ' || _id || "
                "' with a name long enough to fill pages' ORDER BY _id",
                -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                ++rows;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<DamageCase> damageCases() {
    const std::string db = contactsDbBytes(400); // about 60 pages of 1024 bytes
    const std::string reused = reusedPagesDbBytes();
    const std::size_t page = 1024;
    return {
        {"ZeroBytes", "", CopyCondition::Empty, FlowState::CopyUnreadable},
        {"Random", randomBytes(8192), CopyCondition::NotSqlite, FlowState::CopyUnreadable},
        {"Text", "<html>no device</html>\n", CopyCondition::NotSqlite, FlowState::CopyUnreadable},
        {"ShorterThanTheHeader", db.substr(0, 60), CopyCondition::NotSqlite,
         FlowState::CopyUnreadable},
        {"PageSizeNotAPowerOfTwo", withPageSize(db, 1000), CopyCondition::BadPageSize,
         FlowState::CopyUnreadable},
        {"PageSizeTooSmall", withPageSize(db, 256), CopyCondition::BadPageSize,
         FlowState::CopyUnreadable},
        {"SqliteWithoutContactsTables",
         sqliteFileBytes("CREATE TABLE sms (_id INTEGER PRIMARY KEY, body TEXT);"
                         "INSERT INTO sms VALUES (1, 'hi');"),
         CopyCondition::NoContactsTables, FlowState::CopyUnreadable},
        {"SqliteWithRawContactsOnly",
         sqliteFileBytes("CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY, display_name);"),
         CopyCondition::NoContactsTables, FlowState::CopyUnreadable},
        {"SchemaPageOverwritten", db.substr(0, 100) + randomBytes(page - 100) + db.substr(page),
         CopyCondition::Damaged, FlowState::CopyUnreadable},
        // Only the schema page is left: nothing of the contacts can be read.
        {"TruncatedToItsFirstPage", db.substr(0, page), CopyCondition::Truncated,
         FlowState::CopyUnreadable},
        // Cut inside a page, far on: the contacts before the cut are read.
        {"TruncatedMidway", db.substr(0, db.size() * 2 / 5 + 100), CopyCondition::Truncated,
         FlowState::Results},
        {"TruncatedAfterPagesWereReused", reused.substr(0, reused.size() * 3 / 5),
         CopyCondition::Truncated, FlowState::Results, true},
        {"Intact", db, CopyCondition::Readable, FlowState::Results},
    };
}

class DamagedCopy : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        core::FlowSettings settings;
        settings.copyFolder = core::CopyFolder(dir.file("copies"));
        settings.programFolder = KESTROVA_PROGRAM_DIR; // the real reader
        settings.acquireDelayMs = 0;
        flow = std::make_unique<core::RecoveryFlow>(
            settings, listener, [this](std::function<void()> fn) { queue.post(std::move(fn)); });
        const std::string bytes = GetParam().bytes;
        flow->setAcquireStandIn([bytes](const core::CopyFolder& folder) {
            std::ofstream(folder.contactsCopy(), std::ios::binary) << bytes;
        });
    }
    bool runUntil(std::initializer_list<FlowState> states) {
        return queue.runUntil(
            [&] {
                for (FlowState s : states)
                    if (flow->state() == s)
                        return true;
                return false;
            },
            std::chrono::seconds(20));
    }

    TempDir dir;
    NullListener listener;
    core::EventQueue queue;
    std::unique_ptr<core::RecoveryFlow> flow;
};

TEST_P(DamagedCopy, IsToldApartFromAnEmptyPhone) {
    const DamageCase& c = GetParam();
    flow->start();
    ASSERT_TRUE(runUntil({FlowState::Results, FlowState::CopyUnreadable, FlowState::AcquireFailed}))
        << core::flowStateName(flow->state());
    EXPECT_EQ(flow->state(), c.ends);
    EXPECT_EQ(flow->copyCheck().condition, c.condition);
    const std::string reason = core::copyConditionText(flow->copyCheck());
    EXPECT_EQ(reason.empty(), c.condition == CopyCondition::Readable) << reason;

    int live = 0;
    for (const ContactRecord* r = flow->records().contactList; r; r = r->next)
        ++live;
    if (c.ends == FlowState::CopyUnreadable) {
        // Nothing is listed, nothing is offered for export, and the copy is gone.
        EXPECT_EQ(live, 0);
        EXPECT_EQ(flow->exportableCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(flow->settings().copyFolder.contactsCopy()));
        EXPECT_FALSE(flow->recover(dir.file("out")));
        // The retry acquires again.
        flow->retry();
        EXPECT_EQ(flow->state(), FlowState::Acquiring);
        ASSERT_TRUE(runUntil({FlowState::Results, FlowState::CopyUnreadable}));
    } else if (c.condition == CopyCondition::Truncated) {
        // Every contact of an intact page is listed, as it is.
        EXPECT_GT(live, 0);
        EXPECT_LT(live, 400);
        EXPECT_EQ(flow->exportableCount(), live);
        const std::string copy = dir.file("cut.db");
        std::ofstream(copy, std::ios::binary) << c.bytes;
        const int asFar = readAsFarAsItGoes(copy);
        if (c.morePastTheGap)
            EXPECT_GT(live, asFar);
        else
            EXPECT_GE(live, asFar);
        for (const ContactRecord* r = flow->records().contactList; r; r = r->next)
            EXPECT_EQ(std::string(r->text), "Contact number " + std::to_string(r->id) +
                                                " with a name long enough to fill pages");
    } else {
        EXPECT_EQ(live, 400);
    }
    flow->close();
    // Nothing of the copy stays behind, its intact rows included.
    EXPECT_TRUE(std::filesystem::is_empty(flow->settings().copyFolder.path()));
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedCopy, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy is only looked at: no lock, journal or side file appears beside it.
TEST(CopyCheck, LeavesTheCopyAndItsFolderAsTheyWere) {
    TempDir dir;
    const std::string path = dir.write("contacts2.db", contactsDbBytes(3));
    const std::string before = TempDir::read(path);
    EXPECT_EQ(core::checkContactsCopy(path).condition, CopyCondition::Readable);
    EXPECT_EQ(TempDir::read(path), before);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

} // namespace
