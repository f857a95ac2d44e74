// The calls rebuild: found rows of the call log, their versions merged, as recovered calls.
#include "engine/recover/Rebuild.h"

#include "engine/recover/RebuildCommon.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace kestrova::recover {

bool rebuildCalls(const std::string& path, LiveDb& live, const NumberBook& book,
                  const RecoverOptions& options, RecoveredCalls& out, std::string* error) {
    const int calls = live.tables().index("calls");
    if (calls < 0) {
        if (error)
            *error = "not a call log (no calls table)";
        return false;
    }
    const TableDef& def = live.tables().tables()[static_cast<size_t>(calls)];
    const int cNumber = def.column("number"), cDate = def.column("date"),
              cDuration = def.column("duration"), cType = def.column("type");
    const std::vector<int> content = {cNumber, cDate, cDuration, cType};

    auto contentHash = [&](const Value& n, const Value& dt, const Value& du, const Value& t) {
        uint64_t h = 0xcbf29ce484222325ull;
        h = hashValue(h, n);
        h = hashValue(h, dt);
        h = hashValue(h, du);
        return hashValue(h, t);
    };
    // Live calls by their content, for rows that lost their rowid.
    std::unordered_set<uint64_t> liveContent;
    {
        auto name = [&](int c) {
            return c >= 0 ? quotedName(def.columns[static_cast<size_t>(c)].name)
                          : std::string("NULL");
        };
        Statement q(live.db(), "SELECT " + name(cNumber) + ", " + name(cDate) + ", " +
                                   name(cDuration) + ", " + name(cType) + " FROM calls");
        for (size_t row = 1; q.step(); ++row) {
            if (stopAsked(options.cancel, row)) {
                out.complete = false;
                return true;
            }
            liveContent.insert(contentHash(q.value(0), q.value(1), q.value(2), q.value(3)));
        }
        live.noteFailure(q);
    }

    Collector collector([&](int table, const Record& rec) {
        if (live.salvaged() && (!rec.rowid || live.mayHide(table, *rec.rowid)))
            return true;
        if (rec.rowid) {
            Record liveRow;
            if (!live.rowByRowid(table, *rec.rowid, liveRow))
                return false;
            // The same call unless the rowid was reused for another one.
            return column(rec, cDate) == column(liveRow, cDate) ||
                   sameColumns(rec, liveRow, content, content);
        }
        return liveContent.count(contentHash(column(rec, cNumber), column(rec, cDate),
                                             column(rec, cDuration), column(rec, cType))) > 0;
    });
    {
        std::vector<bool> m(def.columns.size(), false);
        for (int c : content) {
            if (c >= 0)
                m[static_cast<size_t>(c)] = true;
        }
        collector.keep(calls, std::move(m));
    }
    std::vector<bool> wanted(live.tables().tables().size(), false);
    wanted[static_cast<size_t>(calls)] = true;
    // A call's type is one of the log's numbers, its date not before 1970, its duration not
    // negative. One that lost its tail must have kept all of these and its number.
    const int last = std::max({cNumber, cDate, cDuration, cType});
    const auto plausible = [&](int, const Record& rec) {
        if (rec.cutAt >= 0 && rec.cutAt <= last)
            return false;
        const Value& type = column(rec, cType);
        const Value& date = column(rec, cDate);
        const Value& duration = column(rec, cDuration);
        return (type.isNull() || (type.type == Value::Type::Int && type.i >= 1 && type.i <= 7)) &&
               (date.isNull() || (date.type == Value::Type::Int && date.i >= 0)) &&
               (duration.isNull() || (duration.type == Value::Type::Int && duration.i >= 0));
    };
    if (!collectRows(path, live, wanted, collector, options, plausible)) {
        out.complete = false;
        return true;
    }
    // Versions by rowid, the newest winning; rows without one merge into an equal version.
    const std::vector<Item> items = itemsOf(collector.found(), content, [&](const PackedRecord& r) {
        return contentHash(column(r, cNumber), column(r, cDate), column(r, cDuration),
                           column(r, cType));
    });

    static const char* const kTypes[] = {nullptr,     "incoming", "outgoing", "missed",
                                         "voicemail", "rejected", "blocked"};
    for (const Item& it : items) {
        const PackedRecord& r = it.f->rec;
        RecoveredCall c;
        c.id = r.rowid();
        const Value& number = column(r, cNumber);
        if (!number.isNull()) {
            c.number = readable(number);
            if (!c.number)
                continue; // damaged
        }
        if (const std::optional<int64_t> ms = column(r, cDate).integer()) {
            c.dateMs = *ms;
            c.date = isoDate(*ms);
        }
        c.durationSec = column(r, cDuration).integer();
        if (const std::optional<int64_t> t = column(r, cType).integer(); t && *t >= 1 && *t <= 6)
            c.type = kTypes[*t];
        if ((c.number ? 1 : 0) + (c.date ? 1 : 0) + (c.type ? 1 : 0) < 2)
            continue;
        if (c.number)
            c.contact = book.nameFor(*c.number);
        c.foundIn = placeNames(it.places);
        out.calls.push_back(std::move(c));
    }
    return finishByDate(out.calls, live, error);
}

} // namespace kestrova::recover
