#include "engine/SqliteParse.h"
#include "engine/SqliteFiles.h"

#include "engine/FormatRead.h"

#include <sqlite3.h>
#include <sys/stat.h>

using namespace kestrova::engine;

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

bool openReadOnly(const std::string& path, sqlite3** db) {
    // A connection serves one thread inside one initialisation step, so it takes no mutex on
    // every call (a live-contacts query makes millions of them).
    const int rc =
        sqlite3_open_v2(kestrova::engine::immutableUri(path).c_str(), db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    return rc == SQLITE_OK;
}

void closeDb(sqlite3*& db) {
    if (db != nullptr)
        sqlite3_close(db);
    db = nullptr;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

// The root page of a table; the last value of the last row wins. Stays untouched without one.
bool readRootPage(sqlite3* db, const char* table, int32_t& rootPage) {
    sqlite3_stmt* stmt =
        prepare(db, std::string("SELECT rootpage from sqlite_master where type='table' and "
                                "name='") +
                        table + "'");
    if (stmt == nullptr)
        return false;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int n = sqlite3_data_count(stmt);
        for (int i = 0; i < n; ++i)
            rootPage = static_cast<int32_t>(
                static_cast<uint32_t>(sqlite3_column_int64(stmt, i) & 0xFFFFFFFF));
    }
    sqlite3_finalize(stmt);
    return true;
}

// A column as text, up to its first zero byte; empty when it yields none. The length comes
// from the bytes themselves: asking SQLite for it would lock the connection once more per value.
std::string_view columnText(sqlite3_stmt* stmt, int i) {
    const unsigned char* t = sqlite3_column_text(stmt, i);
    return t != nullptr ? std::string_view(reinterpret_cast<const char*>(t)) : std::string_view();
}

} // namespace

SqliteParse::SqliteParse(const std::string& contactsDbPath_, const std::string& smsDbPath_)
    : contactsDbPath(contactsDbPath_), smsDbPath(smsDbPath_) {}

SqliteParse::~SqliteParse() {
    dbFile.close();
    closeDb(contactsDb);
    closeDb(smsDb);
}

void SqliteParse::startParse(ePaserType type) {
    if (type != ePaserContacts && type != ePaserSms)
        return;
    if (started)
        return;
    started = true;

    if (type == ePaserContacts) {
        if (!InitContacOstranyFile())
            return;
        getDbPageSize(contactsDbPath);
        if (dbFile.open(contactsDbPath) && layout::validPageSize(pageSize))
            carvedContacts = carveContactTable(
                dbFile, pageSize, rootPage, {rawContactIdColumn, data1Column, contactColumnCount});
        saveContactRecover2File(std::string());
    } else {
        if (!InitSmsOstranyFile())
            return;
        getDbPageSize(smsDbPath);
        if (dbFile.open(smsDbPath) && layout::validPageSize(pageSize))
            carvedMessages =
                carveMessageTable(dbFile, pageSize, rootPage,
                                  {addressColumn, personColumn, bodyColumn, smsColumnCount});
        saveSmsRecover2File(std::string());
    }
}

std::string SqliteParse::get_contacts_mem() {
    // A copy; a text of megabytes is copied into memory marked for huge pages.
    std::string copy;
    kestrova::engine::reserveOnHugePages(copy, resultText.size());
    copy.append(resultText);
    return copy;
}

bool SqliteParse::InitContacOstranyFile() {
    if (!fileExists(contactsDbPath))
        return false;
    if (!contains(contactsDbPath, "contacts2.db"))
        return false;
    if (!openReadOnly(contactsDbPath, &contactsDb)) {
        closeDb(contactsDb);
        return false;
    }
    if (!readRootPage(contactsDb, "data", rootPage)) {
        closeDb(contactsDb);
        return false;
    }
    if (sqlite3_stmt* stmt = prepare(contactsDb, "SELECT * from data")) {
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            contactColumnCount = sqlite3_column_count(stmt);
            for (int i = 0; i < contactColumnCount; ++i) {
                const char* name = sqlite3_column_name(stmt, i);
                if (name == nullptr)
                    continue;
                if (std::string_view(name) == "raw_contact_id")
                    rawContactIdColumn = i;
                else if (std::string_view(name) == "data1")
                    data1Column = i;
            }
        }
        sqlite3_finalize(stmt);
    }
    closeDb(contactsDb);
    return true;
}

bool SqliteParse::InitSmsOstranyFile() {
    if (!fileExists(contactsDbPath) || !fileExists(smsDbPath))
        return false;
    bool ok = openReadOnly(contactsDbPath, &contactsDb) && openReadOnly(smsDbPath, &smsDb);
    if (ok && contains(contactsDbPath, "contacts2.db")) {
        if (sqlite3_stmt* stmt = prepare(contactsDb, "SELECT raw_contact_id, data1 from data ")) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                liveContacts.add(columnText(stmt, 0), columnText(stmt, 1));
            sqlite3_finalize(stmt);
        } else {
            ok = false;
        }
    }
    // Without the message database's own name the root page is never looked up; the engine
    // then refuses the run rather than carve an unknown table.
    if (ok && !contains(smsDbPath, "mmssms.db"))
        ok = false;
    if (ok)
        ok = readRootPage(smsDb, "sms", rootPage);
    if (ok) {
        if (sqlite3_stmt* stmt = prepare(smsDb, "SELECT * from sms")) {
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                smsColumnCount = sqlite3_column_count(stmt);
                for (int i = 0; i < smsColumnCount; ++i) {
                    const char* name = sqlite3_column_name(stmt, i);
                    if (name == nullptr)
                        continue;
                    const std::string_view n(name);
                    if (n == "address")
                        addressColumn = i;
                    else if (n == "person")
                        personColumn = i;
                    else if (n == "body")
                        bodyColumn = i;
                }
            }
            sqlite3_finalize(stmt);
        }
    }
    closeDb(contactsDb);
    closeDb(smsDb);
    return ok;
}

void SqliteParse::getDbPageSize(const std::string& path) {
    DbFile f;
    if (!f.open(path))
        return;
    // A file shorter than a header reads as zeros past its end: no valid page size.
    layout::DatabaseHeader header;
    layout::readDatabaseHeader(f, header);
    pageSize = header.pageSize;
}

// A run fills the text once; it is empty before.
void SqliteParse::saveContactRecover2File(const std::string& /*path*/) {
    resultText = buildContactText(carvedContacts);
}

void SqliteParse::saveSmsRecover2File(const std::string& /*path*/) {
    resultText = buildSmsText(carvedMessages, liveContacts);
}
