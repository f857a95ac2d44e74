// The unrooted copy: what the phone's contacts, SMS and call log providers gave, stored as
// SQLite files in the copy folder in the shape of the phone's own databases, with the
// providers' column names, so that the contacts reader, the rebuilt recovery and the export
// read them as they read a copy:
//   contacts2.db  raw_contacts (deleted, account, names), data (every row of
//                 raw_contact_entities, marked raw contacts' included; data._id is the
//                 provider's data_id), mimetypes, accounts, deleted_contacts
//   mmssms.db     sms (what the phone lets the shell read: inbox and sent)
//   calllog.db    calls
// Such a contacts2.db carries kProviderStoreId as its application id, so that what is found
// in it can say where it came from.
#pragma once

#include "app/core/ContentQuery.h"
#include "engine/recover/Recover.h"

#include <cstdint>
#include <string>

namespace core {

inline constexpr int32_t kProviderStoreId = 0x4b50524f; // "KPRO"
// Where a contact the provider still lists as deleted was found.
inline constexpr const char* kFoundInProvider = "contacts provider";

// The provider tables and the columns read of each.
ProviderTableSpec rawContactsSpec();
ProviderTableSpec rawContactEntitiesSpec();
ProviderTableSpec deletedContactsSpec();
ProviderTableSpec smsSpec();
ProviderTableSpec callsSpec();

// Writes the contacts store to `path` (replacing it); false with `error` when it cannot.
bool writeContactsStore(const std::string& path, const ProviderTable& rawContacts,
                        const ProviderTable& entities, const ProviderTable& deletedContacts,
                        std::string& error);
// Writes one provider table into a database of its own as table `table` (sms, calls).
bool writeTableStore(const std::string& path, const std::string& table, const ProviderTable& rows,
                     std::string& error);

// Whether the database at `path` is a contacts store written here.
bool isProviderStore(const std::string& path);
// The contacts recovered from a store were found in the provider, not in a file's bytes.
void markFoundInProvider(kestrova::recover::RecoveredContacts& contacts);

// How many contacts `deletedContacts` logs as deleted at or after `sinceMs` (Unix ms).
int deletedSince(const ProviderTable& deletedContacts, int64_t sinceMs);

} // namespace core
