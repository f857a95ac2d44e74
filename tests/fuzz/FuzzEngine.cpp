/*
 * Feeds one fuzz input to the SQLite parsing engine as both the contacts and the messages
 * database. A separate engine parses each kind, and both texts are kept.
 */
#include "tests/fuzz/FuzzEngine.h"

#include "engine/SqliteParse.h"
#include "tests/fuzz/FuzzFiles.h"

#include <string>

namespace kestrova::fuzz {

bool runEngineOnBytes(const uint8_t* data, size_t size, FuzzOutcome& out) {
    const std::string& dir = fuzzWorkDir();
    if (dir.empty())
        return false;
    const std::string contacts = dir + "/contacts2.db";
    const std::string sms = dir + "/mmssms.db";
    if (!writeFuzzFile(contacts, data, size) || !writeFuzzFile(sms, data, size))
        return false;
    {
        SqliteParse engine(contacts, sms);
        // Each engine lives in its own scope, so the first is destroyed before the second opens
        // the same files.
        engine.startParse(ePaserContacts);
        out.contactsText = engine.get_contacts_mem();
    }
    {
        SqliteParse engine(contacts, sms);
        engine.startParse(ePaserSms);
        out.smsText = engine.get_contacts_mem();
    }
    return true;
}

} // namespace kestrova::fuzz
