// Names, numbers and e-mails of deleted contacts from the records of the indexes on `data`:
// the index on (mimetype_id, data1) gives a data row's value with its rowid, the index on
// (raw_contact_id) the row's raw contact, and the two joined on the data rowid name a
// deleted contact whose table cells are gone.
#pragma once

#include "engine/recover/LiveDb.h"
#include "engine/recover/Recover.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::recover {

// The mimetype ids of the values read from the index.
struct TracedKinds {
    std::optional<int64_t> name, phone, email;
};

// Reads the index pages of `path` and its side files and adds to the deleted contacts of
// `contacts` (those with a raw contact id) the values the index records join to them: a name
// to a contact without one (when exactly one is found), numbers and e-mails it does not hold
// yet, each only from a data row the phone no longer has (table `dataTable` of `live`). False
// when cancelled.
bool addIndexTraces(const std::string& path, LiveDb& live, int dataTable, const TracedKinds& kinds,
                    std::vector<RecoveredContact>& contacts, const std::atomic<bool>* cancel);

} // namespace kestrova::recover
