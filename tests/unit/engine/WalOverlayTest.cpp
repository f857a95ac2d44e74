// The live state of a database with a -wal beside it, read through the overlay without
// copying or writing anything: it must be what a reader of the phone's database sees.
#include "engine/recover/CurrentPages.h"
#include "engine/recover/LiveDb.h"
#include "tests/unit/engine/PhoneDb.h"
#include "tests/unit/engine/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>

using namespace phonedb;
namespace rc = kestrova::recover;

namespace {

constexpr const char* kSummary = "SELECT count(*) || ':' || ifnull(sum(length(v)), 0) || ':' || "
                                 "ifnull(max(id), 0) FROM t";

std::string summary(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string out = "unreadable";
    if (sqlite3_prepare_v2(db, kSummary, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

void fill(Db& d, int from, int count) {
    d.exec("BEGIN");
    for (int k = from; k < from + count; ++k)
        d.exec("INSERT INTO t VALUES(" + std::to_string(k) + ", '" +
               std::string(300, 'a' + k % 26) + "')");
    d.exec("COMMIT");
}

struct LogCase {
    const char* name;
    // Changes the database after 200 rows were checkpointed into the main file; the
    // connection stays open while the files are copied.
    std::function<void(Db&)> change;
};

const LogCase kLogCases[] = {
    {"GrowsPastTheMainFile", [](Db& d) { fill(d, 1000, 400); }},
    {"ShrunkByAVacuum",
     [](Db& d) {
         d.exec("DELETE FROM t WHERE id > 20");
         d.exec("VACUUM");
     }},
    {"UncommittedFramesAfterTheLastCommit",
     [](Db& d) {
         d.exec("DELETE FROM t WHERE id % 3 = 0");
         // A transaction larger than the page cache spills into the log before its commit.
         d.exec("PRAGMA cache_size=2; BEGIN");
         for (int k = 5000; k < 5400; ++k)
             d.exec("INSERT INTO t VALUES(" + std::to_string(k) + ", '" + std::string(300, 'z') +
                    "')");
     }},
    {"OlderGenerationPastTheValidEnd",
     [](Db& d) {
         fill(d, 1000, 300);
         d.exec("PRAGMA wal_checkpoint(RESTART)");
         d.exec("DELETE FROM t WHERE id < 100");
     }},
};

class LiveStateOfALog : public testing::TestWithParam<LogCase> {};

TEST_P(LiveStateOfALog, IsWhatAReaderOfThePhoneSees) {
    TempDir dir;
    const std::string path = dir.file("phone.db");
    Db d(path);
    d.exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
           "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    fill(d, 0, 200);
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    GetParam().change(d);

    // What another connection to the phone's database reads now.
    Db reader(path);
    const std::string expected = summary(reader.raw());
    reader.close();
    const std::string copy = pull(path, dir.file("pulled"));
    ASSERT_TRUE(fs::exists(copy + "-wal"));

    rc::LiveDb live;
    std::string error;
    ASSERT_TRUE(live.open(copy, &error)) << error;
    EXPECT_EQ(summary(live.db()), expected);
    EXPECT_FALSE(fs::exists(copy + "-shm")); // nothing written beside the copy

    // Pages read ahead in runs are the pages of the live state, those from the log included:
    // forward past the end, then backward every third, then forward again.
    rc::CurrentPages pages;
    ASSERT_TRUE(pages.open(copy));
    rc::PageReadAhead ahead(pages);
    std::vector<uint32_t> order;
    const auto last = static_cast<uint32_t>(pages.pages());
    for (uint32_t p = 0; p <= last + 2; ++p)
        order.push_back(p);
    for (uint32_t p = last; p >= 1 && p <= last; p -= 3)
        order.push_back(p);
    for (uint32_t p = 1; p <= last; ++p)
        order.push_back(p);
    std::vector<uint8_t> got, want;
    for (uint32_t p : order) {
        const bool read = pages.page(p, want);
        ASSERT_EQ(ahead.page(p, got), read) << p;
        if (read) {
            ASSERT_EQ(got, want) << p;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, LiveStateOfALog, testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
