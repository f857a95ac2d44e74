/*
 * Decides which schema table a record's serial types can belong to. add() stores each table next
 * to a precomputed yes/no grid for serial types below 128, which the inline fits() overload reads
 * instead of calling columnFits(). The per-record fits() first checks that the column count is in
 * range, then tests every type. match() keeps the fitting table that leaves the fewest trailing
 * columns unfilled. rivals() lists the tables that match() would prefer over a given one.
 */
#include "engine/recover/TableMatch.h"

#include <algorithm>
#include <cctype>

namespace kestrova::recover {

namespace {

// Passing the byte through unsigned char keeps toupper defined for bytes above 0x7F; those bytes
// are left as they are.
std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Comparing sizes first skips both uppercase copies when the lengths differ.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

// Odd serial types from 13 up are text of (t-13)/2 bytes, so 13 is empty text and 17 is two bytes.
bool isText(uint64_t t) {
    return t >= 13 && (t & 1) == 1;
}
// Even serial types from 12 up are blobs of (t-12)/2 bytes, so 12 is an empty blob.
bool isBlob(uint64_t t) {
    return t >= 12 && (t & 1) == 0;
}

} // namespace

// The order decides overlapping names: "FLOATING POINT" contains INT, so it is Integer, not Real.
Affinity affinityOf(const std::string& declaredType) {
    // The rules in their order: INT, then CHAR/CLOB/TEXT, then BLOB or no type, then
    // REAL/FLOA/DOUB, else NUMERIC.
    const std::string t = upper(declaredType);
    if (t.find("INT") != std::string::npos)
        return Affinity::Integer;
    if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
        t.find("TEXT") != std::string::npos)
        return Affinity::Text;
    if (t.empty() || t.find("BLOB") != std::string::npos)
        return Affinity::Blob;
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
        t.find("DOUB") != std::string::npos)
        return Affinity::Real;
    return Affinity::Numeric;
}

// small_ and tables_ are appended together so that index t names the same table in both. A
// three-column table gets a 384-byte grid.
void TableSet::add(TableDef table) {
    std::vector<uint8_t> small(table.columns.size() * kSmallTypes);
    for (size_t c = 0; c < table.columns.size(); ++c) {
        for (uint64_t st = 0; st < kSmallTypes; ++st)
            small[c * kSmallTypes + st] = columnFits(table.columns[c], st) ? 1 : 0;
    }
    small_.push_back(std::move(small));
    tables_.push_back(std::move(table));
}

int TableDef::column(const std::string& n) const {
    for (size_t k = 0; k < columns.size(); ++k) {
        if (sameName(columns[k].name, n))
            return static_cast<int>(k);
    }
    return -1;
}

const TableDef* TableSet::find(const std::string& name) const {
    const int k = index(name);
    return k < 0 ? nullptr : &tables_[static_cast<size_t>(k)];
}

int TableSet::index(const std::string& name) const {
    for (size_t k = 0; k < tables_.size(); ++k) {
        if (sameName(tables_[k].name, name))
            return static_cast<int>(k);
    }
    return -1;
}

int TableSet::maxColumns() const {
    size_t m = 0;
    for (const TableDef& t : tables_)
        m = std::max(m, t.columns.size());
    return static_cast<int>(m);
}

bool TableSet::fits(int t, const std::vector<uint64_t>& types) const {
    const TableDef& def = tables_[static_cast<size_t>(t)];
    const size_t n = types.size();
    // A table of 12 columns accepts records of 4 to 12 types; a record with no types fits no
    // table.
    if (n == 0 || n > def.columns.size() || n + kMaxMissingColumns < def.columns.size())
        return false;
    for (size_t k = 0; k < n; ++k) {
        if (!fits(t, static_cast<int>(k), types[k]))
            return false;
    }
    return true;
}

// Serial types 10 and 11 are reserved and fit no column. A Text column takes text or a blob but no
// number or constant (types 1 to 9). The numeric affinities take anything but a blob, and Blob
// takes every type.
bool TableSet::columnFits(const ColumnDef& c, uint64_t st) {
    if (st == 10 || st == 11)
        return false;
    if (c.rowidAlias)
        return st == 0;
    if (st == 0)
        return !c.notNull;
    switch (c.affinity) {
    case Affinity::Text:
        return isText(st) || isBlob(st);
    case Affinity::Integer:
    case Affinity::Real:
    case Affinity::Numeric:
        return !isBlob(st);
    case Affinity::Blob:
        break;
    }
    return true;
}

// The stable sort keeps the lower index first among rivals with equal column counts.
std::vector<int> TableSet::rivals(int t) const {
    const size_t ct = tables_[static_cast<size_t>(t)].columns.size();
    std::vector<int> out;
    for (size_t r = 0; r < tables_.size(); ++r) {
        const size_t cr = tables_[r].columns.size();
        if (static_cast<int>(r) != t && (cr < ct || (cr == ct && static_cast<int>(r) < t)))
            out.push_back(static_cast<int>(r));
    }
    std::stable_sort(out.begin(), out.end(), [&](int x, int y) {
        return tables_[static_cast<size_t>(x)].columns.size() >
               tables_[static_cast<size_t>(y)].columns.size();
    });
    return out;
}

int TableSet::match(const std::vector<uint64_t>& types) const {
    int best = -1;
    size_t bestMissing = 0;
    for (size_t t = 0; t < tables_.size(); ++t) {
        if (!fits(static_cast<int>(t), types))
            continue;
        const size_t missing = tables_[t].columns.size() - types.size();
        // The strict < keeps the earliest table on a tie. For five types that fit a 7-column table
        // at index 0 and a 5-column table at index 2, index 2 wins because it misses 0 columns
        // against 2.
        if (best < 0 || missing < bestMissing) {
            best = static_cast<int>(t);
            bestMissing = missing;
        }
    }
    return best;
}

} // namespace kestrova::recover
