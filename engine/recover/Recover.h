// Recovery of whole deleted contacts, messages and calls from a copy of a phone's databases and the
// files a phone leaves beside them.
//
// Places a row is found in (`foundIn`, in this order):
//   "marked"       a raw contact the phone flagged deleted = 1 whose rows are still whole
//   "wal"          a frame of the -wal (superseded, uncommitted or of an older generation),
//                  or the main file's copy of a page the log has since replaced
//   "freeblock"    a freed cell in a table page's freeblock chain
//   "unallocated"  an old cell in the gap between a page's cell pointers and its cells
//   "freelist"     a page on the freelist
//   "journal"      a page image in a -journal beside the database
//
// Only what the phone no longer shows is reported: a raw contact absent from the live table
// or marked deleted is a recovered contact; rows found for a raw contact the phone still
// shows are its removed details (a removed number, an earlier name: the removed name is then
// the item's name, the current one `shownAs`). A live row is never
// reported as deleted, and a removed detail differs from every value the contact still
// holds (compared without leading and trailing blanks, line breaks folded into a space; numbers
// also on their digits). A message is reported only with its text and at least two of its
// address, date and direction. Text that is not valid UTF-8 or mostly control characters, phone
// numbers without a digit and e-mail addresses without '@' are left out.
//
// Message addresses are matched to contact names on their digits alone: when both have at
// least 7 digits they match when their last min(10, shorter length) digits agree (the
// national number without trunk prefix or country code), so "+86 138-0013-8000" matches
// "13800138000", "020 7946 0958" matches "+44 20 7946 0958" and "555-123-4567" matches
// "+1 555 123 4567";
// shorter numbers (service codes) must agree in all digits; a contact's USSD or MMI code
// (holding '*' or '#', as "*111#") names no address. The longest agreement wins; on a
// tie a contact the phone shows wins over a recovered one.
//
// The given files are never written, and nothing is written beside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova::recover {

struct RecoverOptions {
    // Called now and then with the work done so far and the total (pages and frames).
    std::function<void(int done, int total)> progress;
    // When it becomes true the run stops early and reports `complete = false`.
    const std::atomic<bool>* cancel = nullptr;
};

enum class ContactState { Deleted, MarkedDeleted, RemovedDetails };
const char* stateName(ContactState state); // "deleted", "marked-deleted", "removed-details"

struct Phone {
    std::string number;
    std::optional<std::string> type;  // "mobile", "home", … or the custom label
    std::vector<std::string> earlier; // distinct earlier numbers of the same row
};

struct Email {
    std::string address;
    std::optional<std::string> type;
    std::vector<std::string> earlier;
};

struct Organization {
    std::optional<std::string> company;
    std::optional<std::string> title;
    std::optional<std::string> department;
};

struct StructuredName {
    std::optional<std::string> given, family, middle, prefix, suffix;
};

struct RecoveredContact {
    std::optional<int64_t> rawContactId;
    std::optional<std::string> name;
    StructuredName nameParts;
    std::vector<std::string> earlierNames;
    std::vector<Phone> phones;
    std::vector<Email> emails;
    std::optional<Organization> organization;
    std::vector<std::string> notes;
    std::vector<std::string> postalAddresses;
    std::vector<std::string> websites;
    std::vector<std::string> nicknames;
    std::optional<std::string> account; // account name of the raw contact, when known
    // Removed details only: the name the phone shows the contact under now. `name` is then
    // the removed name when one was found, else this one.
    std::optional<std::string> shownAs;
    ContactState state = ContactState::Deleted;
    std::vector<std::string> foundIn;
};

struct RecoveredContacts {
    std::vector<RecoveredContact> contacts;
    bool complete = true; // false when the run was cancelled
};

struct RecoveredMessage {
    std::optional<int64_t> id;
    std::optional<int64_t> threadId;
    std::optional<std::string> address;
    std::optional<std::string> contact;
    std::optional<int64_t> dateMs;   // Unix milliseconds
    std::optional<std::string> date; // ISO 8601, UTC
    std::optional<std::string>
        direction; // "received", "sent", "draft", "outbox", "failed", "queued"
    std::optional<bool> read;
    std::optional<std::string> body;
    std::vector<std::string> foundIn;
};

struct RecoveredMessages {
    std::vector<RecoveredMessage> messages;
    bool complete = true;
};

struct RecoveredCall {
    std::optional<int64_t> id;
    std::optional<std::string> number;
    std::optional<std::string> contact; // from the contacts, by the rule of messages
    std::optional<int64_t> dateMs;      // Unix milliseconds
    std::optional<std::string> date;    // ISO 8601, UTC
    std::optional<int64_t> durationSec; // seconds
    std::optional<std::string> type;    // "incoming", "outgoing", "missed", "voicemail",
                                        // "rejected", "blocked"
    std::vector<std::string> foundIn;
};

struct RecoveredCalls {
    std::vector<RecoveredCall> calls;
    bool complete = true;
};

// Recovers the contacts of a copy of contacts2.db (and its -wal and -journal). On failure
// (unreadable, no SQLite database, no contacts tables) returns nothing and sets `error` to a
// one-line reason; otherwise leaves `error` empty.
RecoveredContacts recoverContacts(const std::string& contactsDb, const RecoverOptions& options,
                                  std::string* error);

// Recovers the messages of a copy of mmssms.db. `contactsDb`, when not empty, names the
// contacts database whose live and recovered numbers give the messages their contact names
// (its contacts are recovered for that; fillNumberBook and the overload below take contacts
// already recovered).
RecoveredMessages recoverMessages(const std::string& smsDb, const std::string& contactsDb,
                                  const RecoverOptions& options, std::string* error);

// The contact name for a message address among (number, name) pairs, by the rule above.
struct NumberBook {
    void add(const std::string& number, const std::string& name, bool live);
    std::optional<std::string> nameFor(const std::string& address) const;

private:
    struct Entry {
        std::string digits;
        std::string name;
        bool live;
    };
    std::vector<Entry> entries_;
    // Entries by their last 7 digits (numbers of 7 digits or more), and the shorter ones.
    std::unordered_multimap<std::string, size_t> byTail_;
    std::unordered_multimap<std::string, size_t> shortNumbers_;
};

// The name a recovered contact goes by: for removed details of a contact the phone still
// shows, the name it shows now; otherwise the recovered name.
std::optional<std::string> knownName(const RecoveredContact& contact);

// The names message addresses are matched against: the numbers of the contacts the phone
// shows in `contactsDb`, and those of `recovered` under their known names. False with a
// reason when the live state cannot be read (the book then holds the recovered numbers), and
// false without one when `cancel` became true.
bool fillNumberBook(const std::string& contactsDb, const RecoveredContacts& recovered,
                    NumberBook& book, std::string* error,
                    const std::atomic<bool>* cancel = nullptr);

// Recovers the messages of a copy of mmssms.db, naming their contacts from `book`.
RecoveredMessages recoverMessages(const std::string& smsDb, const NumberBook& book,
                                  const RecoverOptions& options, std::string* error);

// Recovers the deleted calls of a copy of calllog.db (its `calls` table; older phones keep
// that table in contacts2.db), by date, oldest first. `contactsDb`, when not empty, names the
// contacts database whose live and recovered numbers give the calls their contact names. A
// call is reported with at least two of its number, date and type.
RecoveredCalls recoverCalls(const std::string& callDb, const std::string& contactsDb,
                            const RecoverOptions& options, std::string* error);
RecoveredCalls recoverCalls(const std::string& callDb, const NumberBook& book,
                            const RecoverOptions& options, std::string* error);

// The names the recovery gives the type codes of phone numbers (1 "home", 2 "mobile", ...,
// 20 "mms") and of e-mail addresses (1 "home" to 4 "mobile"), as `Phone::type` and
// `Email::type` hold them; null for a code without a name.
const char* phoneTypeName(int64_t code);
const char* emailTypeName(int64_t code);

// Unix milliseconds as ISO 8601 UTC ("2021-03-04T05:06:07Z", with ".mmm" when the
// milliseconds are not zero); nothing for 0 or a value outside the years 1970 to 9999.
std::optional<std::string> isoDate(int64_t unixMs);

} // namespace kestrova::recover
