// Runs the recovery of whole contacts, messages and calls on one input split in two: a
// database and the -wal beside it, written to a private temporary folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova::fuzz {

struct RecoverOutcome {
    std::string contactsError, messagesError, callsError;
    size_t contacts = 0, messages = 0, calls = 0;
};

// The first two bytes (big-endian) give the database's share of the rest, in 1/65535ths;
// the remainder is the log. Returns false when the temporary files cannot be written.
bool runRecoverOnBytes(const uint8_t* data, size_t size, RecoverOutcome& out);

} // namespace kestrova::fuzz
