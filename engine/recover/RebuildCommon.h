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
#include <optional>
#include <string>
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

// The items of a table's rows: one a rowid (`newestByRowid`), and each row found without a
// rowid merged into an item whose `content` columns it equals (its places added), or an item of
// its own. `hashOf` hashes those columns, so that each row finds its equal at once.
std::vector<Item> itemsOf(const std::deque<Found>& found, const std::vector<int>& content,
                          const std::function<uint64_t(const PackedRecord&)>& hashOf);

} // namespace kestrova::recover
