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

std::string withCount(const char* category, std::size_t n) {
    if (n == 0)
        return category;
    return std::string(category) + " (" + std::to_string(n) + ")";
}

std::optional<std::string> columnText(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(st, col)));
}

std::optional<int64_t> columnInt(sqlite3_stmt* st, int col) {
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(st, col);
}

// The first statement of `candidates` the database accepts (older phones lack some columns).
sqlite3_stmt* prepareFirst(sqlite3* db, std::initializer_list<const char*> candidates) {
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
    return type > 0 && type < 7 ? kDirections[type] : nullptr;
}

bool byDate(const rec::RecoveredMessage& a, const rec::RecoveredMessage& b) {
    return a.dateMs.value_or(INT64_MAX) < b.dateMs.value_or(INT64_MAX);
}

std::string capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = char(s[0] - 'a' + 'A');
    return s;
}

// The label of a rebuilt number's or address's type, as the phone's own contacts are labelled:
// a type code's name gets the label of that code ("fax_work" is "WorkFax", "home" of an
// address "Home Email"), a custom label stays as it is; no type reads "Phone" or "Email".
std::string rebuiltTypeLabel(const std::optional<std::string>& type, bool phone) {
    if (!type)
        return phone ? "Phone" : "Email";
    for (int code = 1; code <= 20; ++code) {
        const char* name = phone ? rec::phoneTypeName(code) : rec::emailTypeName(code);
        if (name && *type == name) {
            const char* label = phone ? phoneTypeLabelOf(code) : emailTypeLabelOf(code);
            return label ? label : capitalised(*type);
        }
    }
    return *type;
}

std::string placeText(const std::string& place) {
    static const std::pair<const char*, const char*> kPlaces[] = {
        {"marked", "marked deleted"}, {"wal", "write-ahead log"},
        {"freeblock", "freed space"}, {"unallocated", "unused space"},
        {"freelist", "free pages"},   {"journal", "rollback journal"},
        {kFoundLive, "on the phone"},
    };
    for (const auto& [key, text] : kPlaces) {
        if (place == key)
            return text;
    }
    return place;
}

std::string firstLine(const std::optional<std::string>& text) {
    return text ? displayField(*text) : std::string();
}

} // namespace

std::string placesText(const std::vector<std::string>& places) {
    std::string out;
    for (const std::string& p : places) {
        if (!out.empty())
            out += ", ";
        out += placeText(p);
    }
    return out;
}

// ---- the run ---------------------------------------------------------------------------

std::vector<rec::RecoveredMessage> liveMessages(const std::string& smsDb,
                                                const rec::NumberBook& book, std::string* error,
                                                const std::atomic<bool>* cancel) {
    std::vector<rec::RecoveredMessage> out;
    rec::LiveDb live;
    std::string why;
    if (!live.open(smsDb, &why)) {
        if (error)
            *error = why;
        return out;
    }
    sqlite3_stmt* st =
        prepareFirst(live.db(), {"SELECT _id, thread_id, address, date, type, body, read FROM sms",
                                 "SELECT _id, NULL, address, date, type, body, NULL FROM sms"});
    if (!st) {
        if (error)
            *error = smsDb + ": no message table";
        return out;
    }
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
        m.foundIn = {kFoundLive};
        out.push_back(std::move(m));
    }
    sqlite3_finalize(st);
    std::stable_sort(out.begin(), out.end(), byDate);
    if (error)
        error->clear();
    return out;
}

bool RebuiltResults::run(const std::string& contactsDb, const std::string& smsDb,
                         const std::string& callsDb, const Progress& progress,
                         const std::atomic<bool>* cancel) {
    clear();
    auto stopped = [cancel] { return cancel && cancel->load(); };
    // The contacts take the first 40 %, the messages the next 45 %, the live messages and the
    // calls the rest. The contacts are recovered once: their numbers name the messages and the
    // calls.
    auto part = [&progress](int from, int span) {
        rec::RecoverOptions o;
        if (progress) {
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
        if (isProviderStore(contactsDb))
            markFoundInProvider(found);
        if (!found.complete || stopped())
            return false;
        rec::fillNumberBook(contactsDb, found, book, &bookError, cancel);
        if (stopped())
            return false;
        for (rec::RecoveredContact& c : found.contacts)
            contacts.push_back(RebuiltContact{std::move(c), 1});
    }
    contactsSearch = Search::Done;

    if (osplat::pathExists(smsDb)) {
        rec::RecoverOptions o = part(40, 45);
        o.cancel = cancel;
        rec::RecoveredMessages recovered;
        if (bookError.empty())
            recovered = rec::recoverMessages(smsDb, book, o, &messagesError);
        else
            messagesError = bookError;
        if (!recovered.complete || stopped())
            return false;
        for (rec::RecoveredMessage& m : recovered.messages)
            messages.push_back(RebuiltMessage{std::move(m), true, 1});

        std::string why;
        for (rec::RecoveredMessage& m : liveMessages(smsDb, book, &why, cancel))
            messages.push_back(RebuiltMessage{std::move(m), false, 1});
        if (messagesError.empty())
            messagesError = why;
        if (stopped())
            return false;
    }
    messagesSearch = Search::Done;

    // The call log is calllog.db since Android 7; older phones keep it in contacts2.db.
    const std::string callDb = osplat::pathExists(callsDb) ? callsDb : contactsDb;
    if (osplat::pathExists(callDb)) {
        rec::RecoverOptions o = part(90, 10);
        o.cancel = cancel;
        rec::RecoveredCalls recovered = rec::recoverCalls(callDb, book, o, &callsError);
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
    contactsSearch = messagesSearch = callsSearch = Search::Skipped;
}

void RebuiltResults::clear() {
    contacts.clear();
    messages.clear();
    contactsError.clear();
    messagesError.clear();
    calls.clear();
    callsError.clear();
    contactsSearch = messagesSearch = callsSearch = Search::NotRun;
}

std::string RebuiltResults::contactsCategoryText() const {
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

// ---- views -----------------------------------------------------------------------------

std::string localDateText(const std::optional<int64_t>& unixMs,
                          const std::optional<std::string>& iso) {
    if (!unixMs)
        return {};
    const std::time_t seconds = std::time_t(*unixMs / 1000);
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return iso.value_or("");
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string messageDateText(const rec::RecoveredMessage& message) {
    return localDateText(message.dateMs, message.date);
}

std::string currentName(const rec::RecoveredContact& contact) {
    return rec::knownName(contact).value_or("No Name");
}

std::string rebuiltContactName(const rec::RecoveredContact& contact) {
    std::string name = currentName(contact);
    if (contact.state == rec::ContactState::RemovedDetails)
        name += " (removed details)";
    return name;
}

RebuiltListRow recoveredContactRow(const RebuiltContact& item) {
    const rec::RecoveredContact& c = item.contact;
    RebuiltListRow row;
    row.texts[0] = displayField(rebuiltContactName(c));
    if (!c.phones.empty())
        row.texts[1] = displayField(c.phones.front().number);
    if (!c.emails.empty())
        row.texts[2] = displayField(c.emails.front().address);
    if (c.organization && c.organization->company)
        row.texts[3] = displayField(*c.organization->company);
    row.item = &item;
    return row;
}

RebuiltListRow messageRow(const RebuiltMessage& item) {
    const rec::RecoveredMessage& m = item.message;
    RebuiltListRow row;
    row.texts[0] = firstLine(m.contact);
    row.texts[1] = firstLine(m.address);
    row.texts[2] = messageDateText(m);
    row.texts[3] = firstLine(m.body);
    row.recovered = item.recovered;
    row.item = &item;
    return row;
}

ContactCard rebuiltContactCard(const RebuiltContact& item) {
    const rec::RecoveredContact& c = item.contact;
    ContactCard card;
    card.name = displayField(currentName(c));
    switch (c.state) {
    case rec::ContactState::Deleted:
        card.subtitles[0] = "Deleted contact";
        break;
    case rec::ContactState::MarkedDeleted:
        card.subtitles[0] = "Marked deleted";
        break;
    case rec::ContactState::RemovedDetails:
        card.subtitles[0] = "Removed details";
        break;
    }
    if (c.organization) {
        card.subtitles[1] = displayField(c.organization->company.value_or(""));
        std::string line = c.organization->title.value_or("");
        if (c.organization->department)
            line += (line.empty() ? "" : ", ") + *c.organization->department;
        card.subtitles[2] = displayField(line);
    }
    auto add = [&card](const std::string& label, const std::string& value) {
        card.rows.emplace_back(displayField(label), displayField(value));
    };
    for (const rec::Phone& p : c.phones) {
        const std::string label = rebuiltTypeLabel(p.type, true);
        add(label + ":", p.number);
        for (const std::string& e : p.earlier)
            add("Earlier " + label + ":", e);
    }
    for (const rec::Email& e : c.emails) {
        const std::string label = rebuiltTypeLabel(e.type, false);
        add(label + ":", e.address);
        for (const std::string& x : e.earlier)
            add("Earlier " + label + ":", x);
    }
    for (const std::string& a : c.postalAddresses)
        add("Address:", a);
    for (const std::string& w : c.websites)
        add("Website:", w);
    for (const std::string& n : c.nicknames)
        add("Nickname:", n);
    for (const std::string& n : c.notes)
        add("Note:", n);
    if (c.state == rec::ContactState::RemovedDetails && c.name && c.name != c.shownAs)
        add("Earlier name:", *c.name);
    for (const std::string& n : c.earlierNames)
        if (n != c.name)
            add("Earlier name:", n);
    if (c.account)
        add("Account:", *c.account);
    if (!c.foundIn.empty())
        add("Found in:", placesText(c.foundIn));
    return card;
}

ContactCard messageCard(const RebuiltMessage& item) {
    const rec::RecoveredMessage& m = item.message;
    ContactCard card;
    card.name = displayField(m.contact.value_or(m.address.value_or("Unknown")));
    if (m.contact && m.address)
        card.subtitles[0] = displayField(*m.address);
    std::string direction = capitalised(m.direction.value_or("message"));
    if (item.recovered)
        direction += ", deleted";
    card.subtitles[1] = direction;
    card.subtitles[2] = messageDateText(m);
    card.rows.emplace_back("Message:", displayField(m.body.value_or("")));
    if (item.recovered && !m.foundIn.empty())
        card.rows.emplace_back("Found in:", placesText(m.foundIn));
    return card;
}

std::string messageLine(const rec::RecoveredMessage& m) {
    std::string line = exportField(m.contact.value_or(""));
    line += "(" + exportField(m.address.value_or("")) + ") ";
    line += messageDateText(m);
    line += " " + m.direction.value_or("");
    line += " : " + exportField(m.body.value_or(""));
    return line;
}

rec::RecoveredContacts tickedContacts(const RebuiltResults& results) {
    rec::RecoveredContacts out;
    for (const RebuiltContact& c : results.contacts) {
        if (c.checked)
            out.contacts.push_back(c.contact);
    }
    return out;
}

rec::RecoveredMessages tickedMessages(const RebuiltResults& results) {
    rec::RecoveredMessages out;
    for (const RebuiltMessage& m : results.messages) {
        if (m.checked)
            out.messages.push_back(m.message);
    }
    return out;
}

} // namespace core
