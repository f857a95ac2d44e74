// The rows a damaged database still holds, in a new database SQLite can read whole.
//
// A copy cut short (a pull that ended early) or with a damaged page stops every query of a
// table at the first page its tree cannot reach, although most of its leaf pages may be
// intact. Salvage reads the leaf pages themselves, in the database's current state (the
// -wal's committed frames over the main file): each page the tree of a table still reaches
// belongs to that table; a page it does not reach belongs to the table whose columns its
// rows fit. Pages on the freelist hold no rows of the current state and are left out.
#pragma once

#include "engine/recover/CurrentPages.h"
#include "engine/recover/TableMatch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kestrova::recover {

// The rowids a table's tree places on pages the file lacks (an interior cell or the root
// names a page that is missing or no b-tree page): rows with them may still be live.
struct HiddenRowids {
    std::vector<std::pair<int64_t, int64_t>> ranges; // [first, last]
    bool contains(int64_t rowid) const;
};

struct SalvageCount {
    int64_t rows = 0;                 // rows written
    int64_t pages = 0;                // table leaf pages read
    std::vector<HiddenRowids> hidden; // by table index
};

// Creates the tables of `tables` in `target` (an empty database; tables whose names SQLite
// reserves are left out) and writes into them every row the live cells of the table leaf
// pages of `pages` hold. False with a reason when `pages` is no SQLite database or a table
// cannot be made.
bool salvageRows(const CurrentPages& pages, const TableSet& tables, sqlite3* target,
                 SalvageCount* count, std::string* error);

// The same into a new database file `target` (made with mode 0600; it must not exist).
bool salvageDatabase(const std::string& path, const std::string& target, SalvageCount* count,
                     std::string* error);

} // namespace kestrova::recover
