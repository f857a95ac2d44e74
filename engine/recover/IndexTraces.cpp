#include "engine/recover/IndexTraces.h"

#include "engine/recover/IndexCells.h"
#include "engine/recover/PageSource.h"
#include "engine/recover/RebuildCommon.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <tuple>

namespace kestrova::recover {

namespace {

// The index pages are read twice: first the values of data rows, then the records of
// (raw contact id, data rowid), each joined against the values as it comes. Only the values
// and the joins are held, never the records: on a heavily deleted phone there are millions.
class Traces {
public:
    Traces(const std::string& path, LiveDb& live, const TracedKinds& kinds,
           const std::vector<RecoveredContact>& contacts, const std::atomic<bool>* cancel)
        : path_(path), live_(live), kinds_(kinds), cancel_(cancel) {
        for (size_t k = 0; k < contacts.size(); ++k) {
            if (contacts[k].state == ContactState::Deleted && contacts[k].rawContactId)
                deleted_.emplace_back(*contacts[k].rawContactId, k);
        }
        std::sort(deleted_.begin(), deleted_.end());
        readDbHeader(path, header_, nullptr);
    }

    bool anyDeleted() const { return !deleted_.empty(); }

    // The values of data rows: each distinct (rowid, kind, text) once, sorted.
    bool readValues() {
        FlatSet seen; // the frames of a page repeat most of its records
        IndexCells cells(
            header_.pageSize, header_.usableSize,
            [&](const IndexKeyText& t) {
                const int kind = t.key == kinds_.name    ? 0
                                 : t.key == kinds_.phone ? 1
                                 : t.key == kinds_.email ? 2
                                                         : -1;
                if (kind < 0 || t.text.size() > kChunk)
                    return;
                uint64_t h = hashBytes(kHashSeed, &t.rowid, sizeof t.rowid);
                h = hashBytes(h, &t.key, sizeof t.key);
                h = hashBytes(h, t.text.data(), t.text.size());
                if (seen.insert(h))
                    keep(t.rowid, kind, t.text);
            },
            [](const std::vector<IndexKeyPair>&) {});
        std::vector<int64_t> keys;
        for (const std::optional<int64_t>& m : {kinds_.name, kinds_.phone, kinds_.email}) {
            if (m)
                keys.push_back(*m);
        }
        cells.setTextKeys(std::move(keys));
        if (!sweep(cells))
            return false;
        seen.clear();
        auto order = [&](const Text& a, const Text& b) {
            return std::make_tuple(a.rowid, a.kind, textOf(a)) <
                   std::make_tuple(b.rowid, b.kind, textOf(b));
        };
        std::sort(values_.begin(), values_.end(), order);
        values_.erase(
            std::unique(values_.begin(), values_.end(),
                        [&](const Text& a, const Text& b) { return !order(a, b) && !order(b, a); }),
            values_.end());
        return true;
    }

    // Each record's one split that joins a deleted contact to a value, as the contact's
    // position (high half) and the value's (low half).
    bool readJoins() {
        // Positions are kept in 32 bits.
        if (values_.empty() || values_.size() > UINT32_MAX || deleted_.size() > UINT32_MAX)
            return true;
        IndexCells cells(
            header_.pageSize, header_.usableSize, [](const IndexKeyText&) {},
            [&](const std::vector<IndexKeyPair>& alternatives) {
                uint64_t join = 0;
                int joins = 0;
                for (const IndexKeyPair& p : alternatives) {
                    const size_t* contact = contactOf(p.key);
                    if (contact == nullptr)
                        continue;
                    if (const std::optional<size_t> v = valueOf(p.rowid)) {
                        join = (uint64_t{*contact} << 32) | *v;
                        ++joins;
                    }
                }
                if (joins == 1)
                    joins_.push_back(join);
            });
        if (!sweep(cells))
            return false;
        std::sort(joins_.begin(), joins_.end());
        joins_.erase(std::unique(joins_.begin(), joins_.end()), joins_.end());
        return true;
    }

    void addTo(std::vector<RecoveredContact>& contacts, int dataTable) {
        Record row;
        // Whether the phone still has the row: asked only of values a contact would gain.
        auto gone = [&](const Text& v) { return !live_.rowByRowid(dataTable, v.rowid, row); };
        for (size_t at = 0; at < joins_.size();) {
            const uint64_t contact = joins_[at] >> 32;
            RecoveredContact& c = contacts[contact];
            std::vector<std::string> names;
            for (; at < joins_.size() && joins_[at] >> 32 == contact; ++at) {
                const Text& v = values_[joins_[at] & 0xffffffffu];
                const std::optional<std::string> text =
                    readable(Value{Value::Type::Text, 0, 0, std::string(textOf(v))});
                if (!text)
                    continue;
                if (v.kind == 0) {
                    if (!c.name && gone(v))
                        addDistinct(names, *text);
                } else if (v.kind == 1 && hasDigit(*text)) {
                    const std::string d = digitsOf(*text);
                    if (std::none_of(c.phones.begin(), c.phones.end(),
                                     [&](const Phone& p) { return digitsOf(p.number) == d; }) &&
                        gone(v))
                        c.phones.push_back(Phone{*text, std::nullopt, {}});
                } else if (v.kind == 2 && text->find('@') != std::string::npos) {
                    if (std::none_of(c.emails.begin(), c.emails.end(),
                                     [&](const Email& e) { return e.address == *text; }) &&
                        gone(v))
                        c.emails.push_back(Email{*text, std::nullopt, {}});
                }
            }
            if (!c.name && names.size() == 1)
                c.name = names.front();
        }
    }

private:
    // One pass over every page version, index pages only.
    bool sweep(IndexCells& cells) {
        RecoverOptions quiet;
        quiet.cancel = cancel_;
        return scanPages(
            path_, live_.tables(), std::vector<bool>(live_.tables().tables().size(), false),
            [](int, const Record&, unsigned, Rank) {}, quiet, {},
            live_.pages() ? live_.pages()->log() : nullptr,
            [&](const uint8_t* page, uint32_t pageNo, bool liveCells,
                const std::vector<uint64_t>* current) {
                cells.scan(page, pageNo, liveCells, current);
            });
    }
    // The position of the deleted contact of raw contact `rid`, or null.
    const size_t* contactOf(int64_t rid) const {
        auto it =
            std::lower_bound(deleted_.begin(), deleted_.end(), std::make_pair(rid, size_t{0}));
        return it != deleted_.end() && it->first == rid ? &it->second : nullptr;
    }
    // The position of the one value of data rowid `rowid`; none when it has none or several
    // (a rowid seen with two different values is left out).
    std::optional<size_t> valueOf(int64_t rowid) const {
        auto it = std::lower_bound(values_.begin(), values_.end(), rowid,
                                   [](const Text& t, int64_t r) { return t.rowid < r; });
        if (it == values_.end() || it->rowid != rowid ||
            (it + 1 != values_.end() && (it + 1)->rowid == rowid))
            return std::nullopt;
        return static_cast<size_t>(it - values_.begin());
    }

    const std::string& path_;
    LiveDb& live_;
    const TracedKinds& kinds_;
    const std::atomic<bool>* cancel_;
    DbHeader header_;
    std::vector<std::pair<int64_t, size_t>> deleted_; // (raw contact id, position), sorted
    // A value: its row, its kind (0 name, 1 number, 2 e-mail) and where its text lies in the
    // chunks. Hundreds of thousands are held at once, so the texts lie back to back.
    struct Text {
        int64_t rowid;
        uint32_t at; // chunk << 16 | offset
        uint16_t length;
        uint8_t kind;
    };
    static constexpr size_t kChunk = 65535;
    void keep(int64_t rowid, int kind, const std::string& text) {
        if (chunks_.empty() || used_ + text.size() > kChunk) {
            if (chunks_.size() > UINT16_MAX)
                return; // four gigabytes of texts: the rest is left out
            chunks_.push_back(std::make_unique<char[]>(kChunk));
            used_ = 0;
        }
        std::memcpy(chunks_.back().get() + used_, text.data(), text.size());
        values_.push_back(Text{rowid, static_cast<uint32_t>((chunks_.size() - 1) << 16 | used_),
                               static_cast<uint16_t>(text.size()), static_cast<uint8_t>(kind)});
        used_ += text.size();
    }
    std::string_view textOf(const Text& t) const {
        return {chunks_[t.at >> 16].get() + (t.at & 0xffff), t.length};
    }
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0; // bytes of the last chunk in use
    // Deques: a vector's doubling would hold up to twice their memory.
    std::deque<Text> values_;
    std::deque<uint64_t> joins_;
};

} // namespace

bool addIndexTraces(const std::string& path, LiveDb& live, int dataTable, const TracedKinds& kinds,
                    std::vector<RecoveredContact>& contacts, const std::atomic<bool>* cancel) {
    Traces traces(path, live, kinds, contacts, cancel);
    if (!traces.anyDeleted())
        return true;
    if (!traces.readValues() || !traces.readJoins())
        return false;
    traces.addTo(contacts, dataTable);
    return true;
}

} // namespace kestrova::recover
