/*
 * Rows from every page version are gathered here into one compact, deduplicated store and then
 * grouped into items. Collector::add hashes each row, folds repeats into the first copy's place
 * bits and highest rank, asks the liveness test once per distinct row, and stores the rest as
 * PackedRecords holding only the columns kept for their table. collectRows feeds scanPages into a
 * collector and then drops its index of seen rows. DatedRows::collect builds the liveness test for
 * one table from live rowids and live content hashes, then groups what was found by rowid with
 * itemsOf.
 */
#include "engine/recover/Rebuild.h"

#include "engine/recover/RebuildCommon.h"

#include "engine/recover/PageSource.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace kestrova::recover {

namespace {

// Needs static storage because column() returns a reference.
const Value kNull{};

// The table and rowid enter the hash too, so equal columns in two tables, or under two rowids,
// count as distinct rows; a missing rowid hashes as INT64_MIN.
uint64_t hashRow(int table, const Record& rec) {
    uint64_t h = kHashSeed;
    h = hashBytes(h, &table, sizeof table);
    const int64_t rowid = rec.rowid.value_or(INT64_MIN);
    h = hashBytes(h, &rowid, sizeof rowid);
    for (const Value& v : rec.cols)
        h = hashValue(h, v);
    return h;
}

} // namespace

// Negative or past-the-end indices give NULL, so a record read with fewer columns than the table
// compares as NULL in the rest.
const Value& column(const Record& rec, int c) {
    if (c < 0 || static_cast<size_t>(c) >= rec.cols.size())
        return kNull;
    return rec.cols[static_cast<size_t>(c)];
}

bool sameColumns(const Record& a, const Record& b, const std::vector<int>& colsA,
                 const std::vector<int>& colsB) {
    // Pairs are compared only up to the shorter list; empty lists give true.
    for (size_t k = 0; k < colsA.size() && k < colsB.size(); ++k) {
        if (!(column(a, colsA[k]) == column(b, colsB[k])))
            return false;
    }
    return true;
}

namespace {

// Seven bits per byte, lowest first, with the high bit set on every byte but the last; 300 becomes
// 0xAC 0x02.
void putVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// A varint of putVarint() from `p`, not reading at or past `end`.
inline uint64_t getVarint(const uint8_t*& p, const uint8_t* end) {
    if (p < end && *p < 0x80)
        return *p++; // the common one-byte case
    uint64_t v = 0;
    // Stops at `end` or after 64 bits; a varint cut off by `end` yields the bits read so far.
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0)
            break;
    }
    return v;
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negative numbers stay short varints.
uint64_t zigzag(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
int64_t unzigzag(uint64_t v) {
    // Inverse of zigzag: 3 gives 1 ^ -1 = -2.
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

} // namespace

// NULLs, blobs and columns outside a non-empty `keep` are left out and read back as NULL. Columns
// are written in ascending order, which column() relies on to stop early.
PackedRecord::PackedRecord(const Record& rec, const std::vector<bool>& keep) {
    bytes_ += static_cast<char>(rec.rowid ? 1 : 0);
    if (rec.rowid)
        putVarint(bytes_, zigzag(*rec.rowid));
    for (size_t c = 0; c < rec.cols.size(); ++c) {
        const Value& v = rec.cols[c];
        if (v.isNull() || v.type == Value::Type::Blob ||
            (!keep.empty() && (c >= keep.size() || !keep[c])))
            continue;
        putVarint(bytes_, c);
        // The type is the enum's value cast to one byte; column() casts it back.
        bytes_ += static_cast<char>(v.type);
        if (v.type == Value::Type::Text) {
            putVarint(bytes_, v.s.size());
            bytes_ += v.s;
        } else if (v.type == Value::Type::Int) {
            putVarint(bytes_, zigzag(v.i));
        } else {
            static_assert(sizeof v.r == 8);
            // Reals are stored as their raw eight bytes in host order.
            bytes_.append(reinterpret_cast<const char*>(&v.r), 8);
        }
    }
    // Many rows are held at once, so spare capacity left from appending is released.
    bytes_.shrink_to_fit();
}

std::optional<int64_t> PackedRecord::rowid() const {
    if (bytes_.empty() || bytes_[0] == 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data()) + 1;
    // The rowid varint follows the one-byte flag.
    return unzigzag(getVarint(p, p + bytes_.size() - 1));
}

Value PackedRecord::column(int c) const {
    Value v;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data());
    const uint8_t* end = p + bytes_.size();
    if (p == end)
        return v;
    // Skips the flag byte and, when present, the rowid.
    if (*p++ != 0)
        getVarint(p, end); // the rowid
    const auto want = static_cast<uint64_t>(c);
    while (p < end) {
        const uint64_t col = getVarint(p, end);
        // Since columns ascend, passing `want` means the column was not stored and reads as NULL;
        // `p >= end` here means the record ends after a column number.
        if (p >= end || col > want)
            break;
        const auto type = static_cast<Value::Type>(*p++);
        if (type == Value::Type::Text) {
            // The length is clamped to the bytes left, so a truncated text is never read past
            // `end`.
            const size_t len = static_cast<size_t>(std::min<uint64_t>(getVarint(p, end), end - p));
            if (col == want) {
                v.type = type;
                v.s.assign(reinterpret_cast<const char*>(p), len);
                return v;
            }
            p += len;
        } else if (type == Value::Type::Int) {
            const uint64_t i = getVarint(p, end);
            if (col == want) {
                v.type = type;
                v.i = unzigzag(i);
                return v;
            }
        } else {
            // A real is returned only when all eight bytes remain.
            if (col == want && end - p >= 8) {
                v.type = type;
                std::memcpy(&v.r, p, 8);
                return v;
            }
            p += std::min<ptrdiff_t>(8, end - p);
        }
    }
    return v;
}

// A negative index gives NULL without decoding; an index past the last stored column also ends as
// NULL.
Value column(const PackedRecord& rec, int c) {
    return c < 0 ? Value() : rec.column(c);
}

bool sameColumns(const PackedRecord& a, const PackedRecord& b, const std::vector<int>& colsA,
                 const std::vector<int>& colsB) {
    for (size_t k = 0; k < colsA.size() && k < colsB.size(); ++k) {
        if (!(column(a, colsA[k]) == column(b, colsB[k])))
            return false;
    }
    return true;
}

void Collector::add(int table, const Record& rec, unsigned place, Rank rank) {
    // A repeat of a live row (stored as -1) is ignored; any other repeat only adds its place bits
    // and keeps the higher rank, so the test is asked once per distinct row.
    const uint64_t h = hashRow(table, rec);
    if (const int64_t* at = seen_.find(h)) {
        if (*at >= 0) {
            Found& f = found_[static_cast<size_t>(*at)];
            f.places |= place;
            f.rank = std::max(f.rank, rank);
        }
        return;
    }
    int64_t key = 0;
    uint64_t hash = 0;
    const Liveness answer = isLive_(table, rec, key, hash);
    if (answer == Liveness::Live) {
        seen_.insert(h, -1);
        return;
    }
    if (answer == Liveness::Later)
        pending_.push_back(Pending{found_.size(), key, hash});
    seen_.insert(h, static_cast<int64_t>(found_.size()));
    found_.push_back(Found{PackedRecord(rec, kept(table)), rank, table, place});
}

// Pending indices are positions in found_ from add(), so found_ must not be shortened or reordered
// before this runs. Example: five rows with pending rows 1 and 3 found live leaves rows 0, 2, 4 at
// positions 0, 1, 2.
void Collector::settle(const std::function<bool(int table, int64_t key, uint64_t hash)>& isLive) {
    std::vector<bool> drop(found_.size(), false);
    bool any = false;
    for (const Pending& p : pending_) {
        if (isLive(found_[p.index].table, p.key, p.hash))
            any = drop[p.index] = true;
    }
    // Swapping with an empty deque releases the pending entries' memory, not just their contents.
    std::deque<Pending>().swap(pending_);
    if (!any)
        return;
    size_t kept = 0;
    for (size_t k = 0; k < found_.size(); ++k) {
        if (drop[k])
            continue;
        if (kept != k)
            found_[kept] = std::move(found_[k]);
        ++kept;
    }
    found_.resize(kept);
}

// Each live row's values are hashed in SELECT order from kHashSeed. Cancellation is checked per
// row through stopAsked; false only when cancelled, while a failed query is passed to noteFailure
// and still returns true.
bool liveColumnsHashes(LiveDb& live, int table, const std::vector<int>& cols,
                       const std::atomic<bool>* cancel, std::unordered_set<uint64_t>& out) {
    const TableDef& def = live.tables().tables()[static_cast<size_t>(table)];
    std::string sql = "SELECT ";
    for (size_t k = 0; k < cols.size(); ++k)
        sql += (k ? ", " : "") + columnName(def, cols[k]);
    Statement q(live.db(), sql + " FROM " + quotedName(def.name));
    for (size_t row = 1; q.step(); ++row) {
        if (stopAsked(cancel, row))
            return false;
        uint64_t h = kHashSeed;
        for (int k = 0; k < q.columns(); ++k)
            h = hashValue(h, q.value(k));
        out.insert(h);
    }
    live.noteFailure(q);
    return true;
}

std::string columnName(const TableDef& def, int c) {
    // A negative index becomes a literal NULL, keeping SELECT positions aligned with `cols`.
    return c >= 0 ? quotedName(def.columns[static_cast<size_t>(c)].name) : std::string("NULL");
}

std::vector<bool> columnMask(const TableDef& def, const std::vector<int>& cols) {
    // The mask spans all table columns; negative indices mark nothing.
    std::vector<bool> m(def.columns.size(), false);
    for (int c : cols) {
        if (c >= 0)
            m[static_cast<size_t>(c)] = true;
    }
    return m;
}

// A text a person could have written, or nothing.
std::optional<std::string> readable(const Value& v) {
    std::optional<std::string> t = v.text();
    if (!t || t->empty() || !readableText(*t))
        return std::nullopt;
    // Leading and trailing blanks carry nothing.
    const size_t a = t->find_first_not_of(" \t\r\n");
    // Text of blanks only gives nothing.
    if (a == std::string::npos)
        return std::nullopt;
    const size_t b = t->find_last_not_of(" \t\r\n");
    // For "  hi\n", a is 2 and b is 3, giving "hi".
    return t->substr(a, b - a + 1);
}

// Reuses the -wal the live state already read, when it has one; finish() runs only when the scan
// was not cancelled.
bool collectRows(const std::string& path, LiveDb& live, const std::vector<bool>& wanted,
                 Collector& collector, const RecoverOptions& options,
                 const CellReader::Plausible& plausible) {
    if (!scanPages(
            path, live.tables(), wanted,
            [&](int table, const Record& rec, unsigned place, Rank rank) {
                collector.add(table, rec, place, rank);
            },
            options, plausible, live.pages() ? live.pages()->log() : nullptr))
        return false;
    collector.finish();
    return true;
}

bool DatedRows::collect(const std::string& path, LiveDb& live, const DatedTable& t,
                        const CellReader::Plausible& plausible, const RecoverOptions& options) {
    // Live items by their content, for rows that lost their rowid.
    std::unordered_set<uint64_t> liveContent;
    if (!liveColumnsHashes(live, t.table, t.content, options.cancel, liveContent))
        return false;
    collector_ = std::make_unique<Collector>(
        [&live, t, liveContent = std::move(liveContent)](int table, const Record& rec) {
            // On a salvaged live state, a row without a rowid, or whose rowid mayHide reports,
            // counts as live and is dropped.
            if (live.salvaged() && (!rec.rowid || live.mayHide(table, *rec.rowid)))
                return true;
            if (rec.rowid) {
                Record liveRow;
                // A rowid the live state lacks marks the row as not live.
                if (!live.rowByRowid(table, *rec.rowid, liveRow))
                    return false;
                // The same item unless the rowid was reused for another one.
                return column(rec, t.date) == column(liveRow, t.date) ||
                       sameColumns(rec, liveRow, t.sameAs, t.sameAs);
            }
            // A row without a rowid is live when its content columns hash like a live row's.
            return liveContent.count(columnsHash(rec, t.content)) > 0;
        });
    const TableDef& def = live.tables().tables()[static_cast<size_t>(t.table)];
    // Only the columns in t.kept are packed; the others read as NULL later.
    collector_->keep(t.table, columnMask(def, t.kept));
    // Only this one table is scanned for rows.
    std::vector<bool> wanted(live.tables().tables().size(), false);
    wanted[static_cast<size_t>(t.table)] = true;
    if (!collectRows(path, live, wanted, *collector_, options, plausible))
        return false;
    // Versions by rowid, the newest winning; rows without one merge into an equal version.
    items_ = itemsOf(collector_->found(), t.content,
                     [&](const PackedRecord& r) { return columnsHash(r, t.content); });
    return true;
}

// Per rowid the highest rank wins, ties keeping the first seen, while place bits gather from every
// version. Items point into `found`, which must outlive them and stay unchanged.
std::map<int64_t, Item> newestByRowid(const std::deque<Found>& found) {
    std::map<int64_t, Item> byRowid;
    for (const Found& f : found) {
        if (!f.rec.rowid())
            continue;
        Item& it = byRowid[*f.rec.rowid()];
        if (it.f == nullptr || f.rank > it.f->rank)
            it.f = &f;
        it.places |= f.places;
    }
    return byRowid;
}

std::vector<Item> itemsOf(const std::deque<Found>& found, const std::vector<int>& content,
                          const std::function<uint64_t(const PackedRecord&)>& hashOf) {
    std::vector<Item> items;
    std::unordered_multimap<uint64_t, size_t> byContent;
    // Rowid items come first, in rowid order from the map.
    for (auto& [id, it] : newestByRowid(found)) {
        byContent.emplace(hashOf(it.f->rec), items.size());
        items.push_back(it);
    }
    for (const Found& f : found) {
        if (f.rec.rowid())
            continue;
        const uint64_t h = hashOf(f.rec);
        bool merged = false;
        // The hash only narrows the search; sameColumns on the content columns confirms a match
        // before merging.
        for (auto [a, b] = byContent.equal_range(h); a != b && !merged; ++a) {
            Item& it = items[a->second];
            if (sameColumns(f.rec, it.f->rec, content, content)) {
                it.places |= f.places;
                merged = true;
            }
        }
        if (!merged) {
            byContent.emplace(h, items.size());
            // A rowless row matching no item becomes its own item, which later rowless rows with
            // equal content merge into.
            items.push_back(Item{&f, {}, f.places});
        }
    }
    return items;
}

} // namespace kestrova::recover
