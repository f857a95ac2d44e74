#include "engine/recover/Recover.h"

#include "engine/recover/LiveDb.h"
#include "engine/recover/PageSource.h"
#include "engine/recover/Rebuild.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace kestrova::recover {

namespace {

// The minimum digits for a match on the trailing digits, and how many trailing digits a
// full number is compared on: a national number without its trunk prefix or country code
// (a ten-digit national number, or the last ten of a longer one).
constexpr size_t kMinMatchDigits = 7;
constexpr size_t kCompareDigits = 10;

// Runs `rebuild` on the live state of `path` as SQLite reads it. A file cut short (a pull
// that ended early) stops SQLite at its first missing page: its live state is then what the
// intact pages hold. Other damage to the live state stays an error, since every row it hides
// would look deleted.
bool rebuildWithLiveState(const std::string& path,
                          const std::function<bool(LiveDb&, std::string*)>& rebuild,
                          std::string* why) {
    DbHeader header;
    LiveDb live;
    if (!readDbHeader(path, header, why) || !live.open(path, why))
        return false;
    if (rebuild(live, why))
        return true;
    if (!live.damaged() || !header.cutShort())
        return false;
    LiveDb intact;
    return intact.openSalvaged(path, why) && rebuild(intact, why);
}

} // namespace

const char* stateName(ContactState state) {
    switch (state) {
    case ContactState::Deleted:
        return "deleted";
    case ContactState::MarkedDeleted:
        return "marked-deleted";
    case ContactState::RemovedDetails:
        return "removed-details";
    }
    return "deleted";
}

void NumberBook::add(const std::string& number, const std::string& name, bool live) {
    // A USSD or MMI code ("*111#", "*#06#") is no number anyone calls or writes from: its
    // digits alone would name a short service number after the contact.
    if (number.find_first_of("*#") != std::string::npos)
        return;
    std::string d = digitsOf(number);
    if (d.empty())
        return;
    if (d.size() >= kMinMatchDigits)
        byTail_.emplace(d.substr(d.size() - kMinMatchDigits), entries_.size());
    else
        shortNumbers_.emplace(d, entries_.size());
    entries_.push_back({std::move(d), name, live});
}

std::optional<std::string> NumberBook::nameFor(const std::string& address) const {
    const std::string a = digitsOf(address);
    if (a.empty())
        return std::nullopt;
    const Entry* best = nullptr;
    size_t bestLen = 0;
    auto consider = [&](const Entry& e) {
        size_t len = 0;
        if (a.size() >= kMinMatchDigits && e.digits.size() >= kMinMatchDigits) {
            const size_t n = std::min({kCompareDigits, a.size(), e.digits.size()});
            if (a.compare(a.size() - n, n, e.digits, e.digits.size() - n, n) == 0)
                len = n;
        } else if (a == e.digits) {
            len = a.size();
        }
        if (len == 0)
            return;
        if (best == nullptr || len > bestLen || (len == bestLen && e.live && !best->live)) {
            best = &e;
            bestLen = len;
        }
    };
    // Only numbers that share the last 7 digits can match a long one.
    const auto range = a.size() >= kMinMatchDigits
                           ? byTail_.equal_range(a.substr(a.size() - kMinMatchDigits))
                           : shortNumbers_.equal_range(a);
    for (auto it = range.first; it != range.second; ++it)
        consider(entries_[it->second]);
    if (best == nullptr)
        return std::nullopt;
    return best->name;
}

std::optional<std::string> isoDate(int64_t unixMs) {
    // 1970-01-01 to 9999-12-31.
    if (unixMs <= 0 || unixMs >= int64_t{253402300800000})
        return std::nullopt;
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    const int ms = static_cast<int>(unixMs % 1000);
    struct tm t {};
    if (gmtime_r(&secs, &t) == nullptr)
        return std::nullopt;
    char buf[80];
    if (ms != 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(buf);
}

RecoveredContacts recoverContacts(const std::string& contactsDb, const RecoverOptions& options,
                                  std::string* error) {
    RecoveredContacts out;
    std::string why;
    if (!rebuildWithLiveState(
            contactsDb,
            [&](LiveDb& live, std::string* e) {
                out = {};
                return rebuildContacts(contactsDb, live, options, out, e);
            },
            &why)) {
        if (error)
            *error = contactsDb + ": " + why;
        return {};
    }
    if (error)
        error->clear();
    return out;
}

std::optional<std::string> knownName(const RecoveredContact& contact) {
    if (contact.state == ContactState::RemovedDetails && contact.shownAs)
        return contact.shownAs;
    return contact.name;
}

bool fillNumberBook(const std::string& contactsDb, const RecoveredContacts& recovered,
                    NumberBook& book, std::string* error, const std::atomic<bool>* cancel) {
    LiveDb live;
    std::string why;
    const bool opened = live.open(contactsDb, &why);
    if (opened && !addLiveNumbers(live, book, cancel)) {
        if (error)
            error->clear();
        return false;
    }
    for (const RecoveredContact& c : recovered.contacts) {
        const std::optional<std::string> name = knownName(c);
        if (!name)
            continue;
        for (const Phone& p : c.phones)
            book.add(p.number, *name, c.state == ContactState::RemovedDetails);
    }
    if (error)
        *error = opened ? std::string() : contactsDb + ": " + why;
    return opened;
}

namespace {

// The items `recover` finds with the number book of `contactsDb` (an empty one without it);
// nothing, with the reason, when that database cannot be read, and an incomplete result when
// the run was stopped while the contacts were read.
template <class Result>
Result withNumberBook(const std::string& contactsDb, const RecoverOptions& options,
                      std::string* error, const std::function<Result(const NumberBook&)>& recover) {
    NumberBook book;
    if (!contactsDb.empty()) {
        std::string why;
        const RecoveredContacts contacts = recoverContacts(contactsDb, options, &why);
        if (why.empty() && !contacts.complete) {
            Result out;
            out.complete = false;
            return out;
        }
        if (!why.empty() || !fillNumberBook(contactsDb, contacts, book, &why)) {
            if (error)
                *error = why;
            return {};
        }
    }
    return recover(book);
}

// What `rebuild` makes of `path` in the live state its side files give; nothing, with the
// path and the reason, when that state cannot be read.
template <class Result, class Rebuild>
Result rebuiltFrom(const std::string& path, std::string* error, const Rebuild& rebuild) {
    Result out;
    std::string why;
    if (!rebuildWithLiveState(
            path,
            [&](LiveDb& live, std::string* e) {
                out = {};
                return rebuild(live, out, e);
            },
            &why)) {
        if (error)
            *error = path + ": " + why;
        return {};
    }
    if (error)
        error->clear();
    return out;
}

} // namespace

RecoveredMessages recoverMessages(const std::string& smsDb, const NumberBook& book,
                                  const RecoverOptions& options, std::string* error) {
    return rebuiltFrom<RecoveredMessages>(smsDb, error, [&](LiveDb& live, auto& out, auto* e) {
        return rebuildMessages(smsDb, live, book, options, out, e);
    });
}

RecoveredMessages recoverMessages(const std::string& smsDb, const std::string& contactsDb,
                                  const RecoverOptions& options, std::string* error) {
    return withNumberBook<RecoveredMessages>(
        contactsDb, options, error,
        [&](const NumberBook& book) { return recoverMessages(smsDb, book, options, error); });
}

RecoveredCalls recoverCalls(const std::string& callDb, const NumberBook& book,
                            const RecoverOptions& options, std::string* error) {
    return rebuiltFrom<RecoveredCalls>(callDb, error, [&](LiveDb& live, auto& out, auto* e) {
        return rebuildCalls(callDb, live, book, options, out, e);
    });
}

RecoveredCalls recoverCalls(const std::string& callDb, const std::string& contactsDb,
                            const RecoverOptions& options, std::string* error) {
    return withNumberBook<RecoveredCalls>(contactsDb, options, error, [&](const NumberBook& book) {
        return recoverCalls(callDb, book, options, error);
    });
}

} // namespace kestrova::recover
