// The messages rebuild: found sms rows, their versions merged, as recovered messages.
#include "engine/recover/Rebuild.h"

#include "engine/recover/RebuildCommon.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace kestrova::recover {

bool rebuildMessages(const std::string& path, LiveDb& live, const NumberBook& book,
                     const RecoverOptions& options, RecoveredMessages& out, std::string* error) {
    const int sms = live.tables().index("sms");
    if (sms < 0) {
        if (error)
            *error = "not a message database (no sms table)";
        return false;
    }
    const TableDef& def = live.tables().tables()[static_cast<size_t>(sms)];
    const int cThread = def.column("thread_id"), cAddress = def.column("address"),
              cDate = def.column("date"), cType = def.column("type"), cRead = def.column("read"),
              cBody = def.column("body");
    const std::vector<int> content = {cAddress, cDate, cBody};

    // Live messages by their content, for rows that lost their rowid.
    auto contentHash = [&](const Value& a, const Value& dt, const Value& b) {
        uint64_t h = 0xcbf29ce484222325ull;
        h = hashValue(h, a);
        h = hashValue(h, dt);
        return hashValue(h, b);
    };
    std::unordered_set<uint64_t> liveContent;
    {
        auto name = [&](int c) {
            return c >= 0 ? "\"" + def.columns[static_cast<size_t>(c)].name + "\""
                          : std::string("NULL");
        };
        Statement q(live.db(), "SELECT " + name(cAddress) + ", " + name(cDate) + ", " +
                                   name(cBody) + " FROM sms");
        for (size_t row = 1; q.step(); ++row) {
            if (stopAsked(options.cancel, row)) {
                out.complete = false;
                return true;
            }
            liveContent.insert(contentHash(q.value(0), q.value(1), q.value(2)));
        }
        live.noteFailure(q);
    }

    Collector collector([&](int table, const Record& rec) {
        // A message without its rowid can be told from a live one only by a live one.
        if (live.salvaged() && (!rec.rowid || live.mayHide(table, *rec.rowid)))
            return true;
        if (rec.rowid) {
            Record liveRow;
            if (!live.rowByRowid(table, *rec.rowid, liveRow))
                return false;
            // The same message unless the rowid was reused for another one.
            return column(rec, cDate) == column(liveRow, cDate) ||
                   sameColumns(rec, liveRow, {cAddress, cBody}, {cAddress, cBody});
        }
        return liveContent.count(
                   contentHash(column(rec, cAddress), column(rec, cDate), column(rec, cBody))) > 0;
    });
    {
        std::vector<bool> m(def.columns.size(), false);
        for (int c : {cThread, cAddress, cDate, cType, cRead, cBody}) {
            if (c >= 0)
                m[static_cast<size_t>(c)] = true;
        }
        collector.keep(sms, std::move(m));
    }
    std::vector<bool> wanted(live.tables().tables().size(), false);
    wanted[static_cast<size_t>(sms)] = true;
    // A message's type is one of the box numbers, its date not before 1970, its thread an id.
    // One that lost its tail must have kept all of these, its address and its text.
    const int last = std::max({cThread, cAddress, cDate, cType, cRead, cBody});
    const auto plausible = [&](int, const Record& rec) {
        if (rec.cutAt >= 0 && rec.cutAt <= last)
            return false;
        const Value& type = column(rec, cType);
        const Value& date = column(rec, cDate);
        const Value& thread = column(rec, cThread);
        return (type.isNull() || (type.type == Value::Type::Int && type.i >= 0 && type.i <= 6)) &&
               (date.isNull() || (date.type == Value::Type::Int && date.i >= 0)) &&
               (thread.isNull() || (thread.type == Value::Type::Int && thread.i >= 0));
    };
    if (!collectRows(path, live, wanted, collector, options, plausible)) {
        out.complete = false;
        return true;
    }
    // Versions by rowid; rows without one merge into an equal version.
    const std::vector<Item> items = itemsOf(collector.found(), content, [&](const PackedRecord& r) {
        return contentHash(column(r, cAddress), column(r, cDate), column(r, cBody));
    });

    static const char* const kDirections[] = {nullptr,  "received", "sent",  "draft",
                                              "outbox", "failed",   "queued"};
    for (const Item& it : items) {
        const PackedRecord& r = it.f->rec;
        RecoveredMessage m;
        m.id = r.rowid();
        m.threadId = column(r, cThread).integer();
        const Value& addr = column(r, cAddress);
        const Value& body = column(r, cBody);
        if (!addr.isNull()) {
            m.address = readable(addr);
            if (!m.address)
                continue; // damaged
        }
        if (!body.isNull()) {
            if (body.type != Value::Type::Text || !readableText(body.s))
                continue;
            m.body = body.s;
        }
        if (const std::optional<int64_t> ms = column(r, cDate).integer()) {
            m.dateMs = *ms;
            m.date = isoDate(*ms);
        }
        if (const std::optional<int64_t> t = column(r, cType).integer(); t && *t >= 1 && *t <= 6)
            m.direction = kDirections[*t];
        if (const std::optional<int64_t> rd = column(r, cRead).integer())
            m.read = *rd != 0;
        // A message is its text and at least two of where, when and which way: a fragment
        // with less is no message that can be told.
        if (!m.body || (m.address ? 1 : 0) + (m.date ? 1 : 0) + (m.direction ? 1 : 0) < 2)
            continue;
        if (m.address)
            m.contact = book.nameFor(*m.address);
        m.foundIn = placeNames(it.places);
        out.messages.push_back(std::move(m));
    }
    return finishByDate(out.messages, live, error);
}

} // namespace kestrova::recover
