// The truth of a generated phone as JSON Lines beside its files:
//   truth-contacts.jsonl   one object per deleted contact and per live contact's removed
//                          details, with the keys recovery reports plus "present";
//   truth-messages.jsonl   one object per deleted message, likewise;
//   truth-calls.jsonl      one object per deleted call of calllog.db, likewise;
//   live-contacts.jsonl    raw_contact_id, name, numbers and e-mails of every live contact.
// "present" tells per field whether its bytes still lie in the files.
#pragma once

#include <string>

#include "tools/samplephone/ModernPhone.h"

namespace kestrova::samplephone {

// False, with `error`, when a file cannot be written (or the build has no JSON writer).
bool writeTruth(const KindResult& result, const std::string& dir, std::string& error);

} // namespace kestrova::samplephone
