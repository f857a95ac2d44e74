// Collecting found rows and grouping them into contacts and messages.
//
// Rows arrive from every page version, many of them many times (each frame of a page holds
// the same unchanged rows). The collector keeps one copy of each distinct row with the set
// of places it was seen in, and drops at once every row the live state holds unchanged, so
// that memory grows with what is recovered, not with the size of the database.
#pragma once

#include "engine/recover/LiveDb.h"
#include "engine/recover/PageSource.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kestrova::recover {

// A row kept compactly: the non-null columns other than blobs (which no field uses), each
// as its column number, type and bytes. Many thousands of rows may be held at once.
class PackedRecord {
public:
    PackedRecord() = default;
    // `keep`, when not empty, names the columns kept (by index); others read as NULL.
    explicit PackedRecord(const Record& rec, const std::vector<bool>& keep = {});
    Value column(int c) const; // NULL when absent
    std::optional<int64_t> rowid() const;

private:
    // Whether there is a rowid, then the rowid; then each value kept, by ascending column:
    // its column, its type and its value (integers and lengths as varints, integers
    // zigzagged). Short rows stay within the string itself.
    std::string bytes_;
};

struct Found {
    PackedRecord rec;
    Rank rank = 0;
    int table = -1;
    unsigned places = 0;
};

// A map of 64-bit keys to values in one open-addressed array: millions of keys pass through
// (row hashes, raw contact ids), and a node per key would cost more than the rows. With
// `NoValue` it is a set of eight bytes a key.
struct NoValue {};
template <typename V> class FlatHash {
public:
    // The value stored for `key`, or nullptr.
    V* find(uint64_t key) {
        if (key == 0)
            return hasZero_ ? &zeroValue_ : nullptr;
        if (slots_.empty())
            return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = home(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i].key == key)
                return &slots_[i].value;
            if (slots_[i].key == 0)
                return nullptr;
        }
    }
    // Stores `value` for `key`; true when the key was not there before.
    bool insert(uint64_t key, V value = V()) {
        if (key == 0) {
            const bool added = !hasZero_;
            hasZero_ = true;
            zeroValue_ = value;
            return added;
        }
        // Maps fill to a half, sets (eight bytes a slot) to three quarters.
        if ((used_ + 1) * (kIsSet ? 4 : 2) > slots_.size() * (kIsSet ? 3 : 1))
            grow();
        const size_t mask = slots_.size() - 1;
        size_t i = home(key) & mask;
        while (slots_[i].key != 0 && slots_[i].key != key)
            i = (i + 1) & mask;
        const bool added = slots_[i].key == 0;
        if (added)
            ++used_;
        slots_[i] = Slot{key, value};
        return added;
    }
    void clear() {
        std::vector<Slot>().swap(slots_);
        used_ = 0;
        hasZero_ = false;
    }

private:
    static constexpr bool kIsSet = std::is_same_v<V, NoValue>;
    struct Slot {
        uint64_t key = 0; // 0: empty (the key 0 is kept apart)
        [[no_unique_address]] V value{};
    };
    static size_t home(uint64_t key) {
        return static_cast<size_t>(key * 0x9e3779b97f4a7c15ull >> 20);
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(std::max<size_t>(1024, old.size() * 2));
        used_ = 0;
        for (const Slot& s : old) {
            if (s.key != 0)
                insert(s.key, s.value);
        }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
    bool hasZero_ = false;
    V zeroValue_{};
};
using FlatMap = FlatHash<int64_t>;
using FlatSet = FlatHash<NoValue>;

// Whether a row is one the phone still shows, unchanged; `Later` when that can be told only
// once the scan is done (see Collector::settle).
enum class Liveness { Live, NotLive, Later };

class Collector {
public:
    // `isLive` says whether a row is one the phone still shows, unchanged.
    using LiveTest = std::function<bool(int table, const Record& rec)>;
    explicit Collector(LiveTest isLive)
        : isLive_([test = std::move(isLive)](int table, const Record& rec, int64_t&, uint64_t&) {
              return test(table, rec) ? Liveness::Live : Liveness::NotLive;
          }) {}
    // A row answered `Later` is kept with the two words the test gave for it, and asked about
    // again by settle().
    using DeferringTest =
        std::function<Liveness(int table, const Record& rec, int64_t& key, uint64_t& hash)>;
    explicit Collector(DeferringTest isLive) : isLive_(std::move(isLive)) {}
    // The columns of table `t` the rebuild reads; the others are not kept.
    void keep(int table, std::vector<bool> columns) {
        if (keep_.size() <= static_cast<size_t>(table))
            keep_.resize(static_cast<size_t>(table) + 1);
        keep_[static_cast<size_t>(table)] = std::move(columns);
    }
    const std::vector<bool>& kept(int table) const {
        static const std::vector<bool> all;
        return static_cast<size_t>(table) < keep_.size() ? keep_[static_cast<size_t>(table)] : all;
    }

    void add(int table, const Record& rec, unsigned place, Rank rank);
    std::deque<Found>& found() { return found_; }
    // Drops the index of rows seen, once no more rows come.
    void finish() { seen_.clear(); }
    // Drops the rows answered `Later` that `isLive` (given their table and two words) now
    // finds live; the others keep their order.
    void settle(const std::function<bool(int table, int64_t key, uint64_t hash)>& isLive);

private:
    struct Pending {
        size_t index; // in found_
        int64_t key;
        uint64_t hash;
    };
    DeferringTest isLive_;
    FlatMap seen_;            // row hash -> index in found_, or -1 live
    std::deque<Found> found_; // a deque: the rebuild frees its rows group by group
    std::deque<Pending> pending_;
    std::vector<std::vector<bool>> keep_;
};

// The same content in the columns `cols` (indices; a missing column reads as NULL).
bool sameColumns(const Record& a, const Record& b, const std::vector<int>& colsA,
                 const std::vector<int>& colsB);
bool sameColumns(const PackedRecord& a, const PackedRecord& b, const std::vector<int>& colsA,
                 const std::vector<int>& colsB);

// The value of column `c`, or NULL when the record is shorter or `c` is -1.
const Value& column(const Record& rec, int c);
Value column(const PackedRecord& rec, int c);

// Runs the recoveries on an opened live state (RebuildContacts.cpp, RebuildMessages.cpp,
// RebuildCalls.cpp).
bool rebuildContacts(const std::string& path, LiveDb& live, const RecoverOptions& options,
                     RecoveredContacts& out, std::string* error);
bool rebuildMessages(const std::string& path, LiveDb& live, const NumberBook& book,
                     const RecoverOptions& options, RecoveredMessages& out, std::string* error);
bool rebuildCalls(const std::string& path, LiveDb& live, const NumberBook& book,
                  const RecoverOptions& options, RecoveredCalls& out, std::string* error);

// Adds the numbers of the live contacts in `live` to `book`; false when cancelled.
bool addLiveNumbers(LiveDb& live, NumberBook& book, const std::atomic<bool>* cancel = nullptr);

} // namespace kestrova::recover
