// The contacts rebuild: live raw contacts, found data and raw contact rows grouped into
// contacts, and the live numbers messages are named from.
#include "engine/recover/Rebuild.h"

#include "engine/recover/IndexTraces.h"
#include "engine/recover/RebuildCommon.h"
#include "engine/recover/TableTree.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace kestrova::recover {

const char* phoneTypeName(int64_t t) {
    static const char* const kNames[] = {
        nullptr, "home",     "mobile",  "work",         "fax_work",   "fax_home",  "pager",
        "other", "callback", "car",     "company_main", "isdn",       "main",      "other_fax",
        "radio", "telex",    "tty_tdd", "work_mobile",  "work_pager", "assistant", "mms"};
    if (t >= 1 && t <= 20)
        return kNames[t];
    return nullptr;
}

const char* emailTypeName(int64_t t) {
    static const char* const kNames[] = {nullptr, "home", "work", "other", "mobile"};
    if (t >= 1 && t <= 4)
        return kNames[t];
    return nullptr;
}

namespace {

// The type of a phone or e-mail row: its type code's name, or the custom label (type 0).
std::optional<std::string> typeLabel(const Value& code, const Value& label, bool phone) {
    const std::optional<int64_t> t = code.integer();
    if (t && *t != 0) {
        const char* n = phone ? phoneTypeName(*t) : emailTypeName(*t);
        if (n)
            return std::string(n);
        return std::nullopt;
    }
    if (t && *t == 0)
        return readable(label);
    return std::nullopt;
}

constexpr const char* kMimeName = "vnd.android.cursor.item/name";
constexpr const char* kMimePhone = "vnd.android.cursor.item/phone_v2";
constexpr const char* kMimeEmail = "vnd.android.cursor.item/email_v2";
constexpr const char* kMimeOrg = "vnd.android.cursor.item/organization";
constexpr const char* kMimeNote = "vnd.android.cursor.item/note";
constexpr const char* kMimePostal = "vnd.android.cursor.item/postal-address_v2";
constexpr const char* kMimeWebsite = "vnd.android.cursor.item/website";
constexpr const char* kMimeNickname = "vnd.android.cursor.item/nickname";

struct ContactsSchema {
    int data = -1, raw = -1;
    // data
    int mimetype = -1, rawId = -1;
    int d[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}; // data1..15
    std::vector<int> dataContent; // mimetype, raw_contact_id, data1..data15
    // raw_contacts
    int displayName = -1, deleted = -1, accountId = -1, accountName = -1, contactId = -1;
    int displayNameAlt = -1;
    // How many times a row was written: of two versions found in equally new places, the
    // higher is the later one.
    int dataVersion = -1, rawVersion = -1;

    bool read(const TableSet& tables) {
        data = tables.index("data");
        raw = tables.index("raw_contacts");
        if (data < 0 || raw < 0)
            return false;
        const TableDef& dd = tables.tables()[static_cast<size_t>(data)];
        mimetype = dd.column("mimetype_id");
        rawId = dd.column("raw_contact_id");
        if (mimetype < 0 || rawId < 0)
            return false;
        dataContent = {mimetype, rawId};
        for (int k = 1; k <= 15; ++k) {
            d[k] = dd.column("data" + std::to_string(k));
            dataContent.push_back(d[k]);
        }
        const TableDef& rd = tables.tables()[static_cast<size_t>(raw)];
        displayName = rd.column("display_name");
        displayNameAlt = rd.column("display_name_alt");
        deleted = rd.column("deleted");
        accountId = rd.column("account_id");
        accountName = rd.column("account_name");
        contactId = rd.column("contact_id");
        dataVersion = dd.column("data_version");
        rawVersion = rd.column("version");
        return true;
    }
};

uint64_t textHash(const std::string& s) {
    return hashBytes(kHashSeed, s.data(), s.size());
}

// An integer column as Value::integer reads it, without making a Value of it.
std::optional<int64_t> integerColumn(const Statement& q, int c) {
    if (sqlite3_column_type(q.raw(), c) == SQLITE_INTEGER)
        return sqlite3_column_int64(q.raw(), c);
    return q.value(c).integer();
}

// The live raw contacts, in sorted arrays: a phone with a million data rows has a few hundred
// thousand of them.
struct LiveContacts {
    std::vector<std::pair<int64_t, bool>> raws; // raw contact id -> deleted flag, by id

    const bool* deleted(int64_t id) const {
        auto it = std::lower_bound(raws.begin(), raws.end(), std::make_pair(id, false));
        return it != raws.end() && it->first == id ? &it->second : nullptr;
    }
    // Whether a live raw contact is named `nameHash` (textHash).
    bool hasName(uint64_t nameHash) const {
        readNames();
        sortNames();
        return std::binary_search(names_.begin(), names_.end(), nameHash);
    }
    void reserve(size_t n) {
        raws.reserve(n);
        names_.reserve(n);
        owners_.reserve(n);
    }
    // The names are asked for only while rows are collected; their memory goes after that.
    void dropNames() { std::vector<uint64_t>().swap(names_); }
    // Only the owners of these contact ids (sorted) are asked for from now on.
    void keepOwners(const std::vector<int64_t>& ids) {
        readNames();
        std::vector<std::pair<int64_t, int64_t>> kept;
        for (const auto& o : owners_) {
            if (std::binary_search(ids.begin(), ids.end(), o.first))
                kept.push_back(o);
        }
        owners_.swap(kept);
        ownersSorted_ = false;
    }
    std::optional<int64_t> ownerOf(int64_t contactId) const {
        readNames();
        if (!ownersSorted_) {
            ownersSorted_ = true;
            std::sort(owners_.begin(), owners_.end());
        }
        auto it = std::lower_bound(owners_.begin(), owners_.end(),
                                   std::make_pair(contactId, std::numeric_limits<int64_t>::min()));
        if (it == owners_.end() || it->first != contactId)
            return std::nullopt;
        // A contact_id shared by several raw contacts has no one owner.
        if (it + 1 != owners_.end() && (it + 1)->first == contactId)
            return -1;
        return it->second;
    }
    std::map<int64_t, std::string> mimetypes;

    // Where the names are read from when first asked for: only raw contact rows that lost
    // their rowid need them.
    LiveDb* live = nullptr;
    const ContactsSchema* schema = nullptr;

    // Every raw contact from the table's tree at `root`, names and owners included; false when
    // the tree cannot be read in full or `cancel` became true.
    bool readRows(const CurrentPages& pages, uint32_t root, const std::atomic<bool>* cancel);

private:
    void readNames() const;
    void sortNames() const {
        if (!namesSorted_) {
            namesSorted_ = true;
            std::sort(names_.begin(), names_.end());
            names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
        }
    }
    void addName(const uint8_t* text, size_t bytes, int64_t id, std::optional<int64_t> contact,
                 bool deleted) const;
    // Both are filled in table order and sorted when first asked: appending and one sort
    // cost a fraction of the cache misses of a hash table of this size.
    mutable bool namesRead_ = false;
    mutable bool namesSorted_ = false;
    mutable bool ownersSorted_ = false;
    mutable std::vector<uint64_t> names_; // hashes of the display names
    // (contact_id, the raw contact shown under it or -1 when it is marked deleted), sorted
    mutable std::vector<std::pair<int64_t, int64_t>> owners_;
};

void LiveContacts::addName(const uint8_t* text, size_t bytes, int64_t id,
                           std::optional<int64_t> contact, bool deleted) const {
    if (text != nullptr)
        names_.push_back(hashBytes(kHashSeed, text, bytes));
    if (contact)
        owners_.emplace_back(*contact, deleted ? -1 : id);
}

bool LiveContacts::readRows(const CurrentPages& pages, uint32_t root,
                            const std::atomic<bool>* cancel) {
    namesRead_ = true;
    const ContactsSchema& s = *schema;
    const bool whole = forEachRow(
        pages, root, {s.deleted, s.displayName, s.contactId},
        [&](const Record& rec) {
            const int64_t id = *rec.rowid;
            const bool deleted = column(rec, s.deleted).integer().value_or(0) != 0;
            raws.emplace_back(id, deleted);
            const Value& name = column(rec, s.displayName);
            const bool text = name.type == Value::Type::Text;
            addName(text ? reinterpret_cast<const uint8_t*>(name.s.data()) : nullptr, name.s.size(),
                    id, column(rec, s.contactId).integer(), deleted);
        },
        cancel);
    if (!std::is_sorted(raws.begin(), raws.end()))
        std::sort(raws.begin(), raws.end());
    // Sorted here, on the walk's thread, rather than when first asked for.
    sortNames();
    return whole;
}

void LiveContacts::readNames() const {
    if (namesRead_ || live == nullptr)
        return;
    namesRead_ = true;
    const TableDef& rd = live->tables().tables()[static_cast<size_t>(schema->raw)];
    Statement q(live->db(), "SELECT _id, " + columnName(rd, schema->deleted) + ", " +
                                columnName(rd, schema->displayName) + ", " +
                                columnName(rd, schema->contactId) + " FROM raw_contacts");
    while (q.step()) {
        const std::optional<int64_t> id = integerColumn(q, 0);
        if (!id)
            continue;
        const bool deleted = integerColumn(q, 1).value_or(0) != 0;
        const bool text = sqlite3_column_type(q.raw(), 2) == SQLITE_TEXT;
        addName(text ? sqlite3_column_text(q.raw(), 2) : nullptr,
                static_cast<size_t>(sqlite3_column_bytes(q.raw(), 2)), *id, integerColumn(q, 3),
                deleted);
    }
    live->noteFailure(q);
}

void readMimetypes(LiveDb& live, LiveContacts& out) {
    if (live.tables().index("mimetypes") < 0)
        return;
    Statement m(live.db(), "SELECT _id, mimetype FROM mimetypes");
    while (m.step()) {
        const std::optional<int64_t> id = m.value(0).integer();
        const std::optional<std::string> n = m.value(1).text();
        if (id && n)
            out.mimetypes[*id] = *n;
    }
    live.noteFailure(m);
}

// The live raw contacts through SQLite, when their table's pages cannot be walked. False when
// cancelled.
bool loadLiveRows(LiveDb& live, const ContactsSchema& s, LiveContacts& out,
                  const std::atomic<bool>* cancel) {
    const TableDef& rd = live.tables().tables()[static_cast<size_t>(s.raw)];
    Statement q(live.db(), "SELECT _id, " + columnName(rd, s.deleted) + " FROM raw_contacts");
    for (size_t row = 1; q.step(); ++row) {
        if (stopAsked(cancel, row))
            return false;
        if (const std::optional<int64_t> id = integerColumn(q, 0))
            out.raws.emplace_back(*id, integerColumn(q, 1).value_or(0) != 0);
    }
    live.noteFailure(q);
    // SQLite gives them in rowid order already, unless the table is damaged.
    if (!std::is_sorted(out.raws.begin(), out.raws.end()))
        std::sort(out.raws.begin(), out.raws.end());
    return true;
}

// The live raw contacts, read straight from their table's pages (a few times quicker than
// through SQLite on a phone of a million rows, and every column wanted comes in the same
// pass) on a thread of their own, while the files are scanned: on such a phone the two take
// about as long. Nothing of `lc` but its mimetypes may be used until done() returned.
class LiveWalk {
    static constexpr int64_t kMostReserved = int64_t{1} << 22;

public:
    LiveWalk(LiveDb& live, const ContactsSchema& s, LiveContacts& lc,
             const std::atomic<bool>* cancel)
        : live_(live), cancel_(cancel) {
        lc.live = &live;
        lc.schema = &s;
        readMimetypes(live, lc);
        const TableDef& rd = live.tables().tables()[static_cast<size_t>(s.raw)];
        if (live.pages() != nullptr && rd.rootPage != 0) {
            walked_ = true;
            // Room for as many raw contacts as the largest rowid allows (at most a few
            // million): growing by copies took a tenth of the walk. Room not used is never
            // touched, so it costs no memory.
            Statement most(live.db(), "SELECT max(rowid) FROM raw_contacts");
            if (most.step()) {
                if (const std::optional<int64_t> m = most.value(0).integer(); m && *m > 0)
                    lc.reserve(static_cast<size_t>(std::min<int64_t>(*m, kMostReserved)));
            }
            thread_ = std::thread([this, &lc, root = rd.rootPage] {
                whole_ = lc.readRows(*live_.pages(), root, cancel_);
            });
        } else {
            stopped_ = !loadLiveRows(live, s, lc, cancel);
        }
    }
    ~LiveWalk() {
        if (thread_.joinable())
            thread_.join();
    }
    LiveWalk(const LiveWalk&) = delete;
    LiveWalk& operator=(const LiveWalk&) = delete;

    // Waits for the walk; false when it was cancelled. A walk that could not read the whole
    // table marks the live state damaged.
    bool done() {
        if (thread_.joinable())
            thread_.join();
        if (walked_ && !whole_) {
            if (stopAsked(cancel_, 0))
                return false;
            live_.noteDamage();
            whole_ = true;
        }
        return !stopped_;
    }

private:
    LiveDb& live_;
    const std::atomic<bool>* cancel_;
    bool walked_ = false;
    bool whole_ = true;
    bool stopped_ = false;
    std::thread thread_;
};

// The live data rows of raw contacts. With an index on data(raw_contact_id) the rows of
// one raw contact are looked up through it; without one (older or damaged schemas, a salvaged
// copy) every look-up would read the whole table, so the table is read once for all of them
// instead: the work grows with the table whichever indexes the file has.
class LiveDataRows {
public:
    LiveDataRows(LiveDb& live, const ContactsSchema& s) : live_(live), s_(s) {
        const TableDef& dd = live.tables().tables()[static_cast<size_t>(s.data)];
        const std::string rawCol = quotedName(dd.columns[static_cast<size_t>(s.rawId)].name);
        std::string cols = quotedName(dd.columns[static_cast<size_t>(s.mimetype)].name);
        liveContent_ = {0};
        carvedContent_ = {s.mimetype};
        for (int k = 1; k <= 15; ++k) {
            if (s.d[k] >= 0) {
                cols += ", " + quotedName(dd.columns[static_cast<size_t>(s.d[k])].name);
                liveContent_.push_back(static_cast<int>(liveContent_.size()));
                carvedContent_.push_back(s.d[k]);
            }
        }
        contentSql_ = "SELECT " + cols + " FROM data WHERE " + rawCol + "=?";
        allSql_ = "SELECT " + rawCol + ", " + cols + " FROM data";
        rowsSql_ = "SELECT * FROM data WHERE " + rawCol + "=?";
        Statement plan(live.db(), "EXPLAIN QUERY PLAN " + contentSql_);
        while (plan.step()) {
            const std::optional<std::string> detail = plan.value(3).text();
            if (detail && detail->find(" USING ") != std::string::npos &&
                detail->find("INDEX") != std::string::npos)
                indexed_ = true;
        }
    }

    // The hash of the content of data row `rec` of raw contact `rid`, as holds() takes it.
    uint64_t contentHash(int64_t rid, const Record& rec) const {
        uint64_t h = hashBytes(kHashSeed, &rid, sizeof rid);
        for (int c : carvedContent_)
            h = hashValue(h, column(rec, c));
        return h;
    }

    // Whether a live data row of raw contact `rid` holds the content of `hash` (contentHash).
    bool holds(int64_t rid, uint64_t hash) {
        if (indexed_) {
            if (!byRaw_)
                byRaw_ = std::make_unique<Statement>(live_.db(), contentSql_);
            if (!byRaw_->ok())
                return false;
            byRaw_->reset();
            byRaw_->bind(1, rid);
            while (byRaw_->step()) {
                uint64_t h = hashBytes(kHashSeed, &rid, sizeof rid);
                for (int k : liveContent_)
                    h = hashValue(h, byRaw_->value(k));
                if (h == hash)
                    return true;
            }
            live_.noteFailure(*byRaw_);
            return false;
        }
        if (!contentRead_) {
            // Each live row as the hash of its raw contact and content, in one sorted array.
            contentRead_ = true;
            Statement all(live_.db(), allSql_);
            while (all.step()) {
                const std::optional<int64_t> r = integerColumn(all, 0);
                if (!r)
                    continue;
                uint64_t h = hashBytes(kHashSeed, &*r, sizeof *r);
                for (int k = 1; k < all.columns(); ++k)
                    h = hashValue(h, all.value(k));
                contentHashes_.push_back(h);
            }
            live_.noteFailure(all);
            std::sort(contentHashes_.begin(), contentHashes_.end());
        }
        return std::binary_search(contentHashes_.begin(), contentHashes_.end(), hash);
    }

    // Calls `each(rid, row)` with every whole live data row (all columns, its rowid set) of
    // the raw contacts `ids` (sorted, distinct): raw contact by raw contact in the order of
    // `ids`, and the rows of one in the table's order. False when cancelled.
    bool forRowsOf(const std::vector<int64_t>& ids,
                   const std::function<void(int64_t, const Record&)>& each,
                   const std::atomic<bool>* cancel) {
        const TableDef& dd = live_.tables().tables()[static_cast<size_t>(s_.data)];
        auto take = [&](const Statement& q, Record& row) {
            row.cols.clear();
            for (int k = 0; k < q.columns(); ++k)
                row.cols.push_back(q.value(k));
            row.rowid.reset();
            if (dd.rowidAlias >= 0)
                row.rowid = column(row, dd.rowidAlias).integer();
        };
        if (ids.empty())
            return true;
        Record row;
        if (indexed_) {
            Statement q(live_.db(), rowsSql_);
            size_t step = 0;
            for (int64_t id : ids) {
                if (stopAsked(cancel, ++step))
                    return false;
                q.reset();
                q.bind(1, id);
                while (q.step()) {
                    take(q, row);
                    each(id, row);
                }
                live_.noteFailure(q);
            }
            return true;
        }
        std::vector<std::vector<Record>> rows(ids.size());
        Statement q(live_.db(), "SELECT * FROM data");
        for (size_t n = 1; q.step(); ++n) {
            if (stopAsked(cancel, n))
                return false;
            const std::optional<int64_t> r = q.value(s_.rawId).integer();
            if (!r)
                continue;
            auto at = std::lower_bound(ids.begin(), ids.end(), *r);
            if (at == ids.end() || *at != *r)
                continue;
            Record& kept = rows[static_cast<size_t>(at - ids.begin())].emplace_back();
            take(q, kept);
        }
        live_.noteFailure(q);
        for (size_t k = 0; k < ids.size(); ++k) {
            for (const Record& r : rows[k])
                each(ids[k], r);
            std::vector<Record>().swap(rows[k]);
        }
        return true;
    }

private:
    LiveDb& live_;
    const ContactsSchema& s_;
    std::vector<int> liveContent_, carvedContent_;
    std::string contentSql_, allSql_, rowsSql_;
    bool indexed_ = false;
    std::unique_ptr<Statement> byRaw_;
    bool contentRead_ = false;
    std::vector<uint64_t> contentHashes_;
};

class ContactBuilder {
public:
    ContactBuilder(LiveDb& live, const ContactsSchema& s, const LiveContacts& lc)
        : live_(live), s_(s), lc_(lc) {}

    std::optional<RecoveredContact> build(std::optional<int64_t> rawId,
                                          const std::vector<const Found*>& dataRows,
                                          const std::vector<const Found*>& rawRows,
                                          ContactState state);

private:
    const std::string& mimeOf(const PackedRecord& r) const {
        static const std::string none;
        const std::optional<int64_t> id = column(r, s_.mimetype).integer();
        if (!id)
            return none;
        auto it = lc_.mimetypes.find(*id);
        return it == lc_.mimetypes.end() ? none : it->second;
    }
    Value d(const PackedRecord& r, int k) const { return column(r, s_.d[k]); }
    // Whether `a` is a later version than `b`: found in a newer place, or in an equally new
    // one (two freed cells of one page) with a higher version count in column `version`.
    static bool newer(const Found* a, const Found* b, int version) {
        if (a->rank != b->rank)
            return a->rank > b->rank;
        return column(a->rec, version).integer().value_or(-1) >
               column(b->rec, version).integer().value_or(-1);
    }
    std::optional<std::string> nameOf(const PackedRecord& r) const {
        if (auto full = readable(d(r, 1)))
            return full;
        std::optional<std::string> given = readable(d(r, 2)), family = readable(d(r, 3));
        if (given && family)
            return *given + " " + *family;
        return given ? given : family;
    }

    // The account's name; the accounts table is small and read once.
    std::optional<std::string> accountName(int64_t id) {
        if (!accountsRead_) {
            accountsRead_ = true;
            if (live_.tables().index("accounts") >= 0) {
                Statement q(live_.db(), "SELECT _id, account_name FROM accounts");
                while (q.step()) {
                    if (const std::optional<int64_t> k = q.value(0).integer())
                        accounts_.emplace(*k, readable(q.value(1)));
                }
            }
        }
        auto it = accounts_.find(id);
        return it == accounts_.end() ? std::nullopt : it->second;
    }

    LiveDb& live_;
    const ContactsSchema& s_;
    const LiveContacts& lc_;
    bool accountsRead_ = false;
    std::unordered_map<int64_t, std::optional<std::string>> accounts_;
};

std::optional<RecoveredContact> ContactBuilder::build(std::optional<int64_t> rawId,
                                                      const std::vector<const Found*>& dataRows,
                                                      const std::vector<const Found*>& rawRows,
                                                      ContactState state) {
    RecoveredContact c;
    c.rawContactId = rawId;
    c.state = state;
    unsigned places = 0;

    // Versions of one row share its rowid; the newest is kept.
    std::map<int64_t, Item> byRowid;
    std::vector<Item> items;
    for (const Found* f : dataRows) {
        if (f->rec.rowid()) {
            Item& it = byRowid[*f->rec.rowid()];
            if (it.f == nullptr || newer(f, it.f, s_.dataVersion)) {
                if (it.f)
                    it.earlier.push_back(it.f);
                it.f = f;
            } else {
                it.earlier.push_back(f);
            }
            it.places |= f->places;
        }
    }
    for (auto& [id, it] : byRowid)
        items.push_back(std::move(it));
    // A row without its rowid (from a freeblock) that equals a version already found only
    // adds its place.
    for (const Found* f : dataRows) {
        if (f->rec.rowid())
            continue;
        bool merged = false;
        for (Item& it : items) {
            bool same = sameColumns(f->rec, it.f->rec, s_.dataContent, s_.dataContent);
            for (const Found* e : it.earlier)
                same = same || sameColumns(f->rec, e->rec, s_.dataContent, s_.dataContent);
            if (same) {
                it.places |= f->places;
                merged = true;
                break;
            }
        }
        if (!merged)
            items.push_back(Item{f, {}, f->places});
    }
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return newer(a.f, b.f, s_.dataVersion); });

    bool detail = false; // something beyond the name
    std::optional<std::string> structuredName;
    for (const Item& it : items) {
        const PackedRecord& r = it.f->rec;
        const std::string& mime = mimeOf(r);
        unsigned used = it.places;
        if (mime == kMimeName) {
            const std::optional<std::string> n = nameOf(r);
            if (!n)
                continue;
            if (!structuredName) {
                structuredName = n;
                c.nameParts.given = readable(d(r, 2));
                c.nameParts.family = readable(d(r, 3));
                c.nameParts.prefix = readable(d(r, 4));
                c.nameParts.middle = readable(d(r, 5));
                c.nameParts.suffix = readable(d(r, 6));
            } else if (*n != *structuredName) {
                addDistinct(c.earlierNames, *n);
            }
            for (const Found* e : it.earlier) {
                if (auto en = nameOf(e->rec); en && *en != *structuredName)
                    addDistinct(c.earlierNames, *en);
            }
        } else if (mime == kMimePhone) {
            const std::optional<std::string> number = readable(d(r, 1));
            if (!number || !hasDigit(*number))
                continue;
            auto same = std::find_if(c.phones.begin(), c.phones.end(),
                                     [&](const Phone& p) { return p.number == *number; });
            if (same != c.phones.end())
                continue;
            Phone p{*number, typeLabel(d(r, 2), d(r, 3), true), {}};
            for (const Found* e : it.earlier) {
                if (auto en = readable(d(e->rec, 1)); en && hasDigit(*en) && *en != *number)
                    addDistinct(p.earlier, *en);
            }
            c.phones.push_back(std::move(p));
            detail = true;
        } else if (mime == kMimeEmail) {
            const std::optional<std::string> addr = readable(d(r, 1));
            if (!addr || addr->find('@') == std::string::npos)
                continue;
            if (std::any_of(c.emails.begin(), c.emails.end(),
                            [&](const Email& e) { return e.address == *addr; }))
                continue;
            Email e{*addr, typeLabel(d(r, 2), d(r, 3), false), {}};
            for (const Found* x : it.earlier) {
                if (auto en = readable(d(x->rec, 1));
                    en && en->find('@') != std::string::npos && *en != *addr)
                    addDistinct(e.earlier, *en);
            }
            c.emails.push_back(std::move(e));
            detail = true;
        } else if (mime == kMimeOrg) {
            Organization o{readable(d(r, 1)), readable(d(r, 4)), readable(d(r, 5))};
            if (!o.company && !o.title && !o.department)
                continue;
            if (c.organization)
                continue; // the newest one
            c.organization = o;
            detail = true;
        } else {
            std::vector<std::string>* list = mime == kMimeNote       ? &c.notes
                                             : mime == kMimePostal   ? &c.postalAddresses
                                             : mime == kMimeWebsite  ? &c.websites
                                             : mime == kMimeNickname ? &c.nicknames
                                                                     : nullptr;
            const std::optional<std::string> v = readable(d(r, 1));
            if (!list || !v)
                continue;
            addDistinct(*list, *v);
            detail = true;
        }
        places |= used;
    }

    // The raw contact row: display name and account, newest first.
    std::vector<const Found*> raws = rawRows;
    std::stable_sort(raws.begin(), raws.end(),
                     [&](const Found* a, const Found* b) { return newer(a, b, s_.rawVersion); });
    std::optional<std::string> rawName;
    for (const Found* f : raws) {
        const std::optional<std::string> n = readable(column(f->rec, s_.displayName));
        places |= f->places;
        if (!n)
            continue;
        if (!rawName)
            rawName = n;
        else if (*n != *rawName)
            addDistinct(c.earlierNames, *n);
        if (!c.account) {
            if (auto a = readable(column(f->rec, s_.accountName)))
                c.account = a;
        }
    }
    if (!c.account && !raws.empty() && s_.accountId >= 0) {
        if (std::optional<int64_t> id = column(raws.front()->rec, s_.accountId).integer())
            c.account = accountName(*id);
    }

    if (state == ContactState::RemovedDetails) {
        // The contact is shown under its current name; a different name found is an
        // earlier one.
        std::optional<std::string> current;
        if (rawId) {
            Record liveRow;
            if (live_.rowByRowid(s_.raw, *rawId, liveRow))
                current = readable(column(liveRow, s_.displayName));
        }
        for (const std::optional<std::string>& n : {structuredName, rawName}) {
            if (n && (!current || *n != *current))
                addDistinct(c.earlierNames, *n);
        }
        c.name = current;
        c.shownAs = current;
        c.earlierNames.erase(
            std::remove_if(c.earlierNames.begin(), c.earlierNames.end(),
                           [&](const std::string& n) { return current && n == *current; }),
            c.earlierNames.end());
        if (!detail && c.earlierNames.empty())
            return std::nullopt;
    } else {
        c.name = structuredName ? structuredName : rawName;
        if (structuredName && rawName && *rawName != *structuredName)
            c.earlierNames.erase(
                std::remove(c.earlierNames.begin(), c.earlierNames.end(), *structuredName),
                c.earlierNames.end());
        if (!detail && !c.name)
            return std::nullopt;
    }
    if (state == ContactState::MarkedDeleted)
        places |= kMarked;
    c.foundIn = placeNames(places);
    return c;
}

std::vector<std::string> nameWords(const std::string& s) {
    std::vector<std::string> words;
    std::string w;
    for (char c : s + " ") {
        if (c == ' ' || c == ',') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    std::sort(words.begin(), words.end());
    return words;
}

// A display name and its alternative form hold the same words (or there is no alternative
// form to compare with).
bool sameNameWords(const std::string& name, const Value& alt) {
    const std::optional<std::string> a = alt.text();
    if (alt.isNull() || !a)
        return true;
    return nameWords(name) == nameWords(*a);
}

// A text as compared with the values a contact still holds: without leading and trailing
// blanks, each run of blanks holding a line break folded into one space.
std::string folded(const std::string& s) {
    std::string out;
    size_t k = 0;
    while (k < s.size()) {
        const char ch = s[k];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            size_t e = k;
            bool lineBreak = false;
            while (e < s.size() && (s[e] == ' ' || s[e] == '\t' || s[e] == '\r' || s[e] == '\n')) {
                lineBreak = lineBreak || s[e] == '\r' || s[e] == '\n';
                ++e;
            }
            if (k != 0 && e != s.size())
                out += lineBreak ? std::string(" ") : s.substr(k, e - k);
            k = e;
        } else {
            out += ch;
            ++k;
        }
    }
    return out;
}

// The values a contact the phone shows still holds: its texts folded, its numbers' digits.
struct LiveValues {
    std::vector<std::string> texts;
    std::vector<std::string> numbers;
    bool holds(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), folded(text)) != texts.end();
    }
    bool holdsNumber(const std::string& number) const {
        const std::string d = digitsOf(number);
        return holds(number) ||
               (!d.empty() && std::find(numbers.begin(), numbers.end(), d) != numbers.end());
    }
};

// Leaves out of the removed details of `c` each value the contact still holds; false when
// nothing is left.
bool dropLiveValues(RecoveredContact& c, const LiveValues& v) {
    auto dropTexts = [&](std::vector<std::string>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& t) { return v.holds(t); }),
                   list.end());
    };
    c.phones.erase(std::remove_if(c.phones.begin(), c.phones.end(),
                                  [&](const Phone& p) { return v.holdsNumber(p.number); }),
                   c.phones.end());
    c.emails.erase(std::remove_if(c.emails.begin(), c.emails.end(),
                                  [&](const Email& e) { return v.holds(e.address); }),
                   c.emails.end());
    if (c.organization) {
        const Organization& o = *c.organization;
        const bool held = (!o.company || v.holds(*o.company)) && (!o.title || v.holds(*o.title)) &&
                          (!o.department || v.holds(*o.department));
        if (held)
            c.organization.reset();
    }
    dropTexts(c.notes);
    dropTexts(c.postalAddresses);
    dropTexts(c.websites);
    dropTexts(c.nicknames);
    dropTexts(c.earlierNames);
    if (c.name && c.shownAs && *c.name != *c.shownAs && v.holds(*c.name))
        c.name = c.shownAs;
    return !c.phones.empty() || !c.emails.empty() || c.organization || !c.notes.empty() ||
           !c.postalAddresses.empty() || !c.websites.empty() || !c.nicknames.empty() ||
           !c.earlierNames.empty() || c.name != c.shownAs;
}

// What index records add to deleted contacts: a data row's value from an index on
// (mimetype_id, data1), its raw contact from an index on raw_contact_id, joined on the data
// rowid. Only rows the phone no longer has count, and a freed pair whose split is not known
// counts only when exactly one of its splits joins.
int stateOrder(ContactState s) {
    return s == ContactState::Deleted ? 0 : s == ContactState::MarkedDeleted ? 1 : 2;
}

} // namespace

// Moves the elements of `items` so that position k holds what was at position from(k) (a
// permutation of n), each element moved once: cycle by cycle.
template <typename Items, typename From>
void placeInOrder(Items& items, size_t n, const From& from) {
    std::vector<bool> placed(n, false);
    for (size_t start = 0; start < n; ++start) {
        if (placed[start] || from(start) == start)
            continue;
        auto held = std::move(items[start]);
        size_t k = start;
        while (from(k) != start) {
            items[k] = std::move(items[from(k)]);
            placed[k] = true;
            k = from(k);
        }
        items[k] = std::move(held);
        placed[k] = true;
    }
}

bool rebuildContacts(const std::string& path, LiveDb& live, const RecoverOptions& options,
                     RecoveredContacts& out, std::string* error) {
    ContactsSchema s;
    if (!s.read(live.tables())) {
        if (error)
            *error = "not a contacts database (no raw_contacts and data tables)";
        return false;
    }
    LiveContacts lc;
    LiveWalk walk(live, s, lc, options.cancel);
    auto damaged = [&] {
        if (error)
            *error = "damaged database: its live state cannot be read in full";
        return false;
    };
    if (live.damaged())
        return damaged();

    LiveDataRows liveData(live, s);
    std::vector<int> rawCompare = {s.displayName, s.deleted};

    // A row without its rowid is told from a live one by the live raw contacts, which are
    // still being read: it is asked about again once they are (`key` its raw contact id and
    // `hash` its content for a data row, `hash` its name for a raw contact row).
    auto answer = [](bool live) { return live ? Liveness::Live : Liveness::NotLive; };
    Collector collector([&](int table, const Record& rec, int64_t& key, uint64_t& hash) {
        // A row whose place in its table lies on a missing page may be one the phone shows.
        if (rec.rowid && live.mayHide(table, *rec.rowid))
            return Liveness::Live;
        Record liveRow;
        if (table == s.data) {
            if (rec.rowid)
                return answer(live.rowByRowid(table, *rec.rowid, liveRow) &&
                              sameColumns(rec, liveRow, s.dataContent, s.dataContent));
            const std::optional<int64_t> rid = column(rec, s.rawId).integer();
            if (!rid)
                return Liveness::NotLive;
            key = *rid;
            hash = liveData.contentHash(*rid, rec);
            return Liveness::Later;
        }
        if (rec.rowid)
            return answer(live.rowByRowid(table, *rec.rowid, liveRow) &&
                          sameColumns(rec, liveRow, rawCompare, rawCompare));
        const Value& n = column(rec, s.displayName);
        if (n.type != Value::Type::Text)
            return Liveness::NotLive;
        hash = textHash(n.s);
        return Liveness::Later;
    });
    const TableDef& dataDef = live.tables().tables()[static_cast<size_t>(s.data)];
    const TableDef& rawDef = live.tables().tables()[static_cast<size_t>(s.raw)];
    collector.keep(s.data,
                   columnMask(dataDef, {s.mimetype, s.rawId, s.d[1], s.d[2], s.d[3], s.d[4], s.d[5],
                                        s.d[6], s.d[7], s.d[8], s.d[9], s.d[10], s.d[11], s.d[12],
                                        s.d[13], s.d[14], s.dataVersion}));
    collector.keep(s.raw,
                   columnMask(rawDef, {s.displayName, s.displayNameAlt, s.deleted, s.accountId,
                                       s.accountName, s.contactId, s.rawVersion}));
    std::vector<bool> wanted(live.tables().tables().size(), false);
    wanted[static_cast<size_t>(s.data)] = true;
    wanted[static_cast<size_t>(s.raw)] = true;
    // A data row names a mimetype the phone knows and a raw contact; a raw contact's deleted
    // flag is 0 or 1. A row that lost its tail must have kept every column its contact is
    // made of: all the content of a data row; all but the other form of the name of a raw
    // contact.
    const int dataLast = *std::max_element(s.dataContent.begin(), s.dataContent.end());
    const int rawLast =
        std::max({s.displayName, s.deleted, s.accountId, s.accountName, s.contactId});
    const auto plausible = [&](int table, const Record& rec) {
        if (rec.cutAt >= 0 && rec.cutAt <= (table == s.data ? dataLast : rawLast))
            return false;
        if (table == s.data) {
            const std::optional<int64_t> mime = column(rec, s.mimetype).integer();
            const std::optional<int64_t> rid = column(rec, s.rawId).integer();
            return mime && lc.mimetypes.count(*mime) > 0 && rid && *rid > 0;
        }
        const Value& del = column(rec, s.deleted);
        return del.isNull() || (del.type == Value::Type::Int && (del.i == 0 || del.i == 1));
    };
    TracedKinds kinds;
    for (const auto& [id, m] : lc.mimetypes) {
        if (m == kMimeName)
            kinds.name = id;
        else if (m == kMimePhone)
            kinds.phone = id;
        else if (m == kMimeEmail)
            kinds.email = id;
    }
    if (!collectRows(path, live, wanted, collector, options, plausible) || !walk.done()) {
        out.complete = false;
        return true;
    }
    if (live.damaged())
        return damaged();
    collector.settle([&](int table, int64_t rid, uint64_t hash) {
        if (table == s.data)
            return lc.deleted(rid) != nullptr && liveData.holds(rid, hash);
        return lc.hasName(hash);
    });
    lc.dropNames();
    // The raw contacts the phone marked deleted, whole, from the live state.
    std::deque<Found>& found = collector.found();
    size_t step = 0;
    auto stopped = [&] {
        if (!stopAsked(options.cancel, ++step))
            return false;
        out.complete = false;
        return true;
    };
    std::vector<int64_t> marked;
    for (const auto& [id, deleted] : lc.raws) {
        if (stopped())
            return true;
        if (!deleted)
            continue;
        marked.push_back(id);
        Record row;
        if (live.rowByRowid(s.raw, id, row))
            found.push_back(
                Found{PackedRecord(row, collector.kept(s.raw)), kRankLive, s.raw, kMarked});
    }
    if (!liveData.forRowsOf(
            marked,
            [&](int64_t, const Record& row) {
                found.push_back(
                    Found{PackedRecord(row, collector.kept(s.data)), kRankLive, s.data, kMarked});
            },
            options.cancel)) {
        out.complete = false;
        return true;
    }
    std::vector<int64_t>().swap(marked);

    // Group by raw contact: the rows sorted by raw contact id, in the order found within one,
    // then the raw contact rows that lost their rowid, in the order found; data rows without a
    // raw contact id go. The rows themselves are sorted (through small keys, each row moved
    // once), so that each group's rows go once its contact is built.
    std::vector<int64_t> groupOf; // the raw contact id of each grouped row, in sorted order
    {
        std::vector<std::pair<int64_t, size_t>> keys; // (raw contact id, place found)
        std::vector<size_t> order, dropped;
        for (size_t k = 0; k < found.size(); ++k) {
            const Found& f = found[k];
            std::optional<int64_t> rid =
                f.table == s.data ? column(f.rec, s.rawId).integer() : f.rec.rowid();
            if (rid)
                keys.emplace_back(*rid, k);
            else
                (f.table == s.data ? dropped : order).push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        order.insert(order.begin(), keys.size(), 0);
        groupOf.resize(keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            order[k] = keys[k].second;
            groupOf[k] = keys[k].first;
        }
        const size_t kept = order.size();
        order.insert(order.end(), dropped.begin(), dropped.end());
        std::vector<std::pair<int64_t, size_t>>().swap(keys);
        placeInOrder(found, order.size(), [&](size_t k) { return order[k]; });
        found.resize(kept);
    }
    {
        // The owners are asked for only for the rows without their rowid.
        std::vector<int64_t> ids;
        for (size_t k = groupOf.size(); k < found.size(); ++k) {
            if (std::optional<int64_t> cid = column(found[k].rec, s.contactId).integer())
                ids.push_back(*cid);
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        lc.keepOwners(ids);
    }

    ContactBuilder builder(live, s, lc);
    std::vector<RecoveredContact> contacts;
    size_t groups = 0;
    for (size_t k = 0; k < groupOf.size(); ++k)
        groups += k == 0 || groupOf[k] != groupOf[k - 1] ? 1 : 0;
    // One contact per group at most; the rows without a rowid rarely make one of their own,
    // so room for them is made as they do (a vector twice the size of a phone's contacts
    // is what a reserve for every such row cost).
    contacts.reserve(groups);
    std::vector<const Found*> groupData, groupRaws;
    for (size_t done = 0; done < groupOf.size();) {
        if (stopped())
            return true;
        const int64_t rid = groupOf[done];
        groupData.clear();
        groupRaws.clear();
        size_t k = 0;
        for (; done + k < groupOf.size() && groupOf[done + k] == rid; ++k)
            (found[k].table == s.data ? groupData : groupRaws).push_back(&found[k]);
        const bool* marked = lc.deleted(rid);
        const ContactState state = marked == nullptr ? ContactState::Deleted
                                   : *marked         ? ContactState::MarkedDeleted
                                                     : ContactState::RemovedDetails;
        // Unless the raw contact may lie on a missing page.
        if (marked != nullptr || !live.mayHide(s.raw, rid)) {
            if (auto c = builder.build(rid, groupData, groupRaws, state))
                contacts.push_back(std::move(*c));
        }
        // A group's rows serve no other group: they go as the contacts grow.
        done += k;
        for (; k > 0; --k)
            found.pop_front();
    }
    std::vector<int64_t>().swap(groupOf);
    // The live raw contacts' flags are not asked for again.
    std::vector<std::pair<int64_t, bool>>().swap(lc.raws);
    // The index pages are read when a deleted contact lacks its name, or all of its numbers and
    // e-mails: a second pass over the files, for the phones that need it only.
    if (std::any_of(contacts.begin(), contacts.end(), [](const RecoveredContact& c) {
            return c.state == ContactState::Deleted && c.rawContactId &&
                   (!c.name || (c.phones.empty() && c.emails.empty()));
        })) {
        if (!addIndexTraces(path, live, s.data, kinds, contacts, options.cancel)) {
            out.complete = false;
            return true;
        }
    }
    // A raw contact row without its rowid joins the recovered contact of its name, or is the
    // earlier name of the contact it still belongs to, or stands alone.
    std::unordered_map<std::string, size_t> byName;
    std::unordered_map<int64_t, size_t> byRawId;
    for (size_t k = 0; k < contacts.size(); ++k) {
        if (contacts[k].state != ContactState::RemovedDetails && contacts[k].name)
            byName.emplace(*contacts[k].name, k);
        if (contacts[k].rawContactId)
            byRawId.emplace(*contacts[k].rawContactId, k);
    }
    const std::vector<std::string> allPlaces = placeNames(~0u);
    // What is left are the raw contact rows without their rowid.
    size_t loneLeft = found.size();
    auto append = [&](RecoveredContact&& c) {
        if (contacts.size() == contacts.capacity())
            contacts.reserve(contacts.size() + std::min(loneLeft, contacts.size() / 4 + 16));
        contacts.push_back(std::move(c));
    };
    for (const Found& lone : found) {
        const Found* f = &lone;
        --loneLeft;
        if (stopped())
            return true;
        const std::optional<std::string> n = readable(column(f->rec, s.displayName));
        if (!n)
            continue;
        if (auto same = byName.find(*n); same != byName.end()) {
            RecoveredContact& c = contacts[same->second];
            unsigned bits = f->places;
            for (size_t k = 0; k < allPlaces.size(); ++k) {
                if (std::find(c.foundIn.begin(), c.foundIn.end(), allPlaces[k]) != c.foundIn.end())
                    bits |= 1u << k;
            }
            c.foundIn = placeNames(bits);
            continue;
        }
        // Beyond an exact match of a name, a row whose start was rebuilt must show that it was
        // rebuilt in the right place: its two forms of the name ("Given Family" and
        // "Family, Given") have the same words.
        if (!sameNameWords(*n, column(f->rec, s.displayNameAlt)))
            continue;
        const std::optional<int64_t> cid = column(f->rec, s.contactId).integer();
        if (const std::optional<int64_t> owner = cid ? lc.ownerOf(*cid) : std::nullopt) {
            // An earlier version of a raw contact still shown: its earlier name, when it has
            // one owner; otherwise whose it was is not known.
            if (*owner < 0)
                continue;
            const int64_t rid = *owner;
            auto c = byRawId.find(rid);
            if (c == byRawId.end()) {
                if (auto made = builder.build(rid, {}, {f}, ContactState::RemovedDetails)) {
                    byRawId.emplace(rid, contacts.size());
                    append(std::move(*made));
                }
            } else if (RecoveredContact& x = contacts[c->second]; !x.name || *x.name != *n) {
                addDistinct(x.earlierNames, *n);
            }
            continue;
        }
        // Without the whole live state such a row may be a contact the phone shows.
        if (live.salvaged())
            continue;
        if (auto c = builder.build(std::nullopt, {}, {f}, ContactState::Deleted)) {
            byName.emplace(*n, contacts.size());
            append(std::move(*c));
        }
    }

    // A removed detail must differ from every value the contact still holds: a number whose
    // only change was its label, or a name that differs in a line break or blanks only, was
    // not removed.
    {
        std::vector<int64_t> shown;
        for (const RecoveredContact& c : contacts) {
            if (c.state == ContactState::RemovedDetails && c.rawContactId)
                shown.push_back(*c.rawContactId);
        }
        std::sort(shown.begin(), shown.end());
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        std::unordered_map<int64_t, LiveValues> values;
        const std::optional<int64_t> phoneId = kinds.phone;
        if (!liveData.forRowsOf(
                shown,
                [&](int64_t rid, const Record& row) {
                    LiveValues& v = values[rid];
                    const bool phone = phoneId && column(row, s.mimetype).integer() == phoneId;
                    for (int k = 1; k <= 15; ++k) {
                        if (const std::optional<std::string> t = readable(column(row, s.d[k]))) {
                            v.texts.push_back(folded(*t));
                            if (phone && k == 1 && hasDigit(*t))
                                v.numbers.push_back(digitsOf(*t));
                        }
                    }
                    // The structured name as a name is shown.
                    std::optional<std::string> given = readable(column(row, s.d[2])),
                                               family = readable(column(row, s.d[3]));
                    if (given && family)
                        v.texts.push_back(folded(*given + " " + *family));
                },
                options.cancel)) {
            out.complete = false;
            return true;
        }
        // Filtered in place: a second vector of contacts would double the peak memory.
        size_t kept = 0;
        for (RecoveredContact& c : contacts) {
            if (c.state == ContactState::RemovedDetails && c.rawContactId) {
                LiveValues& v = values[*c.rawContactId];
                if (c.shownAs)
                    v.texts.push_back(folded(*c.shownAs));
                if (!dropLiveValues(c, v))
                    continue;
            }
            if (&contacts[kept] != &c)
                contacts[kept] = std::move(c);
            ++kept;
        }
        contacts.erase(contacts.begin() + static_cast<ptrdiff_t>(kept), contacts.end());
    }

    // The removed details of a contact the phone still shows: a removed name is the name
    // found (the newest one; the rest stay earlier names); otherwise the current name.
    for (RecoveredContact& c : contacts) {
        if (c.state == ContactState::RemovedDetails && !c.earlierNames.empty() &&
            c.name == c.shownAs) {
            c.name = c.earlierNames.front();
            c.earlierNames.erase(c.earlierNames.begin());
        }
    }

    // Deleted first, then marked deleted, then removed details, each by raw contact id; the
    // order is found on indices and each contact moved once.
    std::vector<size_t> order(contacts.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const RecoveredContact& a = contacts[x];
        const RecoveredContact& b = contacts[y];
        if (stateOrder(a.state) != stateOrder(b.state))
            return stateOrder(a.state) < stateOrder(b.state);
        return a.rawContactId.value_or(INT64_MAX) < b.rawContactId.value_or(INT64_MAX);
    });
    placeInOrder(contacts, order.size(), [&](size_t k) { return order[k]; });
    if (live.damaged())
        return damaged();
    out.contacts = std::move(contacts);
    return true;
}

bool addLiveNumbers(LiveDb& live, NumberBook& book, const std::atomic<bool>* cancel) {
    ContactsSchema s;
    if (!s.read(live.tables()))
        return true;
    if (live.tables().index("mimetypes") < 0)
        return true;
    Statement m(live.db(),
                "SELECT _id FROM mimetypes WHERE mimetype='" + std::string(kMimePhone) + "'");
    if (!m.step())
        return true;
    const int64_t phone = m.value(0).integer().value_or(-1);
    const TableDef& rd = live.tables().tables()[static_cast<size_t>(s.raw)];
    if (s.displayName < 0)
        return true;
    const std::string deletedTest =
        s.deleted >= 0 ? " AND r.\"" + rd.columns[static_cast<size_t>(s.deleted)].name + "\"=0"
                       : std::string();
    Statement q(live.db(), "SELECT d.data1, r.display_name FROM data d JOIN raw_contacts r ON "
                           "r._id=d.raw_contact_id WHERE d.mimetype_id=?" +
                               deletedTest);
    q.bind(1, phone);
    for (size_t row = 1; q.step(); ++row) {
        if (stopAsked(cancel, row))
            return false;
        const std::optional<std::string> number = readable(q.value(0));
        const std::optional<std::string> name = readable(q.value(1));
        if (number && name)
            book.add(*number, *name, true);
    }
    return true;
}

} // namespace kestrova::recover
