// Small phone databases built through SQLite for the recovery tests: the contacts tables
// (with or without hash_id, with extra columns) and the message table, a connection that
// stays open so that its -wal is never checkpointed, and a copy of the files as a phone
// would hand them over.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace phonedb {

namespace fs = std::filesystem;

// Owns one SQLite connection for a test. A failed open or statement is reported as a non-fatal
// gtest failure, so the test goes on and its later expectations show what went missing. Copying is
// deleted so that only one object ever closes the handle.
class Db {
public:
    // sqlite3_open can hand back a handle even when it fails; the destructor's close() releases it
    // either way.
    explicit Db(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            ADD_FAILURE() << "open " << path;
    }
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    // Clears the handle after closing, so the destructor does nothing after an explicit close.
    // Closing the last connection of a WAL database checkpoints its log, so a copy taken after
    // close() no longer shows the log's frames.
    void close() {
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
    }
    // Runs every statement of a semicolon-separated string. sqlite3_exec stops at the first
    // statement that fails and skips the rest. The failure shows at most the first 200 characters
    // of the SQL, followed by SQLite's message.
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << sql.substr(0, 200) << ": " << (err ? err : "");
            sqlite3_free(err);
        }
    }
    // The rowid of this connection's latest successful INSERT; addContact reads it straight after
    // inserting into raw_contacts, before any data row replaces it.
    int64_t lastId() const { return sqlite3_last_insert_rowid(db_); }
    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Makes an SQL string literal by doubling each apostrophe: it's becomes 'it''s', and Quist & Co
// becomes 'Quist & Co'.
inline std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// Column order of the data table that createContacts builds; the defaults give hash_id and no
// appended column.
struct Layout {
    bool hashId = true;          // recent phones: hash_id after raw_contact_id
    bool appendedColumn = false; // a column added to data after the first rows were written
};

// These are inserted in this order into a freshly created AUTOINCREMENT table, so email gets _id 1
// and website gets _id 8, which is what the Mime enum assumes. Reordering the list changes every
// mimetype_id the helpers write.
inline const char* const kMimetypes[] = {"vnd.android.cursor.item/email_v2",
                                         "vnd.android.cursor.item/nickname",
                                         "vnd.android.cursor.item/organization",
                                         "vnd.android.cursor.item/phone_v2",
                                         "vnd.android.cursor.item/name",
                                         "vnd.android.cursor.item/note",
                                         "vnd.android.cursor.item/postal-address_v2",
                                         "vnd.android.cursor.item/website"};
// Ids as the table below assigns them (a phone assigns its own).
enum Mime { kEmail = 1, kNickname, kOrg, kPhone, kName, kNote, kPostal, kWebsite };

// Builds the accounts, mimetypes, raw_contacts and data tables and the index on
// data(raw_contact_id), then fills the mimetypes and one account. The data table has 28 columns
// with hash_id and 27 without: 8 or 9 fixed ones, 15 data columns with data15 a BLOB, and 4 sync
// columns.
inline void createContacts(Db& db, const Layout& layout = {}) {
    std::string data = "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       "package_id INTEGER,mimetype_id INTEGER NOT NULL,"
                       "raw_contact_id INTEGER NOT NULL,";
    if (layout.hashId)
        data += "hash_id TEXT,";
    data += "is_read_only INTEGER NOT NULL DEFAULT 0,is_primary INTEGER NOT NULL DEFAULT 0,"
            "is_super_primary INTEGER NOT NULL DEFAULT 0,data_version INTEGER NOT NULL DEFAULT 0";
    for (int i = 1; i <= 15; ++i)
        data += ",data" + std::to_string(i) + (i == 15 ? " BLOB" : " TEXT");
    for (int i = 1; i <= 4; ++i)
        data += ",data_sync" + std::to_string(i) + " TEXT";
    data += ");";
    db.exec("CREATE TABLE accounts (_id INTEGER PRIMARY KEY AUTOINCREMENT,account_name TEXT,"
            "account_type TEXT);"
            "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY AUTOINCREMENT,mimetype TEXT NOT NULL);"
            "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT,"
            "account_id INTEGER,sourceid TEXT,version INTEGER NOT NULL DEFAULT 1,"
            "dirty INTEGER NOT NULL DEFAULT 0,deleted INTEGER NOT NULL DEFAULT 0,"
            "contact_id INTEGER,display_name TEXT,display_name_alt TEXT,"
            "display_name_source INTEGER NOT NULL DEFAULT 0,sort_key TEXT,sync1 TEXT);" +
            data + "CREATE INDEX data_raw_contact_id ON data (raw_contact_id);");
    for (const char* m : kMimetypes)
        db.exec(std::string("INSERT INTO mimetypes(mimetype) VALUES('") + m + "')");
    // The single account gets _id 1, which addContact writes as every raw contact's account_id.
    db.exec(
        "INSERT INTO accounts(account_name,account_type) VALUES('me@example.com','com.example')");
}

// One contact as addContact writes it: always a name row, one phone row per number, and an email,
// organization or note row only when that field is non-empty.
struct Person {
    std::string given, family;
    std::vector<std::string> phones;
    std::string email;
    std::string company;
    std::string note;
};

// Inserts a raw contact with its rows; returns its id.
inline int64_t addContact(Db& db, const Person& p, int64_t contactId = 0) {
    // display_name is "given family", display_name_alt is "family, given", and sort_key repeats
    // display_name, so kZora is stored as Zora Quist and Quist, Zora.
    const std::string name = p.given + " " + p.family;
    db.exec("INSERT INTO raw_contacts(account_id,contact_id,display_name,display_name_alt,"
            "display_name_source,sort_key) VALUES(1," +
            std::to_string(contactId) + "," + q(name) + "," + q(p.family + ", " + p.given) +
            ",40," + q(name) + ")");
    const int64_t id = db.lastId();
    const std::string rid = std::to_string(id);
    // The name row keeps the full name in data1, the given name in data2 and the family name in
    // data3.
    db.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1,data2,data3) VALUES(" +
            std::to_string(kName) + "," + rid + "," + q(name) + "," + q(p.given) + "," +
            q(p.family) + ")");
    // Each number is stored with data2 '2' and the email with '1'; the recovery tests expect these
    // to read back as mobile and home.
    for (const std::string& phone : p.phones)
        db.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1,data2) VALUES(" +
                std::to_string(kPhone) + "," + rid + "," + q(phone) + ",'2')");
    if (!p.email.empty())
        db.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1,data2) VALUES(" +
                std::to_string(kEmail) + "," + rid + "," + q(p.email) + ",'1')");
    // Every organization row gets the same title and department, data4 Engineer and data5 R&D,
    // which the recovery tests check.
    if (!p.company.empty())
        db.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1,data4,data5) VALUES(" +
                std::to_string(kOrg) + "," + rid + "," + q(p.company) + ",'Engineer','R&D')");
    if (!p.note.empty())
        db.exec("INSERT INTO data(mimetype_id,raw_contact_id,data1) VALUES(" +
                std::to_string(kNote) + "," + rid + "," + q(p.note) + ")");
    return id;
}

// Removes the data rows before the raw contact. Unless the caller has opened a transaction, the
// two statements commit separately.
inline void deleteContact(Db& db, int64_t id) {
    const std::string rid = std::to_string(id);
    db.exec("DELETE FROM data WHERE raw_contact_id=" + rid +
            ";DELETE FROM raw_contacts WHERE _id=" + rid);
}

// A crowd of live contacts, so that tables span several pages.
inline void addCrowd(Db& db, int count, int from = 0) {
    // One transaction for the whole crowd. On a database with no contacts yet, the k-th crowd
    // member is raw contact k + 1, named Live<k> Person, with the number +49 170 followed by
    // 1000000 + k. So k = 5 gives +49 170 1000005; tests derive raw ids and numbers from this.
    db.exec("BEGIN");
    for (int k = from; k < from + count; ++k)
        addContact(db, {"Live" + std::to_string(k),
                        "Person",
                        {"+49 170 " + std::to_string(1000000 + k)},
                        "",
                        "",
                        ""});
    db.exec("COMMIT");
}

// _id has no AUTOINCREMENT, so addSms chooses every id itself.
inline void createSms(Db& db) {
    db.exec("CREATE TABLE sms (_id INTEGER PRIMARY KEY,thread_id INTEGER,address TEXT,"
            "person INTEGER,date INTEGER,date_sent INTEGER DEFAULT 0,protocol INTEGER,"
            "read INTEGER DEFAULT 0,status INTEGER DEFAULT -1,type INTEGER,"
            "reply_path_present INTEGER,subject TEXT,body TEXT,service_center TEXT,"
            "locked INTEGER DEFAULT 0,sub_id INTEGER DEFAULT -1,error_code INTEGER DEFAULT 0,"
            "creator TEXT,seen INTEGER DEFAULT 0)");
}

inline void addSms(Db& db, int64_t id, const std::string& address, int64_t dateMs, int type,
                   const std::string& body) {
    // Every message lands in thread 7 and is marked read; only the id, address, date, type and
    // body vary.
    db.exec("INSERT INTO sms(_id,thread_id,address,date,type,read,body) VALUES(" +
            std::to_string(id) + ",7," + q(address) + "," + std::to_string(dateMs) + "," +
            std::to_string(type) + ",1," + q(body) + ")");
}

// Copies `db` and whichever of its -wal and -journal exist into `dir` (created), as a pull
// from a phone would; returns the copy's path.
inline std::string pull(const std::string& db, const std::string& dir,
                        const std::string& name = "contacts2.db") {
    // Copies the main file first, then -wal and -journal where they exist. A failed copy is kept
    // in ec and never reported, so it shows only in what recovery finds. overwrite_existing lets a
    // second pull into the same folder replace an earlier copy, and the path is returned even if
    // nothing was copied.
    fs::create_directories(dir);
    const std::string to = dir + "/" + name;
    for (const char* side : {"", "-wal", "-journal"}) {
        std::error_code ec;
        if (fs::exists(db + side))
            fs::copy_file(db + side, to + side, fs::copy_options::overwrite_existing, ec);
    }
    return to;
}

} // namespace phonedb
