/*
 * Reads the live database through SQLite's C API. Statement owns one prepared statement and turns
 * its columns into Value. LiveDb opens the file read-only through the WAL overlay VFS, reads the
 * schema of its rowid tables into a TableSet, and answers rowid lookups with one statement cached
 * per table. openSalvaged runs open first, then swaps the connection for an in-memory database
 * that salvageRows fills from the same pages. A step that ends in an error is kept in its
 * Statement and carried into LiveDb by noteFailure.
 */
#include "engine/recover/LiveDb.h"

#include "engine/SqliteFiles.h"

#include "engine/recover/Salvage.h"
#include "engine/recover/WalOverlay.h"

#include <cctype>
#include <sqlite3.h>

namespace kestrova::recover {

// Each double quote is doubled and the whole is wrapped in quotes, so the name reads as one
// identifier: a"b becomes "a""b".
std::string quotedName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

Statement::Statement(sqlite3* db, const std::string& sql) {
    // A failed prepare may leave stmt_ set or null; finalizing null does nothing, and nulling it
    // makes ok() report the failure.
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// Reset and cleared bindings let rowByRowid reuse one prepared statement for each new rowid.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the statement.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// On a null statement this returns false without marking failure; only a code other than ROW or
// DONE sets failed_, so callers tell the end of the rows from an error.
bool Statement::step() {
    if (stmt_ == nullptr)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        failed_ = true;
    return rc == SQLITE_ROW;
}

int Statement::columns() const {
    return sqlite3_column_count(stmt_);
}

Value Statement::value(int column) const {
    Value v;
    // NULL and any other type fall to default, leaving v as default-constructed.
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        v.type = Value::Type::Int;
        v.i = sqlite3_column_int64(stmt_, column);
        break;
    case SQLITE_FLOAT:
        v.type = Value::Type::Real;
        v.r = sqlite3_column_double(stmt_, column);
        break;
    case SQLITE_TEXT: {
        v.type = Value::Type::Text;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        // A null text pointer becomes "", so assign never reads through null.
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
        break;
    }
    case SQLITE_BLOB: {
        v.type = Value::Type::Blob;
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
        break;
    }
    default:
        break;
    }
    return v;
}

// Cached statements are finalized before the close, since sqlite3_close refuses a connection that
// still has unfinalized statements.
LiveDb::~LiveDb() {
    byRowid_.clear();
    sqlite3_close(db_);
}

bool LiveDb::open(const std::string& path, std::string* error) {
    // Closes whatever connection was opened and nulls db_, so a failed open leaves no connection
    // behind.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    };
    // The committed state of a -wal beside the file is read through the overlay, which
    // serves the pages read here.
    pages_ = std::make_unique<CurrentPages>();
    if (!pages_->open(path))
        return fail("cannot read the file");
    // The overlay's parameter is appended to the immutable URI so the VFS can find pages_.
    const std::string uri = engine::immutableUri(path) + "&" + walOverlayPages(*pages_);
    // One thread uses a connection: SQLite need not lock it around every call.
    if (sqlite3_open_v2(uri.c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        walOverlayVfs()) != SQLITE_OK)
        return fail("cannot open the database");
    // A file cut short counts more pages than it has; SQLite reads its schema only when the
    // schema is writable (nothing is written: the connection is read-only).
    sqlite3_exec(db_, "PRAGMA query_only=1; PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    // A schema failure also closes the connection, passing readSchema's reason through.
    return readSchema(error) || fail(error ? *error : std::string());
}

bool LiveDb::openSalvaged(const std::string& path, std::string* error) {
    if (!open(path, error))
        return false;
    sqlite3* memory = nullptr;
    // Read-write, because salvageRows writes the recovered rows into this database.
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        !salvageRows(*pages_, tables_, memory, &salvage_, error)) {
        sqlite3_close(memory);
        return false;
    }
    // The old cached statements must go before their connection closes; damage noted against the
    // file no longer applies to the salvaged state.
    byRowid_.clear();
    sqlite3_close(db_);
    db_ = memory;
    damaged_ = false;
    salvaged_ = true;
    return true;
}

// False unless salvaged and the table index lies inside salvage_.hidden.
bool LiveDb::mayHide(int table, int64_t rowid) const {
    return salvaged_ && table >= 0 && static_cast<size_t>(table) < salvage_.hidden.size() &&
           salvage_.hidden[static_cast<size_t>(table)].contains(rowid);
}

bool LiveDb::readSchema(std::string* error) {
    Statement list(db_, "SELECT name, sql, rootpage FROM sqlite_master WHERE type='table'");
    if (!list.ok()) {
        if (error)
            *error = std::string("not a readable SQLite database (") + sqlite3_errmsg(db_) + ")";
        return false;
    }
    struct Named {
        std::string name, sql;
        int64_t root;
    };
    std::vector<Named> names;
    while (list.step()) {
        const Value n = list.value(0), sql = list.value(1);
        if (n.type == Value::Type::Text)
            names.push_back({n.s, sql.type == Value::Type::Text ? sql.s : std::string(),
                             list.value(2).integer().value_or(0)});
    }
    for (const auto& [name, sql, root] : names) {
        std::string upperSql = sql;
        for (char& c : upperSql)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // WITHOUT ROWID and virtual tables are left out, as they have no rowid table tree to read.
        if (upperSql.find("WITHOUT ROWID") != std::string::npos ||
            upperSql.rfind("CREATE VIRTUAL", 0) == 0)
            continue;
        Statement info(db_, "PRAGMA table_info(" + quotedName(name) + ")");
        if (!info.ok())
            continue;
        TableDef def;
        def.name = name;
        // A root page outside 1..UINT32_MAX is kept as 0.
        def.rootPage = root > 0 && root <= UINT32_MAX ? static_cast<uint32_t>(root) : 0;
        int pkCount = 0, pkColumn = -1;
        while (info.step()) {
            ColumnDef c;
            c.name = info.value(1).text().value_or("");
            const std::string type = info.value(2).text().value_or("");
            c.declaredType = type;
            c.defaultValue = info.value(4).text().value_or("");
            c.affinity = affinityOf(type);
            c.notNull = info.value(3).integer().value_or(0) != 0;
            const int64_t pk = info.value(5).integer().value_or(0);
            if (pk > 0) {
                ++pkCount;
                std::string u = type;
                for (char& ch : u)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                // The type must be exactly INTEGER, case aside: "id INTEGER PRIMARY KEY" aliases
                // the rowid, "id INT PRIMARY KEY" does not.
                if (u == "INTEGER")
                    pkColumn = static_cast<int>(def.columns.size());
            }
            def.columns.push_back(std::move(c));
        }
        if (def.columns.empty())
            continue;
        // With two primary-key columns there is no alias, even if one is INTEGER.
        if (pkCount == 1 && pkColumn >= 0) {
            def.rowidAlias = pkColumn;
            def.columns[static_cast<size_t>(pkColumn)].rowidAlias = true;
        }
        tables_.add(std::move(def));
    }
    return true;
}

// `table` must index tables_. The statement is prepared once per table and kept; if preparing
// fails, the null statement stays cached and each later call returns false.
bool LiveDb::rowByRowid(int table, int64_t rowid, Record& out) {
    auto& stmt = byRowid_[table];
    if (!stmt) {
        const TableDef& def = tables_.tables()[static_cast<size_t>(table)];
        stmt = std::make_unique<Statement>(db_, "SELECT * FROM " + quotedName(def.name) +
                                                    " WHERE rowid=?");
    }
    if (!stmt->ok())
        return false;
    stmt->reset();
    stmt->bind(1, rowid);
    // No row may mean absence or an error; noteFailure marks the live state damaged only for the
    // latter.
    if (!stmt->step()) {
        noteFailure(*stmt);
        return false;
    }
    out.cols.clear();
    for (int k = 0; k < stmt->columns(); ++k)
        out.cols.push_back(stmt->value(k));
    out.rowid = rowid;
    return true;
}

} // namespace kestrova::recover
