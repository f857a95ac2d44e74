// Pieces the contacts, messages and calls rebuilds share: the stop test, value hashes,
// readable text, and one recovered row with its earlier versions.
#pragma once

#include "engine/recover/Rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrova::recover {

// Whether the run is to stop. Loops over whole tables ask every kCheckEvery rows, so that a
// stop is seen within milliseconds however large the phone.
constexpr size_t kCheckEvery = 4096;
inline bool stopAsked(const std::atomic<bool>* cancel, size_t step) {
    return step % kCheckEvery == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

inline uint64_t hashValue(uint64_t h, const Value& v) {
    const auto t = static_cast<uint8_t>(v.type);
    h = hashBytes(h, &t, 1);
    switch (v.type) {
    case Value::Type::Int:
        return hashBytes(h, &v.i, sizeof v.i);
    case Value::Type::Real:
        return hashBytes(h, &v.r, sizeof v.r);
    case Value::Type::Text:
    case Value::Type::Blob: {
        const uint64_t n = v.s.size();
        h = hashBytes(h, &n, sizeof n);
        return hashBytes(h, v.s.data(), v.s.size());
    }
    default:
        return h;
    }
}

inline constexpr uint64_t kHashSeed = 0xcbf29ce484222325ull;

// The hash of the columns `cols` of a row, one after another (a missing column as NULL).
template <class Row> uint64_t columnsHash(const Row& row, const std::vector<int>& cols) {
    uint64_t h = kHashSeed;
    for (int c : cols)
        h = hashValue(h, column(row, c));
    return h;
}

// The columnsHash of `cols` of every row of table `table` in the live state, into `out`;
// false when cancelled.
bool liveColumnsHashes(LiveDb& live, int table, const std::vector<int>& cols,
                       const std::atomic<bool>* cancel, std::unordered_set<uint64_t>& out);

// The column's quoted name for a query, or NULL for a column the table lacks (-1).
std::string columnName(const TableDef& def, int c);

// The columns `cols` of a table of `def`'s width marked, as Collector::keep takes them (-1s
// are left out).
std::vector<bool> columnMask(const TableDef& def, const std::vector<int>& cols);

// NULL, or an integer from `lo` to `hi`: what a column of codes or counts may hold.
inline bool nullOrIntIn(const Value& v, int64_t lo, int64_t hi) {
    return v.isNull() || (v.type == Value::Type::Int && v.i >= lo && v.i <= hi);
}

// A text a person could have written, without its leading and trailing blanks, or nothing.
std::optional<std::string> readable(const Value& v);

inline void addDistinct(std::vector<std::string>& list, const std::string& s) {
    if (std::find(list.begin(), list.end(), s) == list.end())
        list.push_back(s);
}

// One recovered row in its newest version, with the distinct earlier versions and every
// place any of them was found in.
struct Item {
    const Found* f = nullptr;
    std::vector<const Found*> earlier;
    unsigned places = 0;
};

// Every version of the wanted tables' rows in `path` and its side files, into `collector`,
// which is then finished. False when the run was stopped first.
bool collectRows(const std::string& path, LiveDb& live, const std::vector<bool>& wanted,
                 Collector& collector, const RecoverOptions& options,
                 const CellReader::Plausible& plausible);

// The rows found with a rowid, one item a rowid: the newest version (highest rank) wins and the
// places of all of them are kept.
std::map<int64_t, Item> newestByRowid(const std::deque<Found>& found);

// The end of a rebuild of dated items (messages, calls): nothing, with the reason, when the
// live state was damaged; otherwise the items by date, oldest first, those without a date last.
template <class Items> bool finishByDate(Items& items, const LiveDb& live, std::string* error) {
    if (live.damaged()) {
        items.clear();
        if (error)
            *error = "damaged database: its live state cannot be read in full";
        return false;
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a.dateMs.value_or(INT64_MAX) < b.dateMs.value_or(INT64_MAX);
    });
    return true;
}

// The rows of one table of dated items (messages, calls) found in a database and its side
// files, each version once, as items (`itemsOf`). A row is one the phone shows when the live
// state holds its rowid with the same date or the same `sameAs` columns, or, found without a
// rowid, when a live row has its `content`; unless the state was salvaged, where a row that
// may lie on a missing page, or has no rowid, counts as shown.
struct DatedTable {
    int table = -1;
    int date = -1;
    std::vector<int> content; // what tells one item from another, the date among them
    std::vector<int> sameAs;  // what a rowid reused for another item would change
    std::vector<int> kept;    // the columns the rebuild reads
};
class DatedRows {
public:
    // False when the run was stopped first.
    bool collect(const std::string& path, LiveDb& live, const DatedTable& t,
                 const CellReader::Plausible& plausible, const RecoverOptions& options);
    // Valid while this object lives.
    const std::vector<Item>& items() const { return items_; }

private:
    std::unique_ptr<Collector> collector_;
    std::vector<Item> items_;
};

// The items of a table's rows: one a rowid (`newestByRowid`), and each row found without a
// rowid merged into an item whose `content` columns it equals (its places added), or an item of
// its own. `hashOf` hashes those columns, so that each row finds its equal at once.
std::vector<Item> itemsOf(const std::deque<Found>& found, const std::vector<int>& content,
                          const std::function<uint64_t(const PackedRecord&)>& hashOf);

} // namespace kestrova::recover
