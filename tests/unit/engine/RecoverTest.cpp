// The recovery of whole contacts and messages, on phone databases built through SQLite in
// each of the states a phone leaves them in.
#include "engine/recover/Recover.h"
#include "engine/recover/Formats.h"
#include "engine/recover/Values.h"
#include "tests/unit/engine/PhoneDb.h"
#include "tests/unit/engine/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace phonedb;
namespace rc = kestrova::recover;

namespace {

// Zora's fields in Person order: given name, family name, one phone, email, company, and no note.
// Every scenario expects each of these back, including the ampersand in the company name.
const Person kZora{"Zora", "Quist", {"+1 555 0100 200"}, "zora@example.net", "Quist & Co", ""};

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Returns the first contact whose optional name equals the string, or null; the pointer points
// into r and is valid only while r lives.
const rc::RecoveredContact* byName(const rc::RecoveredContacts& r, const std::string& name) {
    for (const rc::RecoveredContact& c : r.contacts) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// No contact the phone still shows may come out as deleted: the crowd LiveN for N below
// `shown`.
void expectNoLiveContactDeleted(const rc::RecoveredContacts& r, int shown = 1 << 30) {
    // Only contacts reported in some state other than RemovedDetails count. atoi reads the digits
    // after "Live" and stops at the blank, so Live12 Person gives 12. The default bound fails on
    // any Live contact, while HostileInput passes 60 so that contacts held only by its log may
    // come out otherwise.
    for (const rc::RecoveredContact& c : r.contacts) {
        if (c.state == rc::ContactState::RemovedDetails || !c.name || c.name->rfind("Live", 0) != 0)
            continue;
        const int n = std::atoi(c.name->c_str() + 4);
        EXPECT_GE(n, shown) << *c.name << " reported as deleted";
    }
}

void walMode(Db& db, bool secureDelete) {
    // wal_autocheckpoint=0 keeps every commit in the -wal until a checkpoint is requested or the
    // connection closes, so the log holds each page version the test writes.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    // With secure delete on, freed content is overwritten with zeros, so the deleted rows survive
    // only in copies kept elsewhere.
    db.exec(std::string("PRAGMA secure_delete=") + (secureDelete ? "ON" : "OFF"));
}

// One way a phone can leave a deleted contact behind, with the state and place the recovery must
// report for Zora.
struct Scenario {
    const char* name;
    // Builds the phone's database at `path` and leaves a copy in `pulled` (the path
    // returned); the connection may stay open while the copy is taken.
    std::function<std::string(const std::string& dir)> build;
    rc::ContactState state;
    const char* place; // a place that must be among Zora's
};

// Secure delete off leaves Zora's freed cells in the main file. She sits between two crowds of 40,
// so her rows share pages with live ones. When appended is set, the two columns are added before
// she is deleted, so her earlier-written rows hold fewer columns than the schema. The connection
// is closed before the copy.
std::string rollbackDeletion(const std::string& dir, const Layout& layout, bool appended) {
    Db db(dir + "/phone.db");
    db.exec("PRAGMA secure_delete=OFF");
    createContacts(db, layout);
    addCrowd(db, 40);
    const int64_t id = addContact(db, kZora);
    addCrowd(db, 40, 40);
    if (appended)
        db.exec("ALTER TABLE data ADD COLUMN carrier_presence INTEGER NOT NULL DEFAULT 0;"
                "ALTER TABLE data ADD COLUMN preferred_phone_account_id TEXT;");
    deleteContact(db, id);
    db.close();
    return pull(dir + "/phone.db", dir + "/pulled");
}

const Scenario kScenarios[] = {
    {"FreeblocksOfARollbackDatabase",
     [](const std::string& dir) { return rollbackDeletion(dir, {}, false); },
     rc::ContactState::Deleted, "freeblock"},
    {"OlderDataOrderWithoutHashId",
     [](const std::string& dir) {
         // Layout {false, false}: no hash_id, so every data column after raw_contact_id sits one
         // place earlier.
         return rollbackDeletion(dir, {false, false}, false);
     },
     rc::ContactState::Deleted, "freeblock"},
    {"RowsWrittenBeforeColumnsWereAppended",
     [](const std::string& dir) { return rollbackDeletion(dir, {}, true); },
     rc::ContactState::Deleted, "freeblock"},
    {"MainFileCopyOfAPageTheLogReplaced",
     [](const std::string& dir) {
         // Zora reached the main file at a checkpoint; her deletion sits in the log only,
         // with secure delete on, so the log's page has her cells zeroed.
         Db db(dir + "/phone.db");
         walMode(db, true);
         createContacts(db);
         addCrowd(db, 40);
         const int64_t id = addContact(db, kZora);
         db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
         deleteContact(db, id);
         // The return value is computed before db is destroyed, so the copy is taken with the
         // connection still open and the log not checkpointed by a close.
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::Deleted, "wal"},
    {"EarlierFramesOfTheLog",
     [](const std::string& dir) {
         // No checkpoint at all: the frames of Zora's insert stay early in the log, and later
         // frames of the same pages carry the crowd and then her deletion, zeroed by secure
         // delete.
         Db db(dir + "/phone.db");
         walMode(db, true);
         createContacts(db);
         addCrowd(db, 40);
         const int64_t id = addContact(db, kZora);
         addCrowd(db, 10, 40);
         deleteContact(db, id);
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::Deleted, "wal"},
    {"OlderLogGenerationPastTheValidEnd",
     [](const std::string& dir) {
         // Zora came and went in the first generation; after a checkpoint the log starts
         // again with new salts and a short second generation, leaving her frames behind.
         Db db(dir + "/phone.db");
         walMode(db, true);
         createContacts(db);
         addCrowd(db, 40);
         db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
         // Thirty one-row updates add frames of the raw_contacts pages before Zora is added and
         // deleted, making this first generation longer than the one-row second.
         for (int k = 0; k < 30; ++k)
             db.exec("UPDATE raw_contacts SET version=version+1 WHERE _id=" +
                     std::to_string(1 + k));
         const int64_t id = addContact(db, kZora);
         deleteContact(db, id);
         db.exec("PRAGMA wal_checkpoint(PASSIVE)");
         // The first write after a complete checkpoint starts the log again from its beginning,
         // overwriting only its first frames.
         db.exec("UPDATE raw_contacts SET dirty=1 WHERE _id=1");
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::Deleted, "wal"},
    {"MarkedDeletedAndStillWhole",
     [](const std::string& dir) {
         Db db(dir + "/phone.db");
         walMode(db, true);
         createContacts(db);
         addCrowd(db, 20);
         const int64_t id = addContact(db, kZora);
         // Only the deleted flag is set; the raw contact and its data rows stay live in their
         // tables.
         db.exec("UPDATE raw_contacts SET deleted=1 WHERE _id=" + std::to_string(id));
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::MarkedDeleted, "marked"},
    {"FreedWholePagesOnTheFreelist",
     [](const std::string& dir) {
         Db db(dir + "/phone.db");
         db.exec("PRAGMA secure_delete=OFF");
         createContacts(db);
         addCrowd(db, 20);
         std::vector<int64_t> gone;
         db.exec("BEGIN");
         Person p = kZora;
         // A 600-character note on Zora and on each of the 60 others makes the batch fill many
         // pages, so deleting all 61 in one transaction leaves whole pages free.
         p.note = std::string(600, 'n');
         gone.push_back(addContact(db, p));
         for (int k = 0; k < 60; ++k)
             gone.push_back(addContact(db, {"Gone" + std::to_string(k),
                                            "Person",
                                            {"+44 20 7946 " + std::to_string(1000 + k)},
                                            "",
                                            "",
                                            std::string(600, 'x')}));
         db.exec("COMMIT");
         addCrowd(db, 20, 20);
         db.exec("BEGIN");
         for (int64_t id : gone)
             deleteContact(db, id);
         db.exec("COMMIT");
         db.close();
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::Deleted, "freelist"},
    {"PageImagesOfAPersistentJournal",
     [](const std::string& dir) {
         Db db(dir + "/phone.db");
         // PERSIST leaves the -journal in place after each commit, still holding the page images
         // written for the last transaction. Secure delete on wipes Zora from the main file
         // itself.
         db.exec("PRAGMA journal_mode=PERSIST; PRAGMA secure_delete=ON;");
         createContacts(db);
         addCrowd(db, 40);
         const int64_t id = addContact(db, kZora);
         addCrowd(db, 20, 40);
         deleteContact(db, id);
         db.close();
         return pull(dir + "/phone.db", dir + "/pulled");
     },
     rc::ContactState::Deleted, "journal"},
};

class RecoverScenario : public testing::TestWithParam<Scenario> {};

// Each scenario builds in its own temporary folder. The result must be complete and hold Zora
// once, in the expected state and place, with her labels read from the stored data2 values.
TEST_P(RecoverScenario, BringsBackTheWholeContactAndNoLiveOne) {
    TempDir dir;
    const std::string db = GetParam().build(dir.path());
    std::string error;
    // {} gives the default options; any text in error fails the test at once.
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(r.complete);
    const rc::RecoveredContact* z = byName(r, "Zora Quist");
    ASSERT_NE(z, nullptr) << rc::contactsText(r);
    EXPECT_EQ(z->state, GetParam().state);
    EXPECT_TRUE(contains(z->foundIn, GetParam().place)) << rc::contactsText(r);
    ASSERT_EQ(z->phones.size(), 1u) << rc::contactsText(r);
    EXPECT_EQ(z->phones[0].number, "+1 555 0100 200");
    EXPECT_EQ(z->phones[0].type, "mobile");
    ASSERT_EQ(z->emails.size(), 1u);
    EXPECT_EQ(z->emails[0].address, "zora@example.net");
    EXPECT_EQ(z->emails[0].type, "home");
    ASSERT_TRUE(z->organization.has_value());
    EXPECT_EQ(z->organization->company, "Quist & Co");
    EXPECT_EQ(z->organization->title, "Engineer");
    EXPECT_EQ(z->organization->department, "R&D");
    // One result for the contact, however many places hold it.
    EXPECT_EQ(std::count_if(r.contacts.begin(), r.contacts.end(),
                            [](const rc::RecoveredContact& c) { return c.name == "Zora Quist"; }),
              1);
    expectNoLiveContactDeleted(r);
}

// Test names come from Scenario::name, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Phones, RecoverScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& i) { return i.param.name; });

TEST(RecoverContacts, EditedLiveContactsGiveTheirRemovedDetailsOnly) {
    TempDir dir;
    std::string db;
    // Raw ids 5 and 19 are Live4 and Live18, which get a new number; 12 and 26 are Live11 and
    // Live25, which are renamed. Secure delete off leaves the replaced values in freed space.
    const int newNumber[] = {5, 19};
    const int renamed[] = {12, 26};
    {
        Db d(dir.file("phone.db"));
        d.exec("PRAGMA secure_delete=OFF");
        createContacts(d);
        addCrowd(d, 30);
        for (int id : newNumber)
            d.exec("UPDATE data SET data1='+49 170 7777777777' WHERE raw_contact_id=" +
                   std::to_string(id) + " AND mimetype_id=" + std::to_string(kPhone));
        for (int id : renamed) {
            // id − 1 gives the crowd index: raw id 12 is Live11, renamed to Live11 Renamed.
            const std::string name = q("Live" + std::to_string(id - 1) + " Renamed");
            d.exec("UPDATE data SET data1=" + name + ",data3='Renamed' WHERE raw_contact_id=" +
                   std::to_string(id) + " AND mimetype_id=" + std::to_string(kName));
            d.exec("UPDATE raw_contacts SET display_name=" + name +
                   " WHERE _id=" + std::to_string(id));
        }
        d.close();
        db = pull(dir.file("phone.db"), dir.file("pulled"));
    }
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    // Raw id 5 must come back as Live4 Person with its replaced number, +49 170 1000004, and
    // shownAs equal to its name because the name was not changed.
    for (int id : newNumber) {
        const std::string n = std::to_string(id - 1);
        const rc::RecoveredContact* c = byName(r, "Live" + n + " Person");
        ASSERT_NE(c, nullptr) << rc::contactsText(r);
        EXPECT_EQ(c->rawContactId, id);
        EXPECT_EQ(c->shownAs, c->name);
        ASSERT_EQ(c->phones.size(), 1u) << rc::contactsText(r);
        EXPECT_EQ(c->phones[0].number, "+49 170 " + std::to_string(1000000 + id - 1));
    }
    for (int id : renamed) {
        // The removed name is what was found; the name shown now is kept beside it.
        const std::string n = std::to_string(id - 1);
        const rc::RecoveredContact* c = byName(r, "Live" + n + " Person");
        ASSERT_NE(c, nullptr) << rc::contactsText(r);
        EXPECT_EQ(c->rawContactId, id);
        EXPECT_EQ(c->shownAs, "Live" + n + " Renamed");
        // The current name is kept as shownAs, not as an earlier name; the number was never
        // touched, so none is listed.
        EXPECT_TRUE(c->earlierNames.empty());
        EXPECT_TRUE(c->phones.empty());
    }
    // Every result is a removed detail; none of these contacts was deleted.
    for (const rc::RecoveredContact& x : r.contacts)
        EXPECT_EQ(x.state, rc::ContactState::RemovedDetails) << rc::contactsText(r);
    // Removed details are no cards of their own.
    EXPECT_EQ(rc::contactsVcf(r), "");
}

// Edits that leave a value the contact still holds remove nothing; the same whether or not
// the file has its index on data(raw_contact_id) (without it the live rows are read once).
class RemovedDetails : public testing::TestWithParam<bool> {};

// The crowd is written in rollback mode and walMode turns on WAL only afterwards, so the edits are
// the log's only frames.
TEST_P(RemovedDetails, OnlyValuesTheContactNoLongerHolds) {
    TempDir dir;
    const std::string phone = std::to_string(kPhone), name = std::to_string(kName);
    Db d(dir.file("phone.db"));
    d.exec("PRAGMA secure_delete=OFF");
    createContacts(d);
    addCrowd(d, 30);
    walMode(d, false);
    if (!GetParam())
        d.exec("DROP INDEX data_raw_contact_id");
    // Live3: its number's label only; Live7: its name with a line break in place of the
    // blank; Live9: its number removed and written again as a new row; Live13: a number
    // changed for real.
    d.exec("UPDATE data SET data2='1',data3='x' WHERE raw_contact_id=4 AND mimetype_id=" + phone);
    d.exec("UPDATE data SET data1='Live7'||char(10)||'Person' WHERE raw_contact_id=8 AND "
           "mimetype_id=" +
           name);
    // The display name differs from the name row only by a carriage return and a trailing blank.
    d.exec("UPDATE raw_contacts SET display_name='Live7'||char(13,10)||'Person ' WHERE _id=8");
    // Live9's number row is deleted and inserted again with the same number and label, so the
    // value survives under a new rowid.
    d.exec("DELETE FROM data WHERE raw_contact_id=10 AND mimetype_id=" + phone);
    d.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1,data2) VALUES(" + phone +
           ",10,'+49 170 1000009','2')");
    // Only Live13, raw id 14, loses a value: its number +49 170 1000013.
    d.exec("UPDATE data SET data1='+49 170 5555555' WHERE raw_contact_id=14 AND mimetype_id=" +
           phone);
    const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    // Exactly one result: the other three edits must not count as removed details.
    ASSERT_EQ(r.contacts.size(), 1u) << rc::contactsText(r);
    const rc::RecoveredContact& c = r.contacts[0];
    EXPECT_EQ(c.rawContactId, 14);
    EXPECT_EQ(c.state, rc::ContactState::RemovedDetails);
    ASSERT_EQ(c.phones.size(), 1u) << rc::contactsText(r);
    EXPECT_EQ(c.phones[0].number, "+49 170 1000013");
    EXPECT_TRUE(c.earlierNames.empty()) << rc::contactsText(r);
}

INSTANTIATE_TEST_SUITE_P(Index, RemovedDetails, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "WithRawContactIndex" : "WithoutRawContactIndex";
                         });

// Default rollback mode. The flag is set after the index is dropped, and the one result must be
// Zora whole, read from her live rows.
TEST(RecoverContacts, FlaggedContactsComeWholeWithoutTheRawContactIndex) {
    TempDir dir;
    Db d(dir.file("phone.db"));
    createContacts(d);
    addCrowd(d, 10);
    const int64_t id = addContact(d, kZora);
    addCrowd(d, 10, 10);
    d.exec("DROP INDEX data_raw_contact_id");
    d.exec("UPDATE raw_contacts SET deleted=1 WHERE _id=" + std::to_string(id));
    const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(r.contacts.size(), 1u) << rc::contactsText(r);
    const rc::RecoveredContact& z = r.contacts[0];
    EXPECT_EQ(z.state, rc::ContactState::MarkedDeleted);
    EXPECT_EQ(z.name, "Zora Quist");
    ASSERT_EQ(z.phones.size(), 1u);
    EXPECT_EQ(z.phones[0].number, "+1 555 0100 200");
    ASSERT_EQ(z.emails.size(), 1u);
    EXPECT_TRUE(z.organization.has_value());
}

// A deleted contact whose name survives only in freed cells of the data indexes: the index on
// (mimetype_id, data1) gives the name with its data rowid, the index on raw_contact_id the
// raw contact of that rowid.
TEST(RecoverContacts, ANameLeftOnlyInIndexRecordsNamesItsContact) {
    TempDir dir;
    std::string db;
    int64_t id = 0;
    {
        Db d(dir.file("phone.db"));
        d.exec("PRAGMA secure_delete=OFF");
        createContacts(d);
        // Created before any rows, so each name row leaves an index entry of mimetype_id, data1
        // and the data rowid.
        d.exec("CREATE INDEX data_mimetype_data1_index ON data (mimetype_id,data1)");
        addCrowd(d, 40);
        id = addContact(d, {"Zora", "Quist", {"+1 555 0100 200"}, "", "", ""});
        addCrowd(d, 40, 40);
        deleteContact(d, id);
        d.close();
        db = pull(dir.file("phone.db"), dir.file("pulled"));
    }
    // Every page but the index pages loses the name (its space reused).
    std::ifstream in(db, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // SQLite's default page size, which this database keeps because it sets no page_size.
    const size_t ps = 4096;
    for (size_t page = 0; page * ps < bytes.size(); ++page) {
        // Page 1 begins with the 100-byte file header, so its b-tree page type sits at offset 100.
        const size_t h = page == 0 ? 100 : 0;
        const uint8_t type = static_cast<uint8_t>(bytes[page * ps + h]);
        // 0x02 and 0x0A are the interior and leaf index page types of the SQLite format; only
        // these pages are left untouched.
        if (type == 0x02 || type == 0x0A)
            continue;
        for (const std::string word : {"Zora", "Quist"}) {
            // Each match that ends within this page is overwritten with as many zero bytes, so the
            // file's size and offsets stay the same.
            for (size_t at = bytes.find(word, page * ps);
                 at != std::string::npos && at + word.size() <= (page + 1) * ps;
                 at = bytes.find(word, at + 1))
                bytes.replace(at, word.size(), std::string(word.size(), '\0'));
        }
    }
    // Truncates and rewrites the copy in place before recovery reads it.
    std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(r.contacts.size(), 1u) << rc::contactsText(r);
    // The rowid from the name index leads through the raw_contact_id index to her raw contact. Her
    // phone comes from freed data cells, which the erasing did not touch.
    EXPECT_EQ(r.contacts[0].rawContactId, id);
    EXPECT_EQ(r.contacts[0].name, "Zora Quist") << rc::contactsText(r);
    ASSERT_EQ(r.contacts[0].phones.size(), 1u);
    EXPECT_EQ(r.contacts[0].phones[0].number, "+1 555 0100 200");
}

TEST(RecoverContacts, DamagedTextAndNumbersWithoutDigitsAreLeftOut) {
    TempDir dir;
    std::string db;
    {
        Db d(dir.file("phone.db"));
        d.exec("PRAGMA secure_delete=OFF");
        createContacts(d);
        addCrowd(d, 30);
        // Ada's only number is the word unknown, which holds no digit.
        const int64_t good = addContact(d, {"Ada", "Vale", {"unknown"}, "", "", ""});
        // A raw contact with no account, whose display name and name row are raw bytes cast to
        // text.
        d.exec("INSERT INTO raw_contacts(display_name) VALUES(CAST(x'41C328FF' AS TEXT))");
        const int64_t bad = d.lastId();
        d.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1) VALUES(" +
               std::to_string(kName) + "," + std::to_string(bad) +
               ",CAST(x'01020304050607' AS TEXT))");
        addCrowd(d, 30, 30);
        deleteContact(d, good);
        deleteContact(d, bad);
        d.close();
        db = pull(dir.file("phone.db"), dir.file("pulled"));
    }
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    const rc::RecoveredContact* ada = byName(r, "Ada Vale");
    ASSERT_NE(ada, nullptr) << rc::contactsText(r);
    // Ada is kept, but without a phone.
    EXPECT_TRUE(ada->phones.empty());
    for (const rc::RecoveredContact& c : r.contacts) {
        if (c.name) {
            EXPECT_TRUE(rc::validUtf8(*c.name)) << rc::contactsText(r);
        }
        EXPECT_NE(c.rawContactId, 0);
    }
    // Only Ada comes back; the contact with broken text gives no result at all.
    EXPECT_EQ(r.contacts.size(), 1u) << rc::contactsText(r);
}

TEST(RecoverContacts, NoContactsDatabaseIsAnError) {
    TempDir dir;
    {
        std::ofstream(dir.file("text.db")) << "just some words, not a database at all\n"
                                           << std::string(200, 'x');
        // Three inputs: plain text, a real SQLite file without the contacts tables, and a path
        // that does not exist. d closes at the end of this block, before the loop reads the file.
        Db d(dir.file("other.db"));
        d.exec("CREATE TABLE t(a)");
    }
    for (const char* name : {"text.db", "other.db", "missing.db"}) {
        std::string error;
        const rc::RecoveredContacts r = rc::recoverContacts(dir.file(name), {}, &error);
        EXPECT_NE(error, "") << name;
        // The reason fits on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(r.contacts.empty());
    }
}

TEST(RecoverContacts, TheNewestVersionOfARowWinsAndEarlierValuesAreListed) {
    // The log holds Zora's phone row as first written and as edited, then her deletion.
    TempDir dir;
    Db d(dir.file("phone.db"));
    // Secure delete is on and the log is checkpointed before Zora is added, so her first number,
    // the edited one and her deletion are all frames of the log only.
    walMode(d, true);
    createContacts(d);
    addCrowd(d, 20);
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const int64_t id = addContact(d, kZora);
    d.exec("UPDATE data SET data1='+1 555 0100 999 1' WHERE raw_contact_id=" + std::to_string(id) +
           " AND mimetype_id=" + std::to_string(kPhone));
    deleteContact(d, id);
    const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    const rc::RecoveredContact* z = byName(r, "Zora Quist");
    ASSERT_NE(z, nullptr) << rc::contactsText(r);
    ASSERT_EQ(z->phones.size(), 1u) << rc::contactsText(r);
    EXPECT_EQ(z->phones[0].number, "+1 555 0100 999 1");
    // The edit's value is the number, and the first value is listed as earlier.
    EXPECT_EQ(z->phones[0].earlier, std::vector<std::string>{"+1 555 0100 200"});
}

// A version seen in a page's free space was live only before that page version: an old
// number left whole in the free space of the frames written after the edit must not outrank
// the number the edit wrote.
TEST(RecoverContacts, AVersionLeftInFreeSpaceDoesNotOutrankTheEdit) {
    struct Case {
        const char* from;
        const char* to;
    };
    // Pairs where the new number is shorter than, as long as, or longer than the old one.
    const Case cases[] = {{"+1 555 0100 200", "+1 555 0100 2"},
                          {"+1 555 0100 200", "+1 555 0100 201"},
                          {"+1 555 0100 200 99", "+1 555 0100 2"},
                          {"+1 555 0100 2", "+1 555 0100 200 99"}};
    for (const Case& c : cases) {
        TempDir dir;
        Db d(dir.file("phone.db"));
        walMode(d, false);
        createContacts(d);
        addCrowd(d, 20);
        Person zora = kZora;
        zora.phones = {c.from};
        const int64_t id = addContact(d, zora);
        // Zora's first number reaches the main file; the edit, a write to her raw contact and the
        // deletion go to the log.
        d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        d.exec("UPDATE data SET data1=" + q(c.to) + " WHERE raw_contact_id=" + std::to_string(id) +
               " AND mimetype_id=" + std::to_string(kPhone));
        d.exec("UPDATE raw_contacts SET sort_key='z' WHERE _id=" + std::to_string(id));
        deleteContact(d, id);
        const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
        std::string error;
        const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
        ASSERT_EQ(error, "");
        const rc::RecoveredContact* z = byName(r, "Zora Quist");
        ASSERT_NE(z, nullptr) << rc::contactsText(r);
        ASSERT_FALSE(z->phones.empty()) << rc::contactsText(r);
        // Whatever free space still shows the old number, the first phone must be the edit's.
        EXPECT_EQ(z->phones[0].number, c.to) << c.from << "\n" << rc::contactsText(r);
    }
}

// Edited, then deleted, in one file: both versions of the name lie in freed cells without
// their rowids, so neither outranks the other; the raw contact's newest row says which name
// was the last.
class EditedThenDeleted : public testing::TestWithParam<bool> {
protected:
    // `person` added among others, `edit` run on its raw contact id, then the contact deleted;
    // secure delete off, in WAL mode when the parameter says so.
    static rc::RecoveredContacts
    recovered(const Person& person, const std::function<void(Db&, const std::string&)>& edit) {
        // GetParam is static in gtest's parameter interface, so this static helper can read it.
        // Under WAL, the checkpoint after the crowd leaves only Zora's insert, edit and deletion
        // in the log. In rollback mode, all three happen in the main file.
        TempDir dir;
        Db d(dir.file("phone.db"));
        if (GetParam())
            walMode(d, false);
        d.exec("PRAGMA secure_delete=OFF");
        createContacts(d);
        addCrowd(d, 20);
        if (GetParam())
            d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const int64_t id = addContact(d, person);
        edit(d, std::to_string(id));
        deleteContact(d, id);
        const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
        std::string error;
        rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
        EXPECT_EQ(error, "");
        return r;
    }
};

TEST_P(EditedThenDeleted, TheLastNameWinsAndTheFirstIsAnEarlierOne) {
    // The name row and both display names change in the one raw contact before it is deleted.
    const rc::RecoveredContacts r = recovered(kZora, [](Db& d, const std::string& rid) {
        d.exec("UPDATE data SET data1='Zora Quist-Lindqvist',data3='Quist-Lindqvist' WHERE "
               "raw_contact_id=" +
               rid + " AND mimetype_id=" + std::to_string(kName));
        d.exec("UPDATE raw_contacts SET display_name='Zora Quist-Lindqvist',display_name_alt="
               "'Quist-Lindqvist, Zora' WHERE _id=" +
               rid);
    });
    const rc::RecoveredContact* z = byName(r, "Zora Quist-Lindqvist");
    ASSERT_NE(z, nullptr) << rc::contactsText(r);
    // The old name is kept only as an earlier name, never as a contact of its own.
    EXPECT_EQ(z->earlierNames, std::vector<std::string>{"Zora Quist"}) << rc::contactsText(r);
    EXPECT_EQ(byName(r, "Zora Quist"), nullptr) << rc::contactsText(r);
}

// The same for a number, in a page where every cell of the contact ended in the gap: the
// edit freed the first version (a freeblock header over its start) and the delete the second,
// both without their rowids. The second, its header preceded by zeros, must not be lost to a
// start read two bytes early, and it comes first: its data_version is the higher. The first
// stays when the edit did not write over it.
TEST_P(EditedThenDeleted, TheLastNumberWins) {
    struct Case {
        const char* from;
        const char* to;
        bool fromKept; // the edit wrote its row elsewhere
    };
    // The first edit makes the number longer, the second makes it shorter, and the third keeps its
    // length. Each edit raises data_version, and the helper deletes the contact afterwards.
    const Case cases[] = {{"+1 555 0100 200", "+1 555 0100 200 4711 99", true},
                          {"+1 555 0100 200 4711 99", "+1 555 0100 2", false},
                          {"+1 555 0100 200", "+1 555 0100 201", false}};
    for (const Case& c : cases) {
        Person zora = kZora;
        zora.phones = {c.from};
        const rc::RecoveredContacts r = recovered(zora, [&](Db& d, const std::string& rid) {
            d.exec("UPDATE data SET data1=" + q(c.to) +
                   ",data_version=data_version+1 WHERE raw_contact_id=" + rid +
                   " AND mimetype_id=" + std::to_string(kPhone));
            // Raising the raw contact's version writes a newer row for it as well.
            d.exec("UPDATE raw_contacts SET version=version+1 WHERE _id=" + rid);
        });
        const rc::RecoveredContact* z = byName(r, "Zora Quist");
        ASSERT_NE(z, nullptr) << rc::contactsText(r);
        ASSERT_FALSE(z->phones.empty()) << rc::contactsText(r);
        EXPECT_EQ(z->phones[0].number, c.to) << rc::contactsText(r);
        if (c.fromKept) {
            // The old number may show as an earlier value of the new one or as a phone of its own;
            // either passes.
            bool kept = contains(z->phones[0].earlier, c.from);
            for (const rc::Phone& p : z->phones)
                kept = kept || p.number == c.from;
            EXPECT_TRUE(kept) << c.from << "\n" << rc::contactsText(r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journal, EditedThenDeleted, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "Wal" : "Rollback";
                         });

TEST(RecoverContacts, ProgressRunsToTheTotalAndCancelStopsEarly) {
    TempDir dir;
    Db d(dir.file("phone.db"));
    walMode(d, false);
    createContacts(d);
    addCrowd(d, 40);
    // Raw contact 3, Live2, is deleted so that there is something to find.
    deleteContact(d, 3);
    const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));

    std::vector<std::pair<int, int>> calls;
    rc::RecoverOptions options;
    // Calls are recorded in order. done may never fall, total may never change, and the last call
    // must report done equal to total.
    options.progress = [&](int done, int total) { calls.emplace_back(done, total); };
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, options, &error);
    ASSERT_EQ(error, "");
    EXPECT_TRUE(r.complete);
    ASSERT_FALSE(calls.empty());
    for (size_t k = 1; k < calls.size(); ++k) {
        EXPECT_GE(calls[k].first, calls[k - 1].first);
        EXPECT_EQ(calls[k].second, calls[0].second);
    }
    EXPECT_EQ(calls.back().first, calls.back().second);

    // The cancel flag is already set before the call: the result is no error, but an incomplete
    // result with no contacts. options keeps the progress callback from the first run.
    std::atomic<bool> cancel{true};
    options.cancel = &cancel;
    const rc::RecoveredContacts stopped = rc::recoverContacts(db, options, &error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(stopped.complete);
    EXPECT_TRUE(stopped.contacts.empty());
}

// ---------------------------------------------------------------------------------------------
// The inputs stay as they were.

struct Entry {
    uintmax_t size;
    int64_t mtime;
    std::string bytes;
    // Size and mtime in nanoseconds from stat, plus the full content; the defaulted == compares
    // all three, so even rewriting the same bytes shows up in mtime.
    bool operator==(const Entry&) const = default;
};

// One entry per file name; directory_iterator lists only the folder's own entries, not those of
// subfolders.
std::map<std::string, Entry> listing(const std::string& dir) {
    std::map<std::string, Entry> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = {static_cast<uintmax_t>(st.st_size),
                                             static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                                 st.st_mtim.tv_nsec,
                                             std::string(std::istreambuf_iterator<char>(in), {})};
    }
    return out;
}

TEST(RecoverContacts, InputsAndTheirFolderAreUnchanged) {
    TempDir dir;
    Db d(dir.file("phone.db"));
    // The copy holds contacts2.db and its -wal, taken with the connection open. A zero-filled
    // -journal adds a third file, and the main file is made read-only.
    walMode(d, false);
    createContacts(d);
    addCrowd(d, 30);
    const int64_t id = addContact(d, kZora);
    // Live2 is flagged as deleted too, so the recovery reads both a flagged contact and a deleted
    // one.
    d.exec("UPDATE raw_contacts SET deleted=1 WHERE _id=3");
    deleteContact(d, id);
    const std::string db = pull(dir.file("phone.db"), dir.file("pulled"));
    // A leftover journal beside it too.
    std::ofstream(db + "-journal", std::ios::binary) << std::string(8192, '\0');
    ::chmod(db.c_str(), 0444);
    const auto before = listing(dir.file("pulled"));
    ASSERT_EQ(before.size(), 3u);
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(db, {}, &error);
    ASSERT_EQ(error, "");
    EXPECT_NE(byName(r, "Zora Quist"), nullptr);
    // The contacts file passed as the message database has no sms table. The listing is compared
    // after both calls.
    rc::recoverMessages(db, db, {}, &error); // no sms table: an error, and still no change
    EXPECT_EQ(listing(dir.file("pulled")), before);
}

// ---------------------------------------------------------------------------------------------
// Damaged files give less, never a crash or a hang.

class HostileInput : public testing::Test {
protected:
    // A WAL database of small pages whose log was never checkpointed.
    static void SetUpTestSuite() {
        // Built once for the whole suite; each damage case works on in-memory copies and writes
        // them to its own folder, never to these files.
        dir_ = new TempDir;
        Db d(dir_->file("phone.db"));
        // The page size must be set before the first table is written; kPage below depends on it.
        d.exec("PRAGMA page_size=1024");
        walMode(d, false);
        createContacts(d);
        addCrowd(d, 60);
        // The 60-contact crowd goes into the main file; Zora, her deletion and Live60 to Live69
        // exist only in the log.
        d.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const int64_t id = addContact(d, kZora);
        addCrowd(d, 10, 60);
        deleteContact(d, id);
        pull(dir_->file("phone.db"), dir_->file("pulled"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* HostileInput::dir_ = nullptr;

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Damage {
    const char* name;
    std::function<void(Bytes& db, Bytes& wal)> apply;
};

// Reads four bytes as a big-endian number, the byte order of the SQLite and WAL headers.
uint32_t get32(const Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

constexpr size_t kPage = 1024;
// Each WAL frame is a 24-byte header followed by one page, and the log starts with a 32-byte
// header.
constexpr size_t kFrame = 24 + kPage;

// The first table leaf page of the main file.
size_t firstLeaf(const Bytes& db) {
    // Starts at the second page, because the first keeps its b-tree header after the 100-byte file
    // header; 13 is the table leaf page type. Returns the second page's offset when no leaf is
    // found.
    for (size_t p = 1; p * kPage < db.size(); ++p) {
        if (db[p * kPage] == 13)
            return p * kPage;
    }
    return kPage;
}

// Each case damages the main file d or the log w in memory, at offsets from the SQLite and WAL
// formats. In the WAL header, the page size is at 8 and the checksums at 24. A frame begins with
// its page number and has its checksum at byte 16, so 32 + 2 × 1048 + 16 falls in the third
// frame's checksum. MainFileTruncated keeps half the file plus 300 bytes, ending mid-page.
const Damage kDamage[] = {
    {"WalHeaderChecksum", [](Bytes&, Bytes& w) { w[24] ^= 0xFF; }},
    {"FrameChecksum", [](Bytes&, Bytes& w) { w[32 + 2 * kFrame + 16] ^= 0x55; }},
    {"FramePageNumberHuge", [](Bytes&, Bytes& w) { put32(w, 32 + kFrame, 0xFFFFFFF0u); }},
    {"WalPageSizeOfAnotherDatabase", [](Bytes&, Bytes& w) { put32(w, 8, 4096); }},
    {"WalPageSizeInvalid", [](Bytes&, Bytes& w) { put32(w, 8, 1000); }},
    {"WalTruncatedMidFrame", [](Bytes&, Bytes& w) { w.resize(32 + 3 * kFrame + 100); }},
    {"WalShorterThanItsHeader", [](Bytes&, Bytes& w) { w.resize(20); }},
    {"WalOfRandomBytes",
     [](Bytes&, Bytes& w) {
         // A fixed seed gives the same random log on every run.
         std::mt19937 rng(7);
         for (auto& b : w)
             b = static_cast<uint8_t>(rng());
     }},
    {"FreelistLoop",
     [](Bytes& d, Bytes&) {
         // Page numbers count from 1, so the last page starts at (last − 1) × 1024; a 100-page
         // file puts it at byte 101376. The main header's trunk field at 32 names that page, the
         // count at 36 claims 1000 pages, and the trunk's next pointer names itself.
         const size_t last = d.size() / kPage;
         put32(d, 32, static_cast<uint32_t>(last));
         put32(d, 36, 1000);
         put32(d, (last - 1) * kPage, static_cast<uint32_t>(last)); // next trunk: itself
         put32(d, (last - 1) * kPage + 4, 2);
     }},
    {"TrunkCountPastThePage",
     [](Bytes& d, Bytes&) {
         const size_t last = d.size() / kPage;
         put32(d, 32, static_cast<uint32_t>(last));
         put32(d, (last - 1) * kPage, 0);
         // A leaf count of 0xFFFFFFFF, where a 1024-byte trunk holds at most (1024 − 8) / 4 = 254
         // entries.
         put32(d, (last - 1) * kPage + 4, 0xFFFFFFFFu);
     }},
    {"FreeblockChainLoop",
     [](Bytes& d, Bytes&) {
         const size_t leaf = firstLeaf(d);
         // Header bytes 1–2 point to the first freeblock, and bytes 3–4 hold the cell count that
         // CellCountPastThePage sets to 0xFFFF. The block at 600 points to itself and claims 5000
         // bytes, more than the page.
         put16(d, leaf + 1, 600);
         put16(d, leaf + 600, 600); // points at itself
         put16(d, leaf + 602, 5000);
     }},
    {"CellCountPastThePage", [](Bytes& d, Bytes&) { put16(d, firstLeaf(d) + 3, 0xFFFF); }},
    {"CellPointersOutsideThePage",
     [](Bytes& d, Bytes&) {
         const size_t leaf = firstLeaf(d);
         // A leaf's cell pointer array starts after its 8-byte header; pointers 1020 to 1027 leave
         // fewer than 4 bytes, or none, inside the 1024-byte page.
         for (size_t k = 0; k < 8; ++k)
             put16(d, leaf + 8 + 2 * k, static_cast<uint32_t>(1020 + k));
     }},
    {"CellPayloadLengthHuge",
     [](Bytes& d, Bytes&) {
         const size_t leaf = firstLeaf(d);
         // The first cell pointer, read big-endian, locates the first cell; nine 0xFF bytes make
         // its payload length the largest varint.
         const size_t cell = leaf + ((uint32_t{d[leaf + 8]} << 8) | d[leaf + 9]);
         for (size_t k = 0; k < 9; ++k)
             d[cell + k] = 0xFF;
     }},
    {"MainFileTruncated", [](Bytes& d, Bytes&) { d.resize(d.size() / 2 + 300); }},
};

class Hostile : public HostileInput, public testing::WithParamInterface<Damage> {};

TEST_P(Hostile, GivesLessNeverACrash) {
    Bytes db = readAll(dir_->file("pulled/contacts2.db"));
    Bytes wal = readAll(dir_->file("pulled/contacts2.db-wal"));
    // The log must reach past every offset the damage cases write, and its page size must be
    // kPage.
    ASSERT_GT(wal.size(), 32 + 5 * kFrame);
    ASSERT_EQ(get32(wal, 8), kPage);
    GetParam().apply(db, wal);
    TempDir out;
    // Written under the names the pull gave, so the -wal sits beside its database.
    writeAll(out.file("contacts2.db"), db);
    writeAll(out.file("contacts2.db-wal"), wal);
    std::string error;
    const rc::RecoveredContacts r = rc::recoverContacts(out.file("contacts2.db"), {}, &error);
    // Either a reason, or a result without the contacts of the main file in it (a log
    // damaged so that SQLite drops it takes the contacts only it held out of the live state).
    if (error.empty()) {
        expectNoLiveContactDeleted(r, 60);
    } else {
        EXPECT_TRUE(r.contacts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<Damage>& i) { return i.param.name; });

// ---------------------------------------------------------------------------------------------
// Messages

TEST(RecoverMessages, DeletedMessagesWithDirectionDateAndContact) {
    // Mei Chen stays live. Ola Berg is deleted with secure delete off, so her number can come only
    // from recovery.
    TempDir dir;
    {
        Db c(dir.file("contacts.db"));
        c.exec("PRAGMA secure_delete=OFF");
        createContacts(c);
        addContact(c, {"Mei", "Chen", {"13800138000"}, "", "", ""});
        const int64_t gone = addContact(c, {"Ola", "Berg", {"+47 912 34 567"}, "", "", ""});
        addCrowd(c, 10);
        deleteContact(c, gone);
        Db s(dir.file("sms.db"));
        s.exec("PRAGMA secure_delete=OFF");
        createSms(s);
        // Forty messages before the three to be deleted and seventeen after keep them inside pages
        // of live ones.
        for (int k = 1; k <= 40; ++k)
            addSms(s, k, "+1 202 555 01" + std::to_string(10 + k), 1600000000000 + k * 1000, 1,
                   "live message " + std::to_string(k));
        // Types 1, 2 and 3 are expected back as received, sent and draft.
        addSms(s, 41, "+86 138-0013-8000", 1614834367123, 1, "Ni hao, see you at 8");
        addSms(s, 42, "91234567", 1614834368000, 2, "Ha det!\nOla");
        addSms(s, 43, "+1 202 555 0199", 1614834369000, 3, "draft, unsent");
        for (int k = 44; k <= 60; ++k)
            addSms(s, k, "+1 202 555 0000", 1600000000000 + k * 1000, 2,
                   "later " + std::to_string(k));
        // Both connections close at the end of this block, sms first, before the copies are taken.
        s.exec("DELETE FROM sms WHERE _id IN (41,42,43)");
    }
    const std::string contacts = pull(dir.file("contacts.db"), dir.file("pulled"));
    // Copied as mmssms.db, into the same folder as contacts2.db.
    const std::string sms = pull(dir.file("sms.db"), dir.file("pulled"), "mmssms.db");
    std::string error;
    const rc::RecoveredMessages r = rc::recoverMessages(sms, contacts, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(r.messages.size(), 3u) << rc::messagesText(r);
    std::map<std::string, const rc::RecoveredMessage*> byBody;
    for (const rc::RecoveredMessage& m : r.messages)
        byBody[m.body.value_or("")] = &m;
    const rc::RecoveredMessage* ni = byBody["Ni hao, see you at 8"];
    ASSERT_NE(ni, nullptr);
    // +86 138-0013-8000 matches Mei's 13800138000 by its digits.
    EXPECT_EQ(ni->contact, "Mei Chen");
    EXPECT_EQ(ni->direction, "received");
    EXPECT_EQ(ni->date, "2021-03-04T05:06:07.123Z");
    EXPECT_EQ(ni->threadId, 7);
    // 91234567 are the last eight digits of Ola's +47 912 34 567.
    const rc::RecoveredMessage* ha = byBody["Ha det!\nOla"];
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(ha->contact, "Ola Berg"); // a recovered contact's number, by its last digits
    EXPECT_EQ(ha->direction, "sent");
    const rc::RecoveredMessage* draft = byBody["draft, unsent"];
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->direction, "draft");
    // +1 202 555 0199 belongs to no contact.
    EXPECT_EQ(draft->contact, std::nullopt);
    for (const rc::RecoveredMessage& m : r.messages)
        EXPECT_FALSE(m.foundIn.empty());
}

// Messages where a phone leaves them on small pages: freed cells of 1024-byte pages in a file
// without side files, and the page images of a kept journal whose pages another table took
// in the same transaction (the cells match the sms table by their schema, not by the page's
// owner now).
struct SmallPages {
    const char* name;
    const char* journalMode;
    bool secureDelete;
    bool reusePages;                 // the deletion and a new table's rows in one transaction
    std::vector<std::string> places; // where each may be found
};

class MessagesOnSmallPages : public testing::TestWithParam<SmallPages> {};

TEST_P(MessagesOnSmallPages, EveryDeletedMessageComesBack) {
    const SmallPages& c = GetParam();
    TempDir dir;
    {
        Db s(dir.file("sms.db"));
        // 1024-byte pages, set before the sms table is created.
        s.exec("PRAGMA page_size=1024");
        s.exec(std::string("PRAGMA journal_mode=") + c.journalMode);
        s.exec(std::string("PRAGMA secure_delete=") + (c.secureDelete ? "ON" : "OFF"));
        createSms(s);
        // 120 messages whose types alternate between 2 and 1, each body naming its id.
        for (int k = 1; k <= 120; ++k)
            addSms(s, k, "+1 202 555 " + std::to_string(1000 + k), 1600000000000 + k * 1000,
                   1 + k % 2, "message number " + std::to_string(k) + " of the test");
        if (c.reusePages) {
            s.exec("BEGIN");
            // Deleting 80 messages and filling a new table in the same transaction lets the
            // threads rows take the freed pages. With secure delete on, this case expects the
            // messages to be found only in the journal.
            s.exec("DELETE FROM sms WHERE _id BETWEEN 21 AND 100");
            s.exec("CREATE TABLE threads (_id INTEGER PRIMARY KEY, date INTEGER, snippet TEXT)");
            for (int k = 1; k <= 200; ++k)
                s.exec("INSERT INTO threads(date, snippet) VALUES(" + std::to_string(k) +
                       ", 'a thread snippet that fills the pages again')");
            s.exec("COMMIT");
        } else {
            // Every third id from 21 to 100 (21, 24, … 99), 27 messages in all.
            s.exec("DELETE FROM sms WHERE _id % 3 = 0 AND _id BETWEEN 21 AND 100");
        }
    }
    const std::string sms = pull(dir.file("sms.db"), dir.file("pulled"), "mmssms.db");
    std::string error;
    // Run with no contacts database.
    const rc::RecoveredMessages r = rc::recoverMessages(sms, "", {}, &error);
    ASSERT_EQ(error, "");
    std::set<std::string> bodies;
    for (const rc::RecoveredMessage& m : r.messages) {
        bodies.insert(m.body.value_or(""));
        // Each message must name one of the places allowed for this case.
        EXPECT_TRUE(std::any_of(c.places.begin(), c.places.end(), [&](const std::string& p) {
            return contains(m.foundIn, p);
        })) << *m.body;
    }
    for (int k = 21; k <= 100; ++k) {
        // Every deleted message comes back exactly once; with page reuse, that is all 80.
        if (c.reusePages || k % 3 == 0) {
            EXPECT_EQ(bodies.count("message number " + std::to_string(k) + " of the test"), 1u)
                << k << "\n"
                << rc::messagesText(r);
        }
    }
    // Live messages on both sides of the deleted range must not come back.
    for (int k : {1, 20, 101, 120})
        EXPECT_EQ(bodies.count("message number " + std::to_string(k) + " of the test"), 0u) << k;
}

const SmallPages kSmallPages[] = {
    {"FreedCells", "DELETE", false, false, {"freeblock", "unallocated"}},
    {"JournalImagesOfReusedPages", "PERSIST", true, true, {"journal"}},
};

INSTANTIATE_TEST_SUITE_P(Messages, MessagesOnSmallPages, testing::ValuesIn(kSmallPages),
                         [](const testing::TestParamInfo<SmallPages>& i) { return i.param.name; });

TEST(RecoverMessages, AMessageNeedsItsTextAndTwoOfAddressDateAndDirection) {
    struct Case {
        const char* body;
        const char* address;
        const char* date;
        const char* type;
        bool reported;
    };
    // Fields are SQL text spliced in as they stand, so strings carry their quotes and NULL is the
    // keyword. A message is expected only when it has a body and at least two of address, date and
    // type.
    const Case cases[] = {
        {"'whole'", "'+1 202 555 0101'", "1614834367000", "1", true},
        {"'no direction'", "'+1 202 555 0102'", "1614834368000", "NULL", true},
        {"'no address'", "NULL", "1614834369000", "2", true},
        {"'address only'", "'+1 202 555 0103'", "NULL", "NULL", false},
        {"'date only'", "NULL", "1614834370000", "NULL", false},
        {"NULL", "'+1 202 555 0104'", "1614834371000", "1", false},
    };
    TempDir dir;
    {
        Db s(dir.file("sms.db"));
        s.exec("PRAGMA secure_delete=OFF");
        createSms(s);
        for (int k = 1; k <= 30; ++k)
            addSms(s, k, "+1 202 555 0000", 1600000000000 + k * 1000, 1,
                   "live message " + std::to_string(k));
        int id = 100;
        for (const Case& c : cases)
            s.exec("INSERT INTO sms(_id,thread_id,address,date,type,read,body) VALUES(" +
                   std::to_string(id++) + ",7," + c.address + "," + c.date + "," + c.type + ",1," +
                   c.body + ")");
        // A live row inserted after them, before the delete.
        addSms(s, 200, "+1 202 555 0000", 1600000000000, 1, "live after");
        s.exec("DELETE FROM sms WHERE _id >= 100 AND _id < 200");
    }
    const std::string sms = pull(dir.file("sms.db"), dir.file("pulled"), "mmssms.db");
    std::string error;
    const rc::RecoveredMessages r = rc::recoverMessages(sms, "", {}, &error);
    ASSERT_EQ(error, "");
    // Freed cells lose their rowid: each case is known by its text or its address.
    auto quoted = [](const std::optional<std::string>& v) {
        return v ? "'" + *v + "'" : std::string("NULL");
    };
    for (const Case& c : cases) {
        const bool found =
            std::any_of(r.messages.begin(), r.messages.end(), [&](const rc::RecoveredMessage& m) {
                // The case without a body can be recognised only by its address.
                return (m.body && quoted(m.body) == c.body) ||
                       (std::string(c.body) == "NULL" && quoted(m.address) == c.address);
            });
        EXPECT_EQ(found, c.reported) << c.body << "\n" << rc::messagesText(r);
    }
}

TEST(RecoverMessages, NumbersMatchOnTheirDigits) {
    rc::NumberBook book;
    // add takes a number, a name, and whether the contact is live.
    book.add("13800138000", "Mei", true);
    book.add("+1 (555) 123-4567", "Sam", false);
    book.add("5551234567", "Sam live", true);
    book.add("10086", "Carrier", true);
    book.add("+44 20 7946 0958", "Lena", false);
    book.add("*111#", "Balance", false); // a USSD code, no number
    book.add("*#06#", "Serial", true);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"+86 138-0013-8000", "Mei"},
        {"0086 13800138000", "Mei"},
        {"555-123-4567", "Sam live"}, // equal agreement: the live contact wins
        {"10086", "Carrier"},
        {"110086", std::nullopt},  // short codes agree in all digits
        {"020 7946 0958", "Lena"}, // a trunk 0 in place of the country code
        {"+86 138-0013-8001", std::nullopt},
        {"AMAZON", std::nullopt},
        {"111", std::nullopt},
        {"06", std::nullopt},
    };
    // Digits alone do not give a name: AMAZON has none, and 111 and 06 are only the digits of the
    // codes *111# and *#06#.
    for (const auto& [address, name] : cases)
        EXPECT_EQ(book.nameFor(address), name) << address;
}

// ---------------------------------------------------------------------------------------------
// Calls

TEST(RecoverCalls, DeletedCallsWithTypeDurationAndContactNoLiveOne) {
    TempDir dir;
    {
        Db c(dir.file("contacts.db"));
        createContacts(c);
        addContact(c, {"Mei", "Chen", {"13800138000"}, "", "", ""});
        addCrowd(c, 5);
        Db l(dir.file("calllog.db"));
        l.exec("PRAGMA secure_delete=OFF");
        // A call-log table whose ids the add helper below chooses.
        l.exec("CREATE TABLE calls (_id INTEGER PRIMARY KEY AUTOINCREMENT,number TEXT,"
               "presentation INTEGER NOT NULL DEFAULT 1,date INTEGER,duration INTEGER,"
               "type INTEGER,new INTEGER,name TEXT,countryiso TEXT)");
        auto add = [&](int id, const std::string& number, int64_t date, int duration, int type) {
            l.exec("INSERT INTO calls(_id,number,date,duration,type) VALUES(" + std::to_string(id) +
                   "," + q(number) + "," + std::to_string(date) + "," + std::to_string(duration) +
                   "," + std::to_string(type) + ")");
        };
        // Sixty live calls of types 1 to 3, written before the deleted ones.
        for (int k = 1; k <= 60; ++k)
            add(k, "+1 202 555 01" + std::to_string(10 + k % 80), 1600000000000 + k * 1000, k % 300,
                1 + k % 3);
        const int types[] = {1, 2, 3, 4, 5, 6};
        // Six deleted calls a minute apart, one of each type from 1 to 6; only the first is Mei's,
        // lasting 95 seconds.
        for (int k = 0; k < 6; ++k)
            add(100 + k, k == 0 ? "+86 138-0013-8000" : "+1 202 555 09" + std::to_string(10 + k),
                1614834367000 + k * 60000, k == 0 ? 95 : 0, types[k]);
        // A later live call, so the deleted calls lie between live rows.
        add(200, "+1 202 555 0000", 1700000000000, 1, 1);
        l.exec("DELETE FROM calls WHERE _id >= 100 AND _id < 200");
    }
    const std::string contacts = pull(dir.file("contacts.db"), dir.file("pulled"));
    const std::string log = pull(dir.file("calllog.db"), dir.file("pulled"), "calllog.db");
    std::string error;
    const rc::RecoveredCalls r = rc::recoverCalls(log, contacts, {}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(r.calls.size(), 6u) << rc::callsText(r);
    // Expected names for types 1 to 6, in the date order the results come in.
    const char* const names[] = {"incoming",  "outgoing", "missed",
                                 "voicemail", "rejected", "blocked"};
    for (size_t k = 0; k < 6; ++k) {
        const rc::RecoveredCall& c = r.calls[k]; // by date
        EXPECT_EQ(c.type, names[k]) << rc::callsText(r);
        EXPECT_EQ(c.dateMs, 1614834367000 + static_cast<int64_t>(k) * 60000);
        EXPECT_FALSE(c.foundIn.empty());
    }
    EXPECT_EQ(r.calls[0].number, "+86 138-0013-8000");
    EXPECT_EQ(r.calls[0].contact, "Mei Chen");
    EXPECT_EQ(r.calls[0].durationSec, 95);
    // A whole second prints with no fraction.
    EXPECT_EQ(r.calls[0].date, "2021-03-04T05:06:07Z");
    // The CSV header ends in CRLF.
    EXPECT_NE(rc::callsCsv(r).find("id,number,contact,date,duration,type,found_in\r\n"),
              std::string::npos);

    // The contacts file has no calls table, so this must fail and return no calls.
    const rc::RecoveredCalls none = rc::recoverCalls(contacts, "", {}, &error);
    EXPECT_NE(error, ""); // a database without a call log
    EXPECT_TRUE(none.calls.empty());
}

TEST(RecoverMessages, DatesAsIso8601) {
    // Whole seconds drop the .000, and 0, negative values and INT64_MAX milliseconds give no date.
    EXPECT_EQ(rc::isoDate(1614834367123), "2021-03-04T05:06:07.123Z");
    EXPECT_EQ(rc::isoDate(1614834367000), "2021-03-04T05:06:07Z");
    EXPECT_EQ(rc::isoDate(0), std::nullopt);
    EXPECT_EQ(rc::isoDate(-5), std::nullopt);
    EXPECT_EQ(rc::isoDate(INT64_MAX), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Formats

TEST(RecoverFormats, VcardEscapesAndFoldsAt75Octets) {
    // Backslash, comma and semicolon each gain a backslash, and both CRLF and LF become \n.
    EXPECT_EQ(rc::vcardEscape("a,b;c\\d\r\ne\nf"), "a\\,b\\;c\\\\d\\ne\\nf");
    // 5 + 70 = 75 ASCII octets fill the first physical line exactly. Each é is two UTF-8 octets,
    // so a fold inside those five characters would split one.
    const std::string line = "NOTE:" + std::string(70, 'a') + "ééééé" + std::string(80, 'b');
    const std::string folded = rc::vcardFold(line);
    std::string unfolded;
    size_t at = 0;
    // Every physical line, the last included, must end in CRLF and hold at most 75 octets;
    // continuation lines begin with one blank, which unfolding drops.
    while (at < folded.size()) {
        const size_t end = folded.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string physical = folded.substr(at, end - at);
        EXPECT_LE(physical.size(), 75u);
        EXPECT_TRUE(rc::validUtf8(physical)) << "a character was split";
        unfolded += at == 0 ? physical : physical.substr(1);
        at = end + 2;
    }
    EXPECT_EQ(unfolded, line);
}

TEST(RecoverFormats, CsvQuotesOnlyWhatNeedsIt) {
    // A field is quoted only when it holds a comma, a quote or a newline; inner quotes are
    // doubled, and the empty field stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(rc::csvField(in), out);
}

TEST(RecoverFormats, TerminalTextShowsNoControlCharacters) {
    rc::RecoveredContacts r;
    rc::RecoveredContact c;
    c.name = "Eve\x1b[31m";
    c.notes = {"line one\nline two"};
    c.foundIn = {"wal"};
    r.contacts.push_back(c);
    const std::string text = rc::contactsText(r);
    // The escape byte in the name is shown as ?, with the rest of the sequence kept, and a note's
    // second line is indented by six blanks.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("Eve?[31m"), std::string::npos);
    EXPECT_NE(text.find("line one\n      line two"), std::string::npos);
}

} // namespace
