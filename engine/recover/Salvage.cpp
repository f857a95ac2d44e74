/*
 * Copies the rows a damaged SQLite database still holds into a new database file. salvageDatabase
 * makes the target file, and salvageRows does the work in order: it creates each table from the
 * copy's schema, walks every table tree to learn which leaf pages it owns and which rowid ranges
 * it loses to missing pages, and marks the freelist pages. It then reads the rows of each leaf
 * table page and inserts them through Writer. If anything fails, the half-made target is deleted.
 */
#include "engine/recover/Salvage.h"

#include "engine/FormatRead.h"
#include "engine/recover/CellReader.h"
#include "engine/recover/CurrentPages.h"
#include "engine/recover/FreeList.h"
#include "engine/recover/LiveDb.h"
#include "engine/recover/TableTree.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

// SQLite reserves table names starting with "sqlite_" in any case, so such tables are never
// created or filled in the target.
bool reserved(const TableDef& t) {
    return t.name.size() >= 7 && sqlite3_strnicmp(t.name.c_str(), "sqlite_", 7) == 0;
}

// CREATE TABLE for `t`: with its declared types and defaults, or, `plain`, with the type
// names of the columns' affinities only.
std::string createSql(const TableDef& t, bool plain) {
    // This array is indexed by the numeric value of the column's affinity, so its order must
    // follow that enum.
    static const char* const kAffinity[] = {"INTEGER", "TEXT", "BLOB", "REAL", "NUMERIC"};
    std::string sql = "CREATE TABLE " + quotedName(t.name) + " (";
    for (size_t k = 0; k < t.columns.size(); ++k) {
        const ColumnDef& c = t.columns[k];
        sql += (k ? ", " : "") + quotedName(c.name);
        // A rowid alias is declared INTEGER PRIMARY KEY so that the rowid inserted for the row
        // becomes that column's value.
        if (c.rowidAlias)
            sql += " INTEGER PRIMARY KEY";
        else if (plain)
            sql += std::string(" ") + kAffinity[static_cast<int>(c.affinity)];
        else if (!c.declaredType.empty())
            sql += " " + c.declaredType;
        // Defaults go only into the full form; the plain form is the fallback for when the
        // declared types or defaults are rejected.
        if (!plain && !c.rowidAlias && !c.defaultValue.empty())
            sql += " DEFAULT (" + c.defaultValue + ")";
    }
    return sql + ")";
}

bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Inserts rows, one prepared statement per table and column count.
class Writer {
public:
    Writer(sqlite3* db, const TableSet& tables) : db_(db), tables_(tables) {}
    ~Writer() {
        for (auto& [key, stmt] : statements_)
            sqlite3_finalize(stmt);
    }

    // Returns true only when a new row was stored. It refuses a record with no rowid or with more
    // values than the table has columns; a record with fewer values leaves the remaining columns
    // to their defaults.
    bool add(int table, const Record& rec) {
        const TableDef& t = tables_.tables()[static_cast<size_t>(table)];
        if (!rec.rowid || rec.cols.size() > t.columns.size())
            return false;
        // There is one statement per (table, value count), so short records from older row layouts
        // can be inserted too.
        sqlite3_stmt* st = statement(table, rec.cols.size());
        if (st == nullptr)
            return false;
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, *rec.rowid);
        for (size_t k = 0; k < rec.cols.size(); ++k) {
            const int at = static_cast<int>(k) + 2;
            const Value& v = rec.cols[k];
            // The alias column takes the rowid rather than its stored value, which keeps it equal
            // to the rowid bound at position 1.
            if (static_cast<int>(k) == t.rowidAlias) {
                sqlite3_bind_int64(st, at, *rec.rowid);
                continue;
            }
            switch (v.type) {
            case Value::Type::Int:
                sqlite3_bind_int64(st, at, v.i);
                break;
            case Value::Type::Real:
                sqlite3_bind_double(st, at, v.r);
                break;
            case Value::Type::Text:
                // SQLITE_STATIC is sound here because `rec` outlives the step, and the bindings
                // are cleared right after it.
                sqlite3_bind_text64(st, at, v.s.data(), v.s.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            case Value::Type::Blob:
                sqlite3_bind_blob64(st, at, v.s.data(), v.s.size(), SQLITE_STATIC);
                break;
            case Value::Type::Null:
                sqlite3_bind_null(st, at);
                break;
            }
        }
        // INSERT OR IGNORE keeps the first row stored under a rowid. A later duplicate changes no
        // rows, so it counts as not added.
        const bool done = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db_) > 0;
        sqlite3_clear_bindings(st);
        return done;
    }

private:
    sqlite3_stmt* statement(int table, size_t columns) {
        // The map lookup adds an empty slot. If preparing fails, the slot is left null, so the
        // next call tries to prepare again.
        sqlite3_stmt*& st = statements_[{table, columns}];
        if (st == nullptr) {
            const TableDef& t = tables_.tables()[static_cast<size_t>(table)];
            std::string names = "rowid", marks = "?";
            for (size_t k = 0; k < columns; ++k) {
                names += ", " + quotedName(t.columns[k].name);
                marks += ", ?";
            }
            const std::string sql = "INSERT OR IGNORE INTO " + quotedName(t.name) + " (" + names +
                                    ") VALUES (" + marks + ")";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
                sqlite3_finalize(st);
                st = nullptr;
            }
        }
        return st;
    }

    sqlite3* db_;
    const TableSet& tables_;
    std::map<std::pair<int, size_t>, sqlite3_stmt*> statements_;
};

} // namespace

// Ranges are inclusive at both ends and are checked one by one; for example, rowid 40 is in the
// range (30, 40).
bool HiddenRowids::contains(int64_t rowid) const {
    for (const auto& [first, last] : ranges) {
        if (rowid >= first && rowid <= last)
            return true;
    }
    return false;
}

// The target must already be open and writable. Tables whose names begin with sqlite_ are skipped.
bool salvageRows(const CurrentPages& pages, const TableSet& tables, sqlite3* target,
                 SalvageCount* count, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (pages.pageSize() == 0)
        return fail("not an SQLite database");
    const int64_t n = pages.pages();
    const auto fetch = [&](uint32_t pageNo, std::vector<uint8_t>& out) {
        return pages.page(pageNo, out);
    };

    // The tables, as the copy's schema defines them.
    std::vector<bool> made(tables.tables().size(), false);
    for (size_t t = 0; t < tables.tables().size(); ++t) {
        const TableDef& def = tables.tables()[t];
        if (reserved(def))
            continue;
        // The declared form is tried first and the affinity-only form second; only when both fail
        // does the salvage stop.
        if (!exec(target, createSql(def, false)) && !exec(target, createSql(def, true)))
            return fail("cannot make the table " + def.name + ": " + sqlite3_errmsg(target));
        made[t] = true;
    }

    // The leaf pages each table's tree still reaches, and the rowid ranges it places on
    // pages that are missing. A page two trees claim (or one tree twice) is read once.
    std::vector<int> owner(static_cast<size_t>(n) + 1, -1);
    std::vector<bool> seen(static_cast<size_t>(n) + 1, false);
    std::vector<HiddenRowids> hidden(tables.tables().size());
    std::vector<uint8_t> page;
    for (size_t t = 0; t < tables.tables().size(); ++t) {
        TreeWalk walk;
        walk.seen = &seen;
        walk.leaf = [&](uint32_t pageNo, const std::vector<uint8_t>&) {
            owner[pageNo] = static_cast<int>(t);
        };
        walk.missing = [&](int64_t first, int64_t last) {
            hidden[t].ranges.emplace_back(first, last);
        };
        walkTable(pages, tables.tables()[t].rootPage, walk);
    }

    // Pages on the freelist hold nothing of the current state.
    std::vector<bool> free(static_cast<size_t>(n) + 1, false);
    // If page 1 cannot be read, no page is marked free and every leaf page is considered.
    if (fetch(1, page)) {
        const FreeListPages fl = walkFreeList(
            layout::decodeDatabaseHeader(page.data()).firstTrunk,
            static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX)), pages.usableSize(), fetch);
        for (const FreeTrunk& tr : fl.trunks)
            free[tr.pageNo] = true;
        for (uint32_t leaf : fl.leaves)
            free[leaf] = true;
    }

    CellReader reader(tables, std::vector<bool>(tables.tables().size(), true), pages.usableSize());
    // max(n, 1) keeps the budget positive even when the page count is zero; a 500-page file, for
    // example, allows 1000 fetches.
    reader.setOverflowFetch(fetch, 2 * std::max<int64_t>(n, 1)); // every page twice over
    Writer writer(target, tables);
    SalvageCount c;
    // One transaction around all inserts stops each insert from committing on its own. The results
    // of BEGIN and COMMIT are not checked.
    exec(target, "BEGIN");
    // The pages the trees reach first; then those they do not, whose rows count only where
    // a tree places its rowid on a missing page (elsewhere such a page is a free one whose
    // freelist entry was lost with the missing pages).
    for (int pass = 0; pass < 2; ++pass) {
        for (int64_t p = 1; p <= n; ++p) {
            const int own = owner[static_cast<size_t>(p)];
            // Pass 0 takes only owned pages and pass 1 only unowned ones. A page with owner 3, for
            // example, is read in pass 0 and skipped in pass 1. Freelist pages and unreadable
            // pages are skipped in both passes.
            if ((pass == 0) != (own >= 0) || free[static_cast<size_t>(p)] ||
                !fetch(static_cast<uint32_t>(p), page))
                continue;
            layout::PageHeader h;
            if (!layout::decodePageHeader(page.data(), static_cast<uint32_t>(p), pages.usableSize(),
                                          h) ||
                h.type != layout::kLeafTablePage)
                continue;
            ++c.pages;
            reader.scanLiveCells(page.data(), static_cast<uint32_t>(p), own,
                                 [&](int table, const Record& rec, Spot) {
                                     // Rows from an unowned page are kept only when their table
                                     // lost that rowid to a missing page; a row with no rowid is
                                     // checked as rowid 0.
                                     if (!made[static_cast<size_t>(table)] ||
                                         (own < 0 && !hidden[static_cast<size_t>(table)].contains(
                                                         rec.rowid.value_or(0))))
                                         return;
                                     if (writer.add(table, rec))
                                         ++c.rows;
                                 });
        }
    }
    exec(target, "COMMIT");
    c.hidden = std::move(hidden);
    if (count)
        *count = std::move(c);
    if (error)
        error->clear();
    return true;
}

bool salvageDatabase(const std::string& path, const std::string& target, SalvageCount* count,
                     std::string* error) {
    LiveDb source;
    if (!source.open(path, error))
        return false;
    // O_EXCL makes this fail when the target already exists, so no existing file is overwritten.
    // SQLite then opens this empty file without a create flag.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = "cannot make " + target;
        return false;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    // With the journal off, the salvage writes no side file next to the target.
    bool ok = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF") &&
              salvageRows(*source.pages(), source.tables(), db, count, error);
    // The handle is closed even when opening failed, and an error on close also counts as failure.
    if (sqlite3_close(db) != SQLITE_OK)
        ok = false;
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

} // namespace kestrova::recover
