// The whole contacts and the messages rebuilt from the copies: the recovered contacts (deleted,
// marked deleted by a synced account, and removed details of contacts the phone still shows),
// the recovered messages and the messages the phone still shows, each with its tick. The scan
// worker fills them after its main pass; the window and the headless program list, show and
// export them through the functions here.
//
// Thread rules: as the record model's. The worker writes the results only while it runs the
// recovery; the owner's thread reads them and changes ticks only while no worker runs, and the
// export worker only reads them.
#pragma once

#include "app/core/ContactViews.h"
#include "app/core/RebuiltCalls.h"
#include "engine/recover/Recover.h"

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace core {

namespace rec = kestrova::recover;

inline constexpr const char* kRecoveredContactsCategory = "Recovered contacts";
inline constexpr const char* kMessagesCategory = "Messages";
inline constexpr const char* kNotSearched = "(not searched)";

inline constexpr const char* kVcfFileName = "contacts.vcf";
inline constexpr const char* kContactsCsvFileName = "contacts.csv";
inline constexpr const char* kMessagesFileName = "messages.txt";
inline constexpr const char* kMessagesCsvFileName = "messages.csv";

// messages.txt: the messages the phone shows under this heading, then the separator and the
// recovered ones under kExportRecoveredHeading, as the contacts file lays out its two parts.
inline constexpr const char* kExportMessagesHeading = "Messages:";

// Where a live message was found, as the CSV's found_in says it.
inline constexpr const char* kFoundLive = "live";

struct RebuiltContact {
    rec::RecoveredContact contact;
    int checked = 1;
};

struct RebuiltMessage {
    rec::RecoveredMessage message;
    bool recovered = true; // false: the phone still shows it
    int checked = 1;
};

class RebuiltResults {
public:
    // How far the run has got, 0 to 100.
    using Progress = std::function<void(int position)>;

    // Recovers the contacts of `contactsDb`, then the messages of `smsDb` (names from both the
    // live and the recovered contacts), then reads the messages the phone shows from `smsDb`
    // in the state its -wal holds, then recovers the calls of `callsDb` (or, without it, of
    // the calls table an older phone keeps in `contactsDb`). A missing file is skipped. Stops
    // early when `cancel` becomes true (the results then hold what was finished) and returns
    // false.
    bool run(const std::string& contactsDb, const std::string& smsDb, const std::string& callsDb,
             const Progress& progress, const std::atomic<bool>* cancel);
    void clear();

    std::vector<RebuiltContact> contacts; // in the library's order
    std::vector<RebuiltMessage> messages; // recovered first, then live; each part by date
    std::vector<RebuiltCall> calls;       // deleted calls, by date
    // Why a database could not be read (one line each); empty when it was read.
    std::string contactsError, messagesError, callsError;

    // Whether each part was searched: not yet (before a scan), to its end, or not (a stop came
    // first).
    enum class Search { NotRun, Done, Skipped };
    Search contactsSearch = Search::NotRun, messagesSearch = Search::NotRun,
           callsSearch = Search::NotRun;
    // A stop ended the scan before the run: neither part was searched.
    void skip();

    // "Recovered contacts (n)" / "Messages (n)"; without "(n)" when there is nothing, and
    // "(not searched)" when a stop came before the part was searched.
    std::string contactsCategoryText() const;
    std::string messagesCategoryText() const;
    std::string callsCategoryText() const;
    int tickedCalls() const;
    void setAllCallsTicked(int value);
    int tickedContacts() const;
    int tickedMessages() const;
    void setAllContactsTicked(int value);
    void setAllMessagesTicked(int value);
};

// The messages a copy of mmssms.db shows (its sms table in the state the -wal beside it
// holds), their contact names from `book`, oldest first. Empty with a reason when the copy
// cannot be read, and empty when `cancel` became true.
std::vector<rec::RecoveredMessage> liveMessages(const std::string& smsDb,
                                                const rec::NumberBook& book, std::string* error,
                                                const std::atomic<bool>* cancel = nullptr);

// A date as the views show it, in local time ("2021-03-04 13:06:07"): from its Unix
// milliseconds, else its ISO text; empty when it has none.
std::string localDateText(const std::optional<int64_t>& unixMs,
                          const std::optional<std::string>& iso);
// Where an item was found, as the cards say it ("write-ahead log, freed cell").
std::string placesText(const std::vector<std::string>& places);
// A message's date as the views show it, in local time ("2021-03-04 13:06:07"); empty when
// it has none.
std::string messageDateText(const rec::RecoveredMessage& message);

// The name the user knows the contact by: for removed details of a contact the phone still
// shows, the name it shows now (the recovered `name` is then the removed one).
std::string currentName(const rec::RecoveredContact& contact);
// The name a recovered contact is listed under; a removed-details entry says so.
std::string rebuiltContactName(const rec::RecoveredContact& contact);

// One row of the recovered contacts' list (Name, Phone, E-mail, Company) or of the messages'
// list (Name, Number, Date, Message); texts cleaned for showing.
struct RebuiltListRow {
    std::array<std::string, 4> texts;
    bool recovered = true;
    const void* item = nullptr; // the RebuiltContact or RebuiltMessage
};
RebuiltListRow recoveredContactRow(const RebuiltContact& item);
RebuiltListRow messageRow(const RebuiltMessage& item);

// The detail panel's cards: a recovered contact's whole card (every number and address with
// its label, where it was found), a message's whole text with its direction and date.
ContactCard rebuiltContactCard(const RebuiltContact& item);
ContactCard messageCard(const RebuiltMessage& item);

// One line of messages.txt: name + "(" + number + ") " + date + " " + direction + " : " +
// body, every field cleaned so that the message stays one line.
std::string messageLine(const rec::RecoveredMessage& message);

} // namespace core
