/*
 * Turns a recovered call into what the views and calls.txt show: a duration text, the five list
 * cells, the detail card and one export line. The list cells, the card and the export line all
 * take their duration from callDurationText, so a call with no duration, or a negative one, gets
 * an empty duration cell, no Duration row and no trailing duration field. Dates come from
 * localDateText and places from placesText.
 */
#include "app/core/RebuiltCalls.h"

#include "app/core/RebuiltResults.h"
#include "app/core/Text.h"

namespace core {

std::string callDurationText(const rec::RecoveredCall& call) {
    // A missing or negative duration gives an empty text, which every caller treats as no
    // duration.
    if (!call.durationSec || *call.durationSec < 0)
        return {};
    const int64_t s = *call.durationSec;
    char buf[32];
    // Example: 3723 s is 1 hour, 3723 / 60 % 60 = 2 minutes and 3 seconds, so "1:02:03"; 65 s
    // stays under an hour and reads "1:05", with the minutes not zero-padded.
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return buf;
}

std::array<std::string, 5> callRowTexts(const rec::RecoveredCall& c) {
    return {displayField(c.contact.value_or("")), displayField(c.number.value_or("")),
            localDateText(c.dateMs, c.date), callDurationText(c), c.type.value_or("")};
}

ContactCard callCard(const RebuiltCall& item) {
    const rec::RecoveredCall& c = item.call;
    ContactCard card;
    // A call with no contact name is titled by its number, and by an empty name when it has
    // neither.
    card.name = displayField(c.contact ? *c.contact : c.number.value_or(""));
    card.subtitles[0] = c.type ? "Call, " + *c.type + ", deleted" : "Call, deleted";
    card.subtitles[1] = localDateText(c.dateMs, c.date);
    if (c.number)
        card.rows.emplace_back("Number", displayField(*c.number));
    if (const std::string d = callDurationText(c); !d.empty())
        card.rows.emplace_back("Duration", d);
    if (!c.foundIn.empty())
        card.rows.emplace_back("Found in", placesText(c.foundIn));
    return card;
}

std::string callLine(const rec::RecoveredCall& c) {
    std::string line = exportField(c.contact.value_or(""));
    line += "(" + exportField(c.number.value_or("")) + ") ";
    line += localDateText(c.dateMs, c.date);
    // The separating space is added even when the call has no type, so the duration then follows
    // two spaces.
    line += " " + c.type.value_or("");
    if (const std::string d = callDurationText(c); !d.empty())
        line += " " + d;
    return line;
}

} // namespace core
