// The deleted calls rebuilt from the call log: each with its tick, and what the list, the
// detail panel and calls.txt show of it.
#pragma once

#include "app/core/ContactViews.h"
#include "engine/recover/Recover.h"

#include <array>
#include <string>

namespace core {

inline constexpr const char* kCallsCategory = "Calls";
inline constexpr const char* kCallsFileName = "calls.txt";
inline constexpr const char* kCallsCsvFileName = "calls.csv";
inline constexpr const char* kExportCallsHeading = "Calls:";

struct RebuiltCall {
    kestrova::recover::RecoveredCall call;
    int checked = 1;
};

// A call's duration as the views show it: "1:05" (minutes and seconds) or "1:02:03"; empty
// when it has none.
std::string callDurationText(const kestrova::recover::RecoveredCall& call);

// The list's texts of a call: Name, Number, Date, Duration, Type.
std::array<std::string, 5> callRowTexts(const kestrova::recover::RecoveredCall& call);

// The detail panel's card of a call: its contact (or number), its type and date, then its
// number, duration and where it was found.
ContactCard callCard(const RebuiltCall& item);

// One line of calls.txt: name + "(" + number + ") " + date + " " + type + " " + duration,
// every field cleaned so that the call stays one line.
std::string callLine(const kestrova::recover::RecoveredCall& call);

} // namespace core
