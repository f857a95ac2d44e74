// Which table a record belongs to. A page found in the WAL, on the freelist or in a journal
// does not say which b-tree it was part of, so a record is matched by its column count and
// serial types against every table the database's own schema defines:
//
// - the column that aliases the rowid (INTEGER PRIMARY KEY) is always stored as NULL;
// - a TEXT column never holds a number (text affinity turns numbers into text), an INTEGER
//   or REAL column holds no blob, a NOT NULL column holds no NULL;
// - a row written before columns were appended (ALTER TABLE ... ADD COLUMN) has fewer columns
//   than the table now has; the missing ones take their defaults.
//
// Among the tables a record fits, the one whose column count it fills exactly wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::recover {

enum class Affinity : uint8_t { Integer, Text, Blob, Real, Numeric };

// The affinity SQLite gives a declared column type.
Affinity affinityOf(const std::string& declaredType);

struct ColumnDef {
    std::string name;
    std::string declaredType;
    std::string defaultValue; // the DEFAULT expression as SQL, or empty
    Affinity affinity = Affinity::Blob;
    bool notNull = false;
    bool rowidAlias = false;
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    int rowidAlias = -1;   // column index, or -1
    uint32_t rootPage = 0; // the table's b-tree root, or 0 when not known

    int column(const std::string& name) const; // index by name (ASCII case-insensitive), or -1
};

class TableSet {
public:
    // A record may lack up to this many trailing columns of its table.
    static constexpr int kMaxMissingColumns = 8;

    void add(TableDef table);
    const std::vector<TableDef>& tables() const { return tables_; }
    const TableDef* find(const std::string& name) const;
    int index(const std::string& name) const;
    int maxColumns() const;

    // Whether a column can hold a value of this serial type.
    static bool columnFits(const ColumnDef& column, uint64_t serialType);
    // The same for column `c` of table `t`, looked up for the common small serial types.
    bool fits(int t, int c, uint64_t serialType) const {
        if (serialType < kSmallTypes)
            return small_[static_cast<size_t>(t)]
                         [static_cast<size_t>(c) * kSmallTypes + serialType] != 0;
        return columnFits(tables_[static_cast<size_t>(t)].columns[static_cast<size_t>(c)],
                          serialType);
    }
    // Whether a record with these serial types fits table `t`.
    bool fits(int t, const std::vector<uint64_t>& types) const;
    // The best-fitting table's index, or -1 when none fits.
    int match(const std::vector<uint64_t>& types) const;
    // The tables a record that fits table `t` goes to instead when it fits them too (fewer
    // columns, or as many and listed before), most columns first: for types that fit `t`,
    // match() is `t` unless one of these fits.
    std::vector<int> rivals(int t) const;

private:
    static constexpr uint64_t kSmallTypes = 128;
    std::vector<TableDef> tables_;
    // small_[t][c * kSmallTypes + st]: whether column c of table t can hold serial type st.
    std::vector<std::vector<uint8_t>> small_;
};

} // namespace kestrova::recover
