// The recovery engine. Given the paths of a copied contacts database (contacts2.db) and a
// copied message database (mmssms.db), one object performs one run:
//
//   contacts run: carves deleted rows of table `data` and yields "name TAB number" lines;
//   messages run: carves deleted rows of table `sms` and yields
//                 "contact name TAB address TAB body" lines.
//
// Deleted rows are never read through SQLite: the engine reads the database file as raw bytes,
// walks the table's b-tree to its leaf pages and carves records out of each leaf page's
// freeblocks and out of the unallocated gap between its cell pointer array and its cell
// content area. SQLite answers only a few fixed queries (root page, column positions, live
// contact rows), on connections opened read-only and immutable, so that nothing (no journal
// rollback, no WAL checkpoint, no side file) changes the copy before its bytes are read.
//
// Thread rules: an object is used by one thread; startParse does all its work on the calling
// thread. Nothing is thrown, logged or written to disk.
#pragma once

#include "engine/Carve.h"
#include "engine/DbFile.h"
#include "engine/ResultText.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

enum ePaserType {
    ePaserContacts = 0, // contacts run on the first path
    ePaserSms = 1,      // messages run (needs both paths)
};

using CarvedMessage = kestrova::engine::CarvedMessage;

class SqliteParse {
public:
    SqliteParse(const std::string& contactsDbPath, const std::string& smsDbPath);
    ~SqliteParse();
    SqliteParse(const SqliteParse&) = delete;
    SqliteParse& operator=(const SqliteParse&) = delete;

    // Performs one run. Any other value than the two kinds returns at once. An object serves
    // one run: a second call returns at once and leaves the first run's text.
    void startParse(ePaserType type);

    // The result text of the run; empty before a run and after a refused one.
    std::string get_contacts_mem();

private:
    bool InitContacOstranyFile();
    bool InitSmsOstranyFile();
    void getDbPageSize(const std::string& path);
    void saveContactRecover2File(const std::string& path);
    void saveSmsRecover2File(const std::string& path);

    sqlite3* smsDb = nullptr;
    sqlite3* contactsDb = nullptr;
    int32_t rootPage = 0;
    int32_t pageSize = 0;
    std::string contactsDbPath;
    std::string smsDbPath;
    kestrova::engine::DbFile dbFile;
    // Column members stay -1 when initialisation does not find them; the carvers then carve
    // nothing.
    int32_t contactColumnCount = -1;
    int32_t smsColumnCount = -1;
    int32_t rawContactIdColumn = -1;
    int32_t data1Column = -1;
    int32_t addressColumn = -1;
    int32_t personColumn = -1;
    int32_t bodyColumn = -1;
    std::string resultText;
    kestrova::engine::CarvedContacts carvedContacts;
    kestrova::engine::LiveRows liveContacts;
    std::vector<CarvedMessage> carvedMessages;
    bool started = false;
};
