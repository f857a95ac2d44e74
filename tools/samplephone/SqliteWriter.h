// Writing helpers the sample-phone generators share: a deterministic random sequence, a small
// SQLite connection wrapper and the record-format switch of older phones.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace kestrova::samplephone::detail {

// A small deterministic generator (the same sequence on every machine).
class Rng {
public:
    // The seed is scaled by a fixed multiplier with 32-bit wraparound and offset by one, so seed
    // 0, for example, starts from state 1.
    explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
    // One 32-bit xorshift step: three shift-and-xor mixes of the state, whose new value is also
    // the output. From state 1 the three mixes give 8193, 8193 and 270369, so seed 0 first yields
    // 270369.
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Gives a value in [0, n) by taking the next output modulo n, so below(6) is 0 to 5. For n ==
    // 0 it returns 0 without advancing the state, leaving the rest of the sequence unchanged.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint32_t s_;
};

// Owns one SQLite connection and every statement prepared through it; failing calls return false
// or null and leave their message in `error`.
class Db {
public:
    // Destruction closes, so statements and the connection are released even when a caller returns
    // early after an error.
    ~Db() { close(); }
    // Opens or creates the file for reading and writing. SQLite may hand back a handle even when
    // opening fails, so db_ can still need close(). Unlike the other calls, a failure here sets no
    // message in `error`.
    bool open(const std::string& path) {
        return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) == SQLITE_OK;
    }
    void close() {
        // Statements are finalized before the connection closes, because sqlite3_close refuses to
        // close, with SQLITE_BUSY, while prepared statements remain.
        for (auto* s : stmts_)
            sqlite3_finalize(s);
        stmts_.clear();
        // close() may run twice, first explicitly and then from the destructor; clearing the list
        // and nulling db_ make the second call do nothing.
        if (db_ != nullptr)
            sqlite3_close(db_);
        db_ = nullptr;
    }
    // Runs every statement in `sql`, so it accepts whole multi-statement scripts such as
    // contactsSchemaSql. SQLite allocates the message, so it is copied into `error` before
    // sqlite3_free releases it.
    bool exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            error = msg != nullptr ? msg : "sqlite error";
            sqlite3_free(msg);
            return false;
        }
        return true;
    }
    // Compiles only the first statement of `sql`. The statement stays owned by Db and is finalized
    // in close(); callers reuse it through run() and must not finalize it themselves.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return nullptr;
        }
        stmts_.push_back(s);
        return s;
    }
    // Steps once and requires SQLITE_DONE, so it suits INSERT, UPDATE and DELETE; a statement that
    // yields a row returns SQLITE_ROW and counts as a failure. The statement is reset and its
    // bindings cleared whether or not the step succeeded, so the next run() starts from unbound
    // parameters.
    bool run(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }
    // Message of the latest failure; a later success does not clear it, so it is only meaningful
    // right after a call has returned false or null.
    std::string error;

private:
    sqlite3* db_ = nullptr;
    // Statements from prepare(), all finalized together in close().
    std::vector<sqlite3_stmt*> stmts_;
};

// Binds parameter i (1-based, as in SQLite) to v. An empty string becomes SQL NULL, so this helper
// never stores ''. SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be destroyed right after
// the call.
inline void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Older phones wrote schema format 1, in which 0 and 1 are stored as 1-byte integers. The
// format is fixed when the first table is created; rewriting the header field afterwards makes
// SQLite keep writing records in format 1.
inline bool setSchemaFormat(const std::string& path, int format, std::string& error) {
    // Opens the existing file in place; with in|out the stream neither creates nor truncates, so a
    // missing file fails here.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) {
        error = "cannot reopen " + path;
        return false;
    }
    // The SQLite header holds the schema format at byte offset 44 as a 4-byte big-endian integer.
    // Only the low byte is set, which covers formats 1 to 4; format 1 writes 00 00 00 01.
    const char bytes[4] = {0, 0, 0, static_cast<char>(format)};
    f.seekp(44);
    f.write(bytes, 4);
    // True when seeking and writing raised no stream error; the bytes reach the file when f is
    // destroyed on return.
    return static_cast<bool>(f);
}

// The `data` table as a phone creates it: older phones have no hash_id and none of the
// columns later versions append.
inline std::string dataTableSql(bool older) {
    // Columns are emitted in a fixed order because records store their values by column position.
    // With older the table has 27 columns: _id through raw_contact_id, four flags, data1 to data15
    // and four data_sync. Otherwise hash_id after raw_contact_id and three trailing columns make
    // 31.
    std::string data = "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       "package_id INTEGER REFERENCES package(_id),"
                       "mimetype_id INTEGER REFERENCES mimetype(_id) NOT NULL,"
                       "raw_contact_id INTEGER REFERENCES raw_contacts(_id) NOT NULL,";
    if (!older)
        data += "hash_id TEXT,";
    data += "is_read_only INTEGER NOT NULL DEFAULT 0,is_primary INTEGER NOT NULL DEFAULT 0,"
            "is_super_primary INTEGER NOT NULL DEFAULT 0,data_version INTEGER NOT NULL DEFAULT 0";
    // data1 to data14 are TEXT; data15 alone is BLOB.
    for (int i = 1; i <= 15; ++i)
        data += ",data" + std::to_string(i) + (i == 15 ? " BLOB" : " TEXT");
    for (int i = 1; i <= 4; ++i)
        data += ",data_sync" + std::to_string(i) + " TEXT";
    if (!older)
        data += ",carrier_presence INTEGER NOT NULL DEFAULT 0,"
                "preferred_phone_account_componentname TEXT,preferred_phone_account_id TEXT";
    // The closing ");" ends the statement, so the index statements that contactsSchemaSql appends
    // after it parse as separate statements.
    data += ");";
    return data;
}

// The contacts database's tables as a phone creates them. Older phones (`olderData`) have
// the `data` table without hash_id and appended columns; `accountNames` keeps a raw
// contact's account in columns of its own instead of a reference to `accounts`;
// `sourceIdIndex` adds the index newer phones have on raw_contacts.sourceid.
inline std::string contactsSchemaSql(bool olderData, bool accountNames, bool sourceIdIndex) {
    const std::string data = dataTableSql(olderData);
    // Chooses the raw_contacts account columns: three STRING columns when accountNames is set,
    // otherwise one account_id that references accounts.
    const std::string account = accountNames ? "account_name STRING DEFAULT NULL,"
                                               "account_type STRING DEFAULT NULL,"
                                               "data_set STRING DEFAULT NULL,"
                                             : "account_id INTEGER REFERENCES accounts(_id),";
    // The result holds several statements, so it must go through Db::exec rather than prepare(),
    // which would compile only the first. REFERENCES to tables created later in the script, such
    // as contacts to raw_contacts, are accepted because SQLite does not check foreign-key targets
    // at creation. The optional index comes last, and without it the suffix is empty.
    return "CREATE TABLE android_metadata (locale TEXT);"
           "CREATE TABLE accounts (_id INTEGER PRIMARY KEY AUTOINCREMENT,account_name TEXT,"
           "account_type TEXT,data_set TEXT);"
           "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY AUTOINCREMENT,mimetype TEXT NOT "
           "NULL);"
           "CREATE UNIQUE INDEX mime_type ON mimetypes (mimetype);"
           "CREATE TABLE contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT,"
           "name_raw_contact_id INTEGER REFERENCES raw_contacts(_id),photo_id INTEGER,"
           "custom_ringtone TEXT,send_to_voicemail INTEGER NOT NULL DEFAULT 0,"
           "times_contacted INTEGER NOT NULL DEFAULT 0,last_time_contacted INTEGER,"
           "starred INTEGER NOT NULL DEFAULT 0,has_phone_number INTEGER NOT NULL DEFAULT 0,"
           "lookup TEXT,status_update_id INTEGER REFERENCES data(_id),"
           "contact_last_updated_timestamp INTEGER);"
           "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT," +
           account +
           "sourceid TEXT,version INTEGER NOT NULL DEFAULT 1,dirty INTEGER NOT NULL DEFAULT 0,"
           "deleted INTEGER NOT NULL DEFAULT 0,contact_id INTEGER REFERENCES contacts(_id),"
           "aggregation_mode INTEGER NOT NULL DEFAULT 0,"
           "aggregation_needed INTEGER NOT NULL DEFAULT 1,custom_ringtone TEXT,"
           "send_to_voicemail INTEGER NOT NULL DEFAULT 0,"
           "times_contacted INTEGER NOT NULL DEFAULT 0,last_time_contacted INTEGER,"
           "starred INTEGER NOT NULL DEFAULT 0,display_name TEXT,display_name_alt TEXT,"
           "display_name_source INTEGER NOT NULL DEFAULT 0,phonetic_name TEXT,"
           "phonetic_name_style TEXT,sort_key TEXT,sort_key_alt TEXT,"
           "name_verified INTEGER NOT NULL DEFAULT 0,sync1 TEXT,sync2 TEXT,sync3 TEXT,"
           "sync4 TEXT);" +
           data +
           "CREATE INDEX data_raw_contact_id ON data (raw_contact_id);"
           "CREATE INDEX data_mimetype_data1_index ON data (mimetype_id,data1);"
           "CREATE INDEX raw_contacts_contact_id_index ON raw_contacts (contact_id);" +
           (sourceIdIndex ? "CREATE INDEX raw_contacts_source_id_account_id_index ON raw_contacts "
                            "(sourceid);"
                          : "");
}

// The telephony database's tables as a phone creates them.
inline constexpr const char* kSmsSchema =
    "CREATE TABLE android_metadata (locale TEXT);"
    "CREATE TABLE canonical_addresses (_id INTEGER PRIMARY KEY AUTOINCREMENT,address TEXT);"
    "CREATE TABLE threads (_id INTEGER PRIMARY KEY AUTOINCREMENT,date INTEGER DEFAULT 0,"
    "message_count INTEGER DEFAULT 0,recipient_ids TEXT,snippet TEXT,snippet_cs INTEGER "
    "DEFAULT 0,read INTEGER DEFAULT 1,archived INTEGER DEFAULT 0,type INTEGER DEFAULT 0,"
    "error INTEGER DEFAULT 0,has_attachment INTEGER DEFAULT 0);"
    "CREATE TABLE sms (_id INTEGER PRIMARY KEY,thread_id INTEGER,address TEXT,person INTEGER,"
    "date INTEGER,date_sent INTEGER DEFAULT 0,protocol INTEGER,read INTEGER DEFAULT 0,"
    "status INTEGER DEFAULT -1,type INTEGER,reply_path_present INTEGER,subject TEXT,body TEXT,"
    "service_center TEXT,locked INTEGER DEFAULT 0,sub_id INTEGER DEFAULT -1,"
    "error_code INTEGER DEFAULT 0,creator TEXT,seen INTEGER DEFAULT 0);"
    "CREATE INDEX typeThreadIdIndex ON sms (type, thread_id);";

// The call log database (calllog.db) as newer phones create it.
inline constexpr const char* kCallLogSchema =
    "CREATE TABLE android_metadata (locale TEXT);"
    "CREATE TABLE calls (_id INTEGER PRIMARY KEY AUTOINCREMENT,number TEXT,"
    "presentation INTEGER NOT NULL DEFAULT 1,post_dial_digits TEXT NOT NULL DEFAULT '',"
    "via_number TEXT NOT NULL DEFAULT '',date INTEGER,duration INTEGER,data_usage INTEGER,"
    "type INTEGER,features INTEGER NOT NULL DEFAULT 0,subscription_component_name TEXT,"
    "subscription_id TEXT,phone_account_address TEXT,phone_account_hidden INTEGER NOT NULL "
    "DEFAULT 0,sub_id INTEGER DEFAULT -1,new INTEGER,name TEXT,numbertype INTEGER,"
    "numberlabel TEXT,countryiso TEXT,voicemail_uri TEXT,is_read INTEGER,geocoded_location "
    "TEXT,lookup_uri TEXT,matched_number TEXT,normalized_number TEXT,photo_id INTEGER NOT NULL "
    "DEFAULT 0,photo_uri TEXT,formatted_number TEXT,transcription TEXT,last_modified INTEGER "
    "DEFAULT 0);";

} // namespace kestrova::samplephone::detail
