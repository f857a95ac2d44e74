/*
 * Decides whether a copied contacts database can be read, going from the cheapest checks to the
 * costliest: the file's size, then its header as decoded by the engine's layout helpers, then the
 * page count against the size, and last the schema read through SQLite. Each failing check sets
 * the condition and returns at once, so fields that later checks would fill, such as pageSize or
 * expectedSize, stay zero. copyConditionText turns the resulting condition into one sentence for
 * the user.
 */
#include "app/core/CopyCheck.h"

#include "engine/FormatRead.h"
#include "engine/SqliteFiles.h"

#include <sqlite3.h>

#include <fstream>
#include <set>

namespace core {
namespace {

// The names of the tables in the copy's schema; false when the schema cannot be read. The
// copy is opened immutable: no lock, no journal, no -wal or -shm is looked for or made.
bool tableNames(const std::string& path, std::set<std::string>& names) {
    // Every step is chained through ok, so a failure skips the rest while finalize and close still
    // run. SQLite accepts a null handle in both, and close is still needed after a failed open,
    // which may hand back a handle.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(kestrova::engine::immutableUri(path).c_str(), &db,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1,
                                  &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    // A step that stops with anything but SQLITE_DONE makes the whole list unreadable, even when
    // some names were already gathered.
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        // A NULL name is skipped rather than inserted.
        if (const unsigned char* name = sqlite3_column_text(st, 0))
            names.insert(reinterpret_cast<const char*>(name));
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

} // namespace

CopyCheck checkContactsCopy(const std::string& path) {
    CopyCheck check;
    // Opening at the end lets tellg give the size without reading. A file that cannot be opened is
    // reported Empty, like a zero-length one.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        check.condition = CopyCondition::Empty;
        return check;
    }
    check.fileSize = static_cast<std::uint64_t>(in.tellg());
    if (check.fileSize == 0) {
        check.condition = CopyCondition::Empty;
        return check;
    }
    namespace layout = kestrova::engine::layout;
    unsigned char bytes[layout::kDbHeaderSize] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    const layout::DatabaseHeader header = layout::decodeDatabaseHeader(bytes);
    // A short read leaves the rest of bytes zero. The header is decoded anyway, but the gcount
    // test alone already makes it NotSqlite.
    if (in.gcount() < std::streamsize(sizeof bytes) || !header.magic) {
        check.condition = CopyCondition::NotSqlite;
        return check;
    }
    if (!layout::validPageSize(header.pageSize)) {
        check.condition = CopyCondition::BadPageSize;
        return check;
    }
    const std::uint32_t pageSize = static_cast<std::uint32_t>(header.pageSize);
    check.pageSize = pageSize;
    const std::uint32_t pageCount = header.pageCount;
    // The header's count is used only when it is non-zero and marked valid. For example, 10 pages
    // of 4096 bytes need at least 40960 bytes, and a larger file passes.
    if (pageCount > 0 && header.pageCountValid()) {
        const std::uint64_t expected = std::uint64_t(pageCount) * pageSize;
        if (check.fileSize < expected) {
            check.condition = CopyCondition::Truncated;
            check.expectedSize = expected;
            return check;
        }
    } else if (check.fileSize % pageSize != 0) {
        check.condition = CopyCondition::Truncated;
        check.expectedSize = (check.fileSize / pageSize + 1) * pageSize;
        return check;
    }
    // With a -wal beside it the copy's newest tables may lie in the log, which an immutable
    // look does not read: the reader replays it, so the schema is left to the reader then.
    std::ifstream wal(path + kestrova::engine::kWalSuffix, std::ios::binary | std::ios::ate);
    if (wal && wal.tellg() > 0)
        return check;
    std::set<std::string> names;
    // Only copies of whole size reach this point, since a truncated one has already returned.
    if (!tableNames(path, names))
        check.condition = CopyCondition::Damaged;
    else if (!names.count("raw_contacts") || !names.count("data"))
        check.condition = CopyCondition::NoContactsTables;
    return check;
}

std::string copyConditionText(const CopyCheck& check) {
    switch (check.condition) {
    case CopyCondition::Readable:
        return {};
    case CopyCondition::Empty:
        return "The copy is empty: no data came from the phone.";
    case CopyCondition::NotSqlite:
        return "The copy is not an SQLite database.";
    case CopyCondition::BadPageSize:
        return "The copy's header is damaged: its page size is not valid.";
    case CopyCondition::Truncated:
        return "The copy is truncated: it ends before its last page.";
    case CopyCondition::Damaged:
        return "The copy is damaged: its list of tables cannot be read.";
    case CopyCondition::NoContactsTables:
        return "The copy is an SQLite database without the contacts tables.";
    }
    // Reached only by a value outside the enum's named conditions.
    return {};
}

} // namespace core
