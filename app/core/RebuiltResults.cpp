/*
 * Runs the rebuilt recovery over the copied databases and holds what it found. Contacts come first
 * because their numbers fill the NumberBook that names the messages and the calls; then the sms
 * copy gives its recovered messages and the messages it still shows, and the calls follow. Each
 * part's Search state is set to Skipped before the run starts and to Done only once that part has
 * finished, so a stop or an incomplete recovery returns false and leaves the unfinished parts
 * reading "(not searched)" in the category texts. The tick counters and setters work on the
 * checked field of each item.
 */
#include "app/core/RebuiltResults.h"

#include "app/core/ProviderStore.h"
#include "app/core/Text.h"
#include "engine/recover/LiveDb.h"
#include "platform/os/FileIo.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>

namespace core {
namespace {

// Zero items give the bare category, for example "Calls"; three give "Calls (3)".
std::string withCount(const char* category, std::size_t n) {
    if (n == 0)
        return category;
    return std::string(category) + " (" + std::to_string(n) + ")";
}

std::optional<std::string> columnText(sqlite3_stmt* st, int col) {
    // SQL NULL becomes nullopt, so an absent value stays distinct from an empty text.
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    // The length comes from the column's byte count rather than from a terminating zero, so a body
    // that holds zero bytes is kept whole.
    return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(st, col)));
}

std::optional<int64_t> columnInt(sqlite3_stmt* st, int col) {
    // SQL NULL becomes nullopt rather than 0, so a missing date or type is not taken for a real
    // value.
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st, col);
}

// The first statement of `candidates` the database accepts (older phones lack some columns).
sqlite3_stmt* prepareFirst(sqlite3* db, std::initializer_list<const char*> candidates) {
    // Each candidate is tried in order and the first that prepares wins. A failed attempt's
    // statement is finalized before the next one is tried. The caller owns the statement that is
    // returned and must finalize it. nullptr means that no candidate prepared.
    for (const char* sql : candidates) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
            return st;
        sqlite3_finalize(st);
    }
    return nullptr;
}

const char* directionOf(int64_t type) {
    static const char* const kDirections[] = {nullptr,  "received", "sent",  "draft",
                                              "outbox", "failed",   "queued"};
    // Codes 1 to 6 name a direction, for example 2 gives "sent". Zero, negative values and 7 or
    // more give nullptr, and the message then has no direction.
    return type > 0 && type < 7 ? kDirections[type] : nullptr;
}

bool byDate(const rec::RecoveredMessage& a, const rec::RecoveredMessage& b) {
    // An undated message counts as INT64_MAX, so it sorts after every dated one.
    return a.dateMs.value_or(INT64_MAX) < b.dateMs.value_or(INT64_MAX);
}

} // namespace

// ---- the run ---------------------------------------------------------------------------

std::vector<rec::RecoveredMessage> liveMessages(const std::string& smsDb,
                                                const rec::NumberBook& book, std::string* error,
                                                const std::atomic<bool>* cancel) {
    std::vector<rec::RecoveredMessage> out;
    rec::LiveDb live;
    std::string why;
    // On failure the reason from LiveDb is passed on and the result is empty.
    if (!live.open(smsDb, &why)) {
        if (error)
            *error = why;
        return out;
    }
    // The second query fills thread_id and read with NULL for a table that lacks those columns, so
    // columnInt leaves both unset.
    sqlite3_stmt* st =
        prepareFirst(live.db(), {"SELECT _id, thread_id, address, date, type, body, read FROM sms",
                                 "SELECT _id, NULL, address, date, type, body, NULL FROM sms"});
    if (!st) {
        if (error)
            *error = smsDb + ": no message table";
        return out;
    }
    // row starts at 1, so the cancel flag is checked at rows 4096, 8192 and so on, not on the
    // first row.
    for (size_t row = 1; sqlite3_step(st) == SQLITE_ROW; ++row) {
        // A stop is seen every few thousand messages; what was read is dropped.
        if (row % 4096 == 0 && cancel && cancel->load()) {
            out.clear();
            break;
        }
        rec::RecoveredMessage m;
        m.id = columnInt(st, 0);
        m.threadId = columnInt(st, 1);
        m.address = columnText(st, 2);
        // A date of 0 is treated as no date, leaving both dateMs and date unset.
        if (const auto ms = columnInt(st, 3); ms && *ms != 0) {
            m.dateMs = *ms;
            m.date = rec::isoDate(*ms);
        }
        if (const auto type = columnInt(st, 4))
            if (const char* d = directionOf(*type))
                m.direction = d;
        m.body = columnText(st, 5);
        if (const auto read = columnInt(st, 6))
            m.read = *read != 0;
        if (m.address)
            m.contact = book.nameFor(*m.address);
        // Every live message is tagged kFoundLive; the views print that tag as "on the phone".
        m.foundIn = {kFoundLive};
        out.push_back(std::move(m));
    }
    sqlite3_finalize(st);
    // Rows are sorted oldest first; the sort is stable, so messages with equal or missing dates
    // keep the order the query returned them in.
    std::stable_sort(out.begin(), out.end(), byDate);
    // The error is cleared on success and after a cancel, so a stale reason never survives a read.
    if (error)
        error->clear();
    return out;
}

bool RebuiltResults::run(const std::string& contactsDb, const std::string& smsDb,
                         const std::string& callsDb, const Progress& progress,
                         const std::atomic<bool>* cancel) {
    // Earlier results and errors are dropped first, so a run never mixes with the one before it.
    clear();
    auto stopped = [cancel] { return cancel && cancel->load(); };
    // The contacts take the first 40 %, the messages the next 45 %, the live messages and the
    // calls the rest. The contacts are recovered once: their numbers name the messages and the
    // calls.
    auto part = [&progress](int from, int span) {
        rec::RecoverOptions o;
        if (progress) {
            // Maps a part's done/total into its own range: with part(40, 45), 50 of 100 gives 40 +
            // 50 * 45 / 100 = 62. The product is taken in int64_t so that a large done value
            // cannot overflow. A total of 0 reports the part's start.
            o.progress = [&progress, from, span](int done, int total) {
                progress(from + (total > 0 ? int(int64_t(done) * span / total) : 0));
            };
        }
        return o;
    };

    // Each part counts as not searched until it has run to its end.
    contactsSearch = messagesSearch = callsSearch = Search::Skipped;
    const bool haveContacts = osplat::pathExists(contactsDb);
    rec::RecoveredContacts found;
    rec::NumberBook book;
    std::string bookError;
    if (haveContacts) {
        rec::RecoverOptions o = part(0, 40);
        o.cancel = cancel;
        found = rec::recoverContacts(contactsDb, o, &contactsError);
        // A contacts2.db written by the provider store gets its contacts marked as found in the
        // provider.
        if (isProviderStore(contactsDb))
            markFoundInProvider(found);
        // Returning here leaves all three parts Skipped and adds no contacts.
        if (!found.complete || stopped())
            return false;
        rec::fillNumberBook(contactsDb, found, book, &bookError, cancel);
        if (stopped())
            return false;
        // Contacts are appended only after both the recovery and the number book have finished,
        // each one ticked.
        for (rec::RecoveredContact& c : found.contacts)
            contacts.push_back(RebuiltContact{std::move(c), 1});
    }
    // Done is also set when the contacts copy is missing, so a missing file reads as searched with
    // no items.
    contactsSearch = Search::Done;

    if (osplat::pathExists(smsDb)) {
        rec::RecoverOptions o = part(40, 45);
        o.cancel = cancel;
        rec::RecoveredMessages recovered;
        // When the number book could not be filled, message recovery is not run and the book's
        // error becomes messagesError. The default-constructed recovered then decides, through its
        // complete flag, whether the run goes on.
        if (bookError.empty())
            recovered = rec::recoverMessages(smsDb, book, o, &messagesError);
        else
            messagesError = bookError;
        if (!recovered.complete || stopped())
            return false;
        // Recovered messages go in first, flagged recovered, then the live ones flagged not
        // recovered; this is the order the views rely on.
        for (rec::RecoveredMessage& m : recovered.messages)
            messages.push_back(RebuiltMessage{std::move(m), true, 1});

        std::string why;
        for (rec::RecoveredMessage& m : liveMessages(smsDb, book, &why, cancel))
            messages.push_back(RebuiltMessage{std::move(m), false, 1});
        // The live read's reason is kept only when recovery reported nothing, so the first error
        // wins.
        if (messagesError.empty())
            messagesError = why;
        if (stopped())
            return false;
    }
    messagesSearch = Search::Done;

    // The call log is calllog.db since Android 7; older phones keep it in contacts2.db.
    const std::string callDb = osplat::pathExists(callsDb) ? callsDb : contactsDb;
    if (osplat::pathExists(callDb)) {
        // The live read reports no progress, so the position moves from 85 straight to 90 when the
        // calls start.
        rec::RecoverOptions o = part(90, 10);
        o.cancel = cancel;
        rec::RecoveredCalls recovered = rec::recoverCalls(callDb, book, o, &callsError);
        // If no calls copy exists and contactsDb is missing too, this block is skipped and the
        // calls still count as Done.
        if (!recovered.complete || stopped())
            return false;
        for (rec::RecoveredCall& c : recovered.calls)
            calls.push_back(RebuiltCall{std::move(c), 1});
    }
    callsSearch = Search::Done;
    if (progress)
        progress(100);
    return true;
}

void RebuiltResults::skip() {
    // Only the states change; the vectors and errors are left as they are.
    contactsSearch = messagesSearch = callsSearch = Search::Skipped;
}

void RebuiltResults::clear() {
    contacts.clear();
    messages.clear();
    contactsError.clear();
    messagesError.clear();
    calls.clear();
    callsError.clear();
    // NotRun, unlike Skipped, adds no "(not searched)" to the category texts.
    contactsSearch = messagesSearch = callsSearch = Search::NotRun;
}

std::string RebuiltResults::contactsCategoryText() const {
    // For example "Recovered contacts (not searched)"; NotRun and Done both fall through to the
    // count.
    if (contactsSearch == Search::Skipped)
        return std::string(kRecoveredContactsCategory) + " " + kNotSearched;
    return withCount(kRecoveredContactsCategory, contacts.size());
}

std::string RebuiltResults::messagesCategoryText() const {
    if (messagesSearch == Search::Skipped)
        return std::string(kMessagesCategory) + " " + kNotSearched;
    return withCount(kMessagesCategory, messages.size());
}

std::string RebuiltResults::callsCategoryText() const {
    if (callsSearch == Search::Skipped)
        return std::string(kCallsCategory) + " " + kNotSearched;
    return withCount(kCallsCategory, calls.size());
}

int RebuiltResults::tickedCalls() const {
    // Any non-zero checked value counts as ticked.
    return int(std::count_if(calls.begin(), calls.end(),
                             [](const RebuiltCall& c) { return c.checked != 0; }));
}

void RebuiltResults::setAllCallsTicked(int value) {
    for (RebuiltCall& c : calls)
        c.checked = value;
}

int RebuiltResults::tickedContacts() const {
    return int(std::count_if(contacts.begin(), contacts.end(),
                             [](const RebuiltContact& c) { return c.checked != 0; }));
}

int RebuiltResults::tickedMessages() const {
    return int(std::count_if(messages.begin(), messages.end(),
                             [](const RebuiltMessage& m) { return m.checked != 0; }));
}

void RebuiltResults::setAllContactsTicked(int value) {
    for (RebuiltContact& c : contacts)
        c.checked = value;
}

void RebuiltResults::setAllMessagesTicked(int value) {
    for (RebuiltMessage& m : messages)
        m.checked = value;
}

} // namespace core
