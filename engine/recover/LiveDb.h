// The database's live state (what the phone shows), read through SQLite.
//
// A database with a -wal beside it is read in the state the log holds, through a VFS that
// serves each page from the log's newest committed frame for it (WalOverlay.h). The file is
// opened immutable: no lock, no journal, no side file; nothing is copied and the given files
// are never written.
#pragma once

#include "engine/recover/CurrentPages.h"
#include "engine/recover/Salvage.h"
#include "engine/recover/TableMatch.h"
#include "engine/recover/Values.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::recover {

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    void reset();
    void bind(int index, int64_t value);
    void bind(int index, const std::string& value);
    bool step();                            // true while a row is available
    bool failed() const { return failed_; } // a step ended in an error, not at the end
    int columns() const;
    Value value(int column) const;
    sqlite3_stmt* raw() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

class LiveDb {
public:
    LiveDb() = default;
    ~LiveDb();
    LiveDb(const LiveDb&) = delete;
    LiveDb& operator=(const LiveDb&) = delete;

    // Opens `path` (and its -wal when one lies beside it). False with a reason when the file
    // is no database SQLite can read.
    bool open(const std::string& path, std::string* error);
    sqlite3* db() const { return db_; }
    const TableSet& tables() const { return tables_; }

    // Opens `path` as open() does, then reads its live state from the rows its intact table
    // leaf pages hold (Salvage.h) into a database in memory: for a file whose tree SQLite
    // cannot walk in full. What a missing page held is not known: a row found elsewhere that
    // lay there counts as no longer shown.
    bool openSalvaged(const std::string& path, std::string* error);
    bool salvaged() const { return salvaged_; }
    // Read salvaged: whether the row of `table` with this rowid would lie on a missing page,
    // so that whether the phone still shows it is not known.
    bool mayHide(int table, int64_t rowid) const;

    // The live row of `table` with this rowid, all columns; false when there is none.
    bool rowByRowid(int table, int64_t rowid, Record& out);

    // Notes that a query of the live state failed part-way (a damaged file): what the phone
    // shows is then not fully known, and no row can safely be called deleted.
    void noteFailure(const Statement& s) { damaged_ = damaged_ || s.failed(); }
    void noteDamage() { damaged_ = true; }

    // The pages SQLite reads (the -wal's committed frames over the main file), for reading a
    // table's rows straight from its tree; null once the live state is a salvaged one.
    const CurrentPages* pages() const { return salvaged_ ? nullptr : pages_.get(); }
    bool damaged() const { return damaged_; }

private:
    bool readSchema(std::string* error);
    sqlite3* db_ = nullptr;
    bool damaged_ = false;
    bool salvaged_ = false;
    SalvageCount salvage_;
    std::unique_ptr<CurrentPages> pages_;
    TableSet tables_;
    std::unordered_map<int, std::unique_ptr<Statement>> byRowid_;
};

// A name quoted for SQL ("name", with '"' doubled).
std::string quotedName(const std::string& name);

} // namespace kestrova::recover
