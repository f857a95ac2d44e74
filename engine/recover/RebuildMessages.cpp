// The messages rebuild: found sms rows, their versions merged, as recovered messages.
#include "engine/recover/Rebuild.h"

#include "engine/recover/RebuildCommon.h"

#include <algorithm>
#include <map>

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

    // A message's type is one of the box numbers, its date not before 1970, its thread an id.
    // One that lost its tail must have kept all of these, its address and its text.
    const int last = std::max({cThread, cAddress, cDate, cType, cRead, cBody});
    const auto plausible = [&](int, const Record& rec) {
        if (rec.cutAt >= 0 && rec.cutAt <= last)
            return false;
        return nullOrIntIn(column(rec, cType), 0, 6) &&
               nullOrIntIn(column(rec, cDate), 0, INT64_MAX) &&
               nullOrIntIn(column(rec, cThread), 0, INT64_MAX);
    };
    DatedRows rows;
    if (!rows.collect(path, live,
                      {sms,
                       cDate,
                       content,
                       {cAddress, cBody},
                       {cThread, cAddress, cDate, cType, cRead, cBody}},
                      plausible, options)) {
        out.complete = false;
        return true;
    }
    const std::vector<Item>& items = rows.items();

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
