// The recovered contacts, messages and calls as text for a terminal, as vCard 3.0 and as CSV.
// Pure functions; JSON is written by the callers with their JSON library.
//
// - text: one block per item, fields indented; control characters other than tab and line
//   breaks are shown as '?' so that recovered bytes cannot drive the terminal.
// - vCard 3.0 (RFC 2426): one card per recovered contact (removed details of contacts the
//   phone still shows are not cards), UTF-8, CR LF, lines folded at 75 octets without
//   splitting a character, `\` `,` `;` and line breaks escaped.
// - CSV (RFC 4180): a header row, CR LF between records, fields quoted when they hold a
//   comma, a quote or a line break; several values of one field are separated by line breaks.
#pragma once

#include "engine/recover/Recover.h"

#include <string>
#include <string_view>

namespace kestrova::recover {

std::string contactsText(const RecoveredContacts& contacts);
std::string contactsVcf(const RecoveredContacts& contacts);
std::string contactsCsv(const RecoveredContacts& contacts);
std::string messagesText(const RecoveredMessages& messages);
std::string messagesCsv(const RecoveredMessages& messages);
std::string callsText(const RecoveredCalls& calls);
std::string callsCsv(const RecoveredCalls& calls);

// The same, one item at a time, for writers that write as they go: a contact's card (empty for
// removed details of a contact the phone still shows), the CSV header rows and one CSV row.
std::string contactVcard(const RecoveredContact& contact);
inline constexpr const char* kContactsCsvHeader =
    "raw_contact_id,name,phones,emails,company,title,department,notes,"
    "postal_addresses,websites,nicknames,earlier_names,state,found_in\r\n";
std::string contactCsvRow(const RecoveredContact& contact);
inline constexpr const char* kMessagesCsvHeader =
    "id,thread_id,address,contact,date,direction,body,found_in\r\n";
std::string messageCsvRow(const RecoveredMessage& message);
inline constexpr const char* kCallsCsvHeader = "id,number,contact,date,duration,type,found_in\r\n";
std::string callCsvRow(const RecoveredCall& call);

// Building blocks, exposed for their tests.
std::string vcardEscape(std::string_view value);
std::string vcardFold(std::string_view line); // the line with CR LF, folded
std::string csvField(std::string_view value);

} // namespace kestrova::recover
