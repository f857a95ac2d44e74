// The calls rebuild: found rows of the call log, their versions merged, as recovered calls.
#include "engine/recover/Rebuild.h"

#include "engine/recover/RebuildCommon.h"

#include <algorithm>
#include <map>

namespace kestrova::recover {

// Returns false with a reason only when there is no calls table or, through finishByDate, when the
// live state is damaged; a stopped run returns true with out.complete set to false.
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

    // A call's type is one of the log's numbers, its date not before 1970, its duration not
    // negative. One that lost its tail must have kept all of these and its number.
    const int last = std::max({cNumber, cDate, cDuration, cType});
    const auto plausible = [&](int, const Record& rec) {
        // A row cut at or before the last of these columns lost one of them. For example, with
        // columns 1 to 4, last is 4 and a row cut at 3 is rejected.
        if (rec.cutAt >= 0 && rec.cutAt <= last)
            return false;
        // Type 7 passes here but gets no name below.
        return nullOrIntIn(column(rec, cType), 1, 7) &&
               nullOrIntIn(column(rec, cDate), 0, INT64_MAX) &&
               nullOrIntIn(column(rec, cDuration), 0, INT64_MAX);
    };
    DatedRows rows;
    // One column list serves as content, sameAs and kept, so calls are told apart, checked for a
    // reused rowid and read by number, date, duration and type.
    if (!rows.collect(path, live, {calls, cDate, content, content, content}, plausible, options)) {
        out.complete = false;
        return true;
    }
    const std::vector<Item>& items = rows.items();

    // Indexed by type code; slot 0 is null, so code 0 is never named.
    static const char* const kTypes[] = {nullptr,     "incoming", "outgoing", "missed",
                                         "voicemail", "rejected", "blocked"};
    for (const Item& it : items) {
        const PackedRecord& r = it.f->rec;
        RecoveredCall c;
        c.id = r.rowid();
        const Value& number = column(r, cNumber);
        if (!number.isNull()) {
            c.number = readable(number);
            // A number that is present but not readable drops the whole call.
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
        // At least two of number, date and type are needed. A row with only a date and a duration
        // is skipped, because duration does not count.
        if ((c.number ? 1 : 0) + (c.date ? 1 : 0) + (c.type ? 1 : 0) < 2)
            continue;
        if (c.number)
            c.contact = book.nameFor(*c.number);
        c.foundIn = placeNames(it.places);
        out.calls.push_back(std::move(c));
    }
    // Sorts oldest first with undated calls last, or clears the calls when the live state is
    // damaged.
    return finishByDate(out.calls, live, error);
}

} // namespace kestrova::recover
