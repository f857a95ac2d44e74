// The contacts reader as the program loads it: libostrany.so from the program folder.
#include "platform/ostrany/ostrany.h"
#include "tests/unit/core/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

OstranyReadFn loadReader() {
    static void* handle = ::dlopen(
        (std::string(KESTROVA_PROGRAM_DIR) + "/" + kOstranyLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<OstranyReadFn>(::dlsym(handle, kOstranyEntry)) : nullptr;
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// A small contacts database; `newOrder` puts hash_id and extra columns where recent phones
// have them, so data1 and data2 sit at other positions.
std::string makeContactsDb(const TempDir& dir, const char* name, bool newOrder) {
    const std::string path = dir.file(name);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY, mimetype TEXT NOT NULL)");
    exec(db, "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY, deleted INTEGER, "
             "display_name TEXT, display_name_source INTEGER)");
    if (newOrder)
        exec(db, "CREATE TABLE data (_id INTEGER PRIMARY KEY, package_id INTEGER, "
                 "mimetype_id INTEGER, raw_contact_id INTEGER, hash_id TEXT, is_read_only "
                 "INTEGER, data1 TEXT, data2 TEXT, data3 TEXT, data4 TEXT, data5 TEXT)");
    else
        exec(db, "CREATE TABLE data (_id INTEGER PRIMARY KEY, data5 TEXT, data4 TEXT, "
                 "data2 TEXT, data1 TEXT, raw_contact_id INTEGER, mimetype_id INTEGER)");
    exec(db, "INSERT INTO mimetypes VALUES (3, 'vnd.android.cursor.item/phone_v2'),"
             "(4, 'vnd.android.cursor.item/organization')");
    exec(db, "INSERT INTO raw_contacts VALUES (1, 0, 'Ann', 40), (2, 1, 'Gone Not Purged', 40),"
             "(3, 0, NULL, 0)");
    exec(db, "INSERT INTO data (_id, mimetype_id, raw_contact_id, data1, data2, data4, data5) "
             "VALUES (10, 3, 1, '555', '2', 'x', 'y'), (11, 4, 1, 'Acme', '1', 'Boss', 'Sales'),"
             "(12, 3, 2, '777', NULL, NULL, NULL)");
    sqlite3_close(db);
    return path;
}

struct Heads {
    void* first = nullptr;
    ContactRecord* contacts = nullptr;
    DataRow* rows = nullptr;
    MimetypeEntry* mimetypes = nullptr;
    void read(OstranyReadFn fn, const char* path) {
        fn(path, &first, &contacts, &rows, &mimetypes);
    }
};

class Reader : public ::testing::TestWithParam<bool> {};

TEST_P(Reader, ReturnsRowsFoundByColumnName) {
    const OstranyReadFn read = loadReader();
    ASSERT_NE(read, nullptr);
    TempDir dir;
    const std::string path = makeContactsDb(dir, "contacts2.db", GetParam());
    const std::string before = TempDir::read(path);
    Heads h;
    h.read(read, path.c_str());

    ASSERT_NE(h.contacts, nullptr);
    EXPECT_NE(h.first, nullptr);
    const ContactRecord* ann = h.contacts;
    EXPECT_EQ(ann->id, 1);
    EXPECT_STREQ(ann->text, "Ann");
    EXPECT_EQ(ann->nameSource, 40);
    EXPECT_EQ(ann->deleted, 0);
    // Deleted on the phone but not purged: not what the phone shows, so not a live contact
    // (the rebuilt recovery lists it whole as marked deleted).
    ASSERT_NE(ann->next, nullptr);
    EXPECT_EQ(ann->next->id, 3);
    EXPECT_EQ(ann->next->text, nullptr);
    EXPECT_EQ(ann->next->next, nullptr);

    ASSERT_NE(h.rows, nullptr);
    const DataRow* phone = h.rows;
    EXPECT_EQ(phone->mimetypeId, 3);
    EXPECT_EQ(phone->rawContactId, 1);
    EXPECT_STREQ(phone->data1, "555");
    EXPECT_STREQ(phone->data2, "2");
    EXPECT_EQ(phone->subtitle1, nullptr); // only organization rows carry title and department
    const DataRow* org = phone->next;
    ASSERT_NE(org, nullptr);
    EXPECT_STREQ(org->data1, "Acme");
    EXPECT_STREQ(org->subtitle1, "Boss");
    EXPECT_STREQ(org->subtitle2, "Sales");
    ASSERT_NE(org->next, nullptr);
    EXPECT_EQ(org->next->data2, nullptr);

    ASSERT_NE(h.mimetypes, nullptr);
    EXPECT_EQ(h.mimetypes->id, 3);
    EXPECT_STREQ(h.mimetypes->name, "vnd.android.cursor.item/phone_v2");

    EXPECT_EQ(TempDir::read(path), before); // reading never changes the copy
}

INSTANTIATE_TEST_SUITE_P(DataColumnOrders, Reader, ::testing::Bool());

TEST(ReaderCalls, EachCallReturnsFreshListsAndNonDatabasesGiveNothing) {
    const OstranyReadFn read = loadReader();
    ASSERT_NE(read, nullptr);
    TempDir dir;
    const std::string path = makeContactsDb(dir, "odd ?#% name.db", true);
    Heads a, b;
    a.read(read, path.c_str());
    ASSERT_NE(a.contacts, nullptr);
    a.contacts->checked = 1;
    // The second call frees the first call's lists before it reads (their memory may come
    // back as the new lists): what it returns is read afresh, whole and in order.
    b.read(read, path.c_str());
    std::vector<std::string> names;
    for (const ContactRecord* c = b.contacts; c; c = c->next) {
        EXPECT_EQ(c->checked, 0);
        names.push_back(c->text ? c->text : "(null)");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "(null)"}));
    int rows = 0;
    for (const DataRow* r = b.rows; r; r = r->next)
        ++rows;
    EXPECT_EQ(rows, 3);

    for (const std::string& bad : {dir.write("text.db", "not a database at all"),
                                   dir.write("empty.db", ""), dir.file("missing.db")}) {
        Heads h;
        h.contacts = reinterpret_cast<ContactRecord*>(&h); // overwritten, never kept
        h.read(read, bad.c_str());
        EXPECT_EQ(h.contacts, nullptr) << bad;
        EXPECT_EQ(h.rows, nullptr) << bad;
        EXPECT_EQ(h.mimetypes, nullptr) << bad;
    }
}

// More records than fit one of the reader's blocks, and a name longer than a block of texts:
// every record is chained in order and every text is whole, also the ones after the long one.
TEST(ReaderCalls, ListsLongerThanABlockStayWholeAndInOrder) {
    const OstranyReadFn read = loadReader();
    ASSERT_NE(read, nullptr);
    TempDir dir;
    const std::string path = makeContactsDb(dir, "contacts2.db", true);
    constexpr int kExtra = 9000;
    const std::string longName(3 << 20, 'L');
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO raw_contacts VALUES (?, 0, ?, 40)", -1, &st, nullptr),
        SQLITE_OK);
    for (int i = 0; i < kExtra; ++i) {
        const std::string name = i == 5000 ? longName : "Contact " + std::to_string(i);
        sqlite3_bind_int(st, 1, 100 + i);
        sqlite3_bind_text(st, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    sqlite3_close(db);

    Heads h;
    h.read(read, path.c_str());
    int n = 0;
    const ContactRecord* c = h.contacts;
    for (; c && n < 2; c = c->next)
        ++n; // the fixture's two live ones
    for (; c; c = c->next, ++n) {
        const int i = n - 2;
        ASSERT_EQ(c->id, 100 + i);
        ASSERT_NE(c->text, nullptr);
        if (i == 5000)
            EXPECT_EQ(std::string(c->text), longName);
        else
            ASSERT_STREQ(c->text, ("Contact " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(n, 2 + kExtra);
    int mirrored = 0;
    for (auto* f = static_cast<const ContactRecord*>(h.first); f; f = f->next)
        ++mirrored;
    EXPECT_EQ(mirrored, n);
}

// A copy pulled from a phone in WAL mode: the newest contact is only in the -wal. The reader
// shows it, and neither file nor the folder's listing changes.
TEST(ReaderCalls, ReadsTheStateTheWalHoldsWithoutChangingTheCopy) {
    const OstranyReadFn read = loadReader();
    ASSERT_NE(read, nullptr);
    TempDir phone, copies;
    const std::string path = makeContactsDb(phone, "contacts2.db", true);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA wal_autocheckpoint=0");
    exec(db, "INSERT INTO raw_contacts VALUES (4, 0, 'Only In The Wal', 40)");
    // Copied while the phone's connection is open, as a pull does: the -wal is not yet
    // checkpointed into the main file.
    for (const char* name : {"contacts2.db", "contacts2.db-wal"}) {
        const std::string bytes = TempDir::read(phone.file(name));
        ASSERT_FALSE(bytes.empty()) << name;
        copies.write(name, bytes);
    }
    sqlite3_close(db);
    const std::string copy = copies.file("contacts2.db");
    const std::string main = TempDir::read(copy), wal = TempDir::read(copy + "-wal");

    Heads h;
    h.read(read, copy.c_str());
    std::vector<std::string> names;
    for (const ContactRecord* c = h.contacts; c; c = c->next)
        names.push_back(c->text ? c->text : "");
    EXPECT_EQ(names.back(), "Only In The Wal");
    EXPECT_EQ(TempDir::read(copy), main);
    EXPECT_EQ(TempDir::read(copy + "-wal"), wal);
    std::vector<std::string> listing;
    for (const auto& e : std::filesystem::directory_iterator(copies.path()))
        listing.push_back(e.path().filename().string());
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, (std::vector<std::string>{"contacts2.db", "contacts2.db-wal"}));
}

} // namespace

// A value with a NUL inside it: the records hold NUL-terminated texts, and the part after the
// NUL must not vanish from the name or the number.
TEST(ReaderCalls, ANulInsideAValueDoesNotCutIt) {
    const OstranyReadFn read = loadReader();
    ASSERT_NE(read, nullptr);
    TempDir dir;
    const std::string path = makeContactsDb(dir, "contacts2.db", true);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "UPDATE raw_contacts SET display_name = CAST(x'416E6E00426F62' AS TEXT) "
             "WHERE _id = 1"); // "Ann" NUL "Bob"
    exec(db, "UPDATE data SET data1 = CAST(x'3535350031' AS TEXT) WHERE _id = 10");
    exec(db, "UPDATE raw_contacts SET display_name = '' WHERE _id = 3");
    sqlite3_close(db);

    Heads h;
    h.read(read, path.c_str());
    ASSERT_NE(h.contacts, nullptr);
    EXPECT_STREQ(h.contacts->text, "Ann Bob");
    ASSERT_NE(h.contacts->next, nullptr);
    EXPECT_STREQ(h.contacts->next->text, ""); // empty stays empty, not null
    ASSERT_NE(h.rows, nullptr);
    EXPECT_STREQ(h.rows->data1, "555 1");
}
