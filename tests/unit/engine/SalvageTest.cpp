// A copy cut short still gives what its intact pages hold: every row salvaged is a row of the
// whole database, more of them than SQLite reads before the first missing page, and the
// recovery on the cut copy brings deleted contacts back without taking a live one for
// deleted.
#include "engine/recover/Salvage.h"
#include "engine/recover/Recover.h"
#include "tests/unit/engine/PhoneDb.h"
#include "tests/unit/engine/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sqlite3.h>
#include <vector>

using namespace phonedb;
namespace rc = kestrova::recover;

namespace {

// _id -> every column as text, of a table read through SQLite as far as it goes.
struct Rows {
    std::map<int64_t, std::string> byId;
    bool whole = true; // the read reached the end
};

Rows readRows(const std::string& path, const char* table) {
    Rows out;
    sqlite3* db = nullptr;
    const std::string uri = "file:" + path + "?immutable=1";
    sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY _id";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.whole = false;
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                const auto* t = sqlite3_column_text(st, k);
                row += (t ? reinterpret_cast<const char*>(t) : "<null>") + std::string("|");
            }
            out.byId[sqlite3_column_int64(st, 0)] = row;
        }
        out.whole = rc == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::string cutCopy(const std::string& from, const std::string& to, double keep) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep) + 300);
    std::ofstream(to, std::ios::binary) << bytes;
    return to;
}

class CutShort : public testing::TestWithParam<double> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        Db d(dir_->file("phone.db"));
        d.exec("PRAGMA page_size=1024; PRAGMA secure_delete=OFF");
        createContacts(d);
        // Contacts deleted among live ones, then a run of contacts deleted whole pages at a
        // time: the contacts added last reuse those pages, so that the trees' order is no
        // longer the order of the pages in the file.
        std::vector<int64_t> gone;
        for (int k = 0; k < 40; ++k) {
            addCrowd(d, 40, 40 * k);
            gone.push_back(addContact(d, {"Gone" + std::to_string(k),
                                          "Person",
                                          {"+1 555 0100 " + std::to_string(100 + k)},
                                          "",
                                          "",
                                          ""}));
            deleted_->insert("Gone" + std::to_string(k) + " Person");
            deleted_->insert("+1 555 0100 " + std::to_string(100 + k));
        }
        for (int64_t id : gone)
            deleteContact(d, id);
        const std::string bulk = "display_name LIKE 'Live%' AND CAST(substr(display_name, 5) AS "
                                 "INTEGER) BETWEEN 300 AND 699";
        d.exec("DELETE FROM data WHERE raw_contact_id IN (SELECT _id FROM raw_contacts WHERE " +
               bulk + "); DELETE FROM raw_contacts WHERE " + bulk);
        for (int k = 300; k < 700; ++k) {
            deleted_->insert("Live" + std::to_string(k) + " Person");
            deleted_->insert("+49 170 " + std::to_string(1000000 + k));
        }
        addCrowd(d, 400, 5000);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static std::set<std::string>* deleted_; // the names and numbers of every contact deleted
};
TempDir* CutShort::dir_ = nullptr;
std::set<std::string>* CutShort::deleted_ = new std::set<std::string>;

TEST_P(CutShort, GivesTheRowsOfItsIntactPages) {
    const std::string full = dir_->file("phone.db");
    TempDir out;
    const std::string cut = cutCopy(full, out.file("contacts2.db"), GetParam());

    rc::SalvageCount count;
    std::string error;
    ASSERT_TRUE(rc::salvageDatabase(cut, out.file("salvaged.db"), &count, &error)) << error;
    EXPECT_FALSE(rc::salvageDatabase(cut, out.file("salvaged.db"), nullptr, &error))
        << "an existing file is not overwritten";
    for (const char* table : {"raw_contacts", "data"}) {
        const Rows whole = readRows(full, table);
        const Rows asFar = readRows(cut, table);
        const Rows salvaged = readRows(out.file("salvaged.db"), table);
        ASSERT_TRUE(salvaged.whole);
        EXPECT_FALSE(asFar.whole) << table;
        EXPECT_GT(salvaged.byId.size(), asFar.byId.size()) << table;
        // A row the phone has comes back as it is; a row it no longer has can come only from
        // a page freed with it on (its freelist entry lost with the missing pages), and is
        // one of a deleted contact.
        for (const auto& [id, row] : salvaged.byId) {
            auto it = whole.byId.find(id);
            if (it != whole.byId.end()) {
                EXPECT_EQ(row, it->second) << table << " " << id;
                continue;
            }
            bool ofDeleted = false;
            for (const std::string& text : *deleted_)
                ofDeleted = ofDeleted || row.find("|" + text + "|") != std::string::npos;
            EXPECT_TRUE(ofDeleted) << table << " " << id << " is no row of the phone: " << row;
        }
    }

    const rc::RecoveredContacts r = rc::recoverContacts(cut, {}, &error);
    ASSERT_EQ(error, "");
    int gone = 0;
    for (const rc::RecoveredContact& c : r.contacts) {
        if (c.name) {
            EXPECT_EQ(deleted_->count(*c.name), 1u) << *c.name << " is not a deleted contact";
        }
        for (const rc::Phone& p : c.phones)
            EXPECT_EQ(deleted_->count(p.number), 1u) << p.number << " is not a deleted number";
        ++gone;
    }
    EXPECT_GT(gone, 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, CutShort, testing::Values(0.3, 0.5, 0.8),
                         [](const testing::TestParamInfo<double>& i) {
                             return "Keeps" + std::to_string(static_cast<int>(i.param * 100)) +
                                    "Percent";
                         });

TEST(Salvage, NoDatabaseIsAnError) {
    TempDir dir;
    std::ofstream(dir.file("x.db")) << "not a database at all, just text";
    std::string error;
    EXPECT_FALSE(rc::salvageDatabase(dir.file("x.db"), dir.file("out.db"), nullptr, &error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(fs::exists(dir.file("out.db")));
}

} // namespace
