// The bytes of small contacts databases made with SQLite, for tests that put a copy into the
// copy folder: the contacts tables with `contacts` named raw contacts, one phone row each.
#pragma once

#include "tests/unit/core/TempDir.h"

#include <sqlite3.h>

#include <string>

inline std::string sqliteFileBytes(const std::string& sql, int pageSize = 1024) {
    TempDir dir;
    const std::string path = dir.file("made.db");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string all = "PRAGMA page_size = " + std::to_string(pageSize) + ";" + sql;
    sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return TempDir::read(path);
}

// The tables, and the phone type the rows name.
inline const char* const kContactsSchemaSql =
    "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY, mimetype TEXT NOT NULL);"
    "INSERT INTO mimetypes VALUES (5, 'vnd.android.cursor.item/phone_v2');"
    "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY, deleted INTEGER, display_name "
    "TEXT, display_name_source INTEGER);"
    "CREATE TABLE data (_id INTEGER PRIMARY KEY, mimetype_id INTEGER, raw_contact_id "
    "INTEGER, data1 TEXT, data2 TEXT, data4 TEXT, data5 TEXT);";

// Raw contact `i` ("Contact number i with a name long enough to fill pages") and its phone
// row ("555i").
inline std::string rawContactSql(int i) {
    const std::string n = std::to_string(i);
    return "INSERT INTO raw_contacts VALUES (" + n + ", 0, 'Contact number " + n +
           " with a name long enough to fill pages', 40);";
}
inline std::string phoneRowSql(int i) {
    const std::string n = std::to_string(i);
    return "INSERT INTO data VALUES (" + n + ", 5, " + n + ", '555" + n + "', '2', NULL, NULL);";
}

inline std::string contactsDbBytes(int contacts, int pageSize = 1024) {
    std::string sql = std::string(kContactsSchemaSql) + "BEGIN;";
    for (int i = 1; i <= contacts; ++i)
        sql += rawContactSql(i);
    for (int i = 1; i <= contacts; ++i)
        sql += phoneRowSql(i);
    return sqliteFileBytes(sql + "COMMIT;", pageSize);
}
