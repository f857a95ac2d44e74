/*
 * Splits one fuzz input into a database and its -wal log, then drives the whole recovery layer
 * over them: contacts, a salvage copy, messages and calls. Each recovered result is also passed
 * through its text and CSV formatters, and for contacts also vCard, and their output is discarded.
 */
#include "tests/fuzz/FuzzRecover.h"

#include "engine/recover/Formats.h"
#include "engine/recover/Recover.h"
#include "engine/recover/Salvage.h"
#include "tests/fuzz/FuzzFiles.h"

#include <string>
#include <unistd.h>

namespace kestrova::fuzz {

bool runRecoverOnBytes(const uint8_t* data, size_t size, RecoverOutcome& out) {
    const std::string& dir = fuzzWorkDir();
    // Inputs shorter than the two share bytes count as success without running anything. Only a
    // missing work folder counts as failure.
    if (dir.empty() || size < 2)
        return !dir.empty();
    const uint32_t share = (uint32_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    // The product is taken in 64 bits so a large size cannot overflow. For example, share 32768
    // with 100 bytes left gives 50 bytes of database and 50 of log, while share 65535 gives all
    // 100 to the database.
    const size_t dbSize = static_cast<size_t>(uint64_t{size} * share / 65535);
    const std::string db = dir + "/contacts2.db";
    if (!writeFuzzFile(db, data, dbSize))
        return false;
    const std::string wal = db + "-wal";
    // When nothing is left for the log, any -wal left by an earlier input is removed so that it is
    // not read with this database.
    if (size > dbSize) {
        if (!writeFuzzFile(wal, data + dbSize, size - dbSize))
            return false;
    } else {
        ::unlink(wal.c_str());
    }
    const recover::RecoveredContacts c = recover::recoverContacts(db, {}, &out.contactsError);
    out.contacts = c.contacts.size();
    // The formats run on whatever came out.
    recover::contactsText(c);
    recover::contactsVcf(c);
    recover::contactsCsv(c);
    // The intact rows, rewritten into a database of their own (as for a copy cut short).
    const std::string salvaged = dir + "/salvaged.db";
    ::unlink(salvaged.c_str());
    std::string why;
    // The salvaged copy is removed before and after, so no earlier output lingers. The salvage's
    // result and reason are not checked.
    recover::salvageDatabase(db, salvaged, nullptr, &why);
    ::unlink(salvaged.c_str());
    const recover::RecoveredMessages m =
        recover::recoverMessages(db, std::string(), {}, &out.messagesError);
    out.messages = m.messages.size();
    recover::messagesText(m);
    recover::messagesCsv(m);
    const recover::RecoveredCalls k = recover::recoverCalls(db, std::string(), {}, &out.callsError);
    out.calls = k.calls.size();
    recover::callsText(k);
    recover::callsCsv(k);
    return true;
}

} // namespace kestrova::fuzz
