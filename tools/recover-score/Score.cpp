/*
 * Scores recovered contacts, messages and calls against ground truth, field by field. JSON Lines
 * files are read into objects, and each object becomes an Item of field-named text values.
 * Reported items are paired with truth items by id, or else greedily by how many values match, and
 * values within a pair are matched by per-field equality rules. tallyItems then adds recall counts
 * for truth values marked present, and precision counts for reported values, into a Tally. Its
 * counters are only ever added to, so several sources can be scored into one Tally, each named by
 * `where` in its detail lines.
 */
#include "tools/recover-score/Score.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <json/reader.h>

namespace kestrova::recoverscore {

namespace {

// These names are the Tally's first rows, in this order, and the groups summed by contacts(),
// messages() and calls(); messageItem also uses kMessageFields as its JSON keys.
const char* const kContactFields[] = {"name", "phones", "emails", "organization", "notes"};
const char* const kMessageFields[] = {"address", "body", "date", "direction"};
const char* const kCallFields[] = {"call number", "call date", "duration", "call type"};

// One comparable value. present comes from the item's "present" object, and only truth values with
// it set count toward recall.
struct Value {
    std::string field;
    std::string text;
    bool present = false;
};

// id is empty when the JSON id is missing or not an integer; state is filled only for contacts.
struct Item {
    std::optional<int64_t> id;
    std::string state;
    std::vector<Value> values;
};

// Trims only space, tab, CR and LF; an all-blank string gives an empty one.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares by digits only. Two strings without digits compare as trimmed text, and one without
// digits never equals one with them. Otherwise the digits must be equal, or, when both have at
// least 11, their last 11 must be: "+1 555 010 1234" (15550101234) equals "001 555 010 1234"
// (0015550101234), while the 10-digit "5550101234" matches neither.
bool sameNumber(const std::string& a, const std::string& b) {
    const std::string da = digits(a), db = digits(b);
    if (da.empty() && db.empty())
        return trim(a) == trim(b);
    if (da.empty() || db.empty())
        return false;
    if (da == db)
        return true;
    return da.size() >= 11 && db.size() >= 11 &&
           da.compare(da.size() - 11, 11, db, db.size() - 11, 11) == 0;
}

// Picks the rule by field name: numbers by sameNumber, emails, directions and call types by
// trimmed case-blind text, dates by the whole second, and everything else by trimmed text. A date
// that either side cannot parse falls back to trimmed text.
bool equal(const std::string& field, const std::string& a, const std::string& b) {
    if (field == "phones" || field == "address" || field == "call number")
        return sameNumber(a, b);
    if (field == "emails" || field == "direction" || field == "call type")
        return lower(trim(a)) == lower(trim(b));
    if (field == "date" || field == "call date") {
        int64_t x = 0, y = 0;
        if (!parseIsoDate(a, x) || !parseIsoDate(b, y))
            return trim(a) == trim(b);
        // Floors toward minus infinity, so -1 ms falls in second -1 rather than 0, and 1000 and
        // 1999 ms are both second 1.
        auto second = [](int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; };
        return second(x) == second(y);
    }
    return trim(a) == trim(b);
}

// Only integral JSON counts: a string "12" or 12.5 gives no id.
std::optional<int64_t> idOf(const Json::Value& o, const char* key) {
    const Json::Value& v = o[key];
    if (v.isIntegral())
        return v.asInt64();
    return std::nullopt;
}

// Members and elements of values that may be of any type in a hostile file.
const Json::Value& member(const Json::Value& v, const char* key) {
    // When v is not an object a shared null is returned, so lookups can chain through member and
    // element without type checks.
    static const Json::Value null;
    return v.isObject() ? v[key] : null;
}

// Non-arrays and indexes past the end give the same shared null.
const Json::Value& element(const Json::Value& v, Json::ArrayIndex i) {
    static const Json::Value null;
    return v.isArray() && i < v.size() ? v[i] : null;
}

// Only a JSON true counts; a missing member, 1 or "true" all read as not present.
bool flag(const Json::Value& v) {
    return v.isBool() && v.asBool();
}

// Non-strings and blank strings add nothing. The prefix is added after the blank test, so a prefix
// never makes an empty value count.
void addText(Item& item, const std::string& field, const Json::Value& v, const Json::Value& present,
             const std::string& prefix = {}) {
    if (v.isString() && !trim(v.asString()).empty())
        item.values.push_back({field, prefix + v.asString(), flag(present)});
}

// Each phone number, email, organization part and note becomes its own value. Its present flag is
// read from the same position or key under "present", so with no "present" object every value is
// not present. Organization parts carry their key as a prefix, such as "title: ", so a company
// never matches a title.
Item contactItem(const Json::Value& o) {
    Item item;
    item.id = idOf(o, "raw_contact_id");
    item.state = o["state"].isString() ? o["state"].asString() : "";
    const Json::Value& p = member(o, "present");
    addText(item, "name", o["name"], member(p, "name"));
    const Json::Value& phones = o["phones"];
    for (Json::ArrayIndex i = 0; phones.isArray() && i < phones.size(); ++i)
        addText(item, "phones", member(phones[i], "number"), element(member(p, "phones"), i));
    const Json::Value& emails = o["emails"];
    for (Json::ArrayIndex i = 0; emails.isArray() && i < emails.size(); ++i)
        addText(item, "emails", member(emails[i], "address"), element(member(p, "emails"), i));
    const Json::Value& org = o["organization"];
    for (const char* key : {"company", "title", "department"})
        addText(item, "organization", member(org, key), member(member(p, "organization"), key),
                std::string(key) + ": ");
    const Json::Value& notes = o["notes"];
    for (Json::ArrayIndex i = 0; notes.isArray() && i < notes.size(); ++i)
        addText(item, "notes", notes[i], element(member(p, "notes"), i));
    return item;
}

Item messageItem(const Json::Value& o) {
    Item item;
    item.id = idOf(o, "id");
    const Json::Value& p = member(o, "present");
    for (const char* key : kMessageFields)
        addText(item, key, o[key], member(p, key));
    return item;
}

// The call JSON keys differ from the field names. An integral duration is compared as its decimal
// text; a duration of any other type is left out.
Item callItem(const Json::Value& o) {
    Item item;
    item.id = idOf(o, "id");
    const Json::Value& p = member(o, "present");
    addText(item, "call number", o["number"], member(p, "number"));
    addText(item, "call date", o["date"], member(p, "date"));
    const Json::Value& duration = o["duration"];
    if (duration.isIntegral())
        addText(item, "duration", Json::Value(std::to_string(duration.asInt64())),
                member(p, "duration"));
    addText(item, "call type", o["type"], member(p, "type"));
    return item;
}

// Pairs each value of `truth` with at most one equal value of `reported`, present ones first.
// Returns, per reported value, the truth value it pairs with or -1.
std::vector<int> pairValues(const Item& truth, const Item& reported) {
    std::vector<int> pairedWith(reported.values.size(), -1);
    // Pass 0 handles truth values marked present and pass 1 the rest, so a reported value that
    // equals both goes to the one that counts for recall. Each truth value takes the first free
    // equal reported value, so a reported duplicate of one truth value stays unpaired.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t t = 0; t < truth.values.size(); ++t) {
            const Value& tv = truth.values[t];
            if (tv.present != (pass == 0))
                continue;
            for (size_t r = 0; r < reported.values.size(); ++r) {
                const Value& rv = reported.values[r];
                if (pairedWith[r] < 0 && rv.field == tv.field &&
                    equal(tv.field, tv.text, rv.text)) {
                    pairedWith[r] = static_cast<int>(t);
                    break;
                }
            }
        }
    }
    return pairedWith;
}

// The number of reported values that found a truth partner.
int overlap(const Item& truth, const Item& reported) {
    int n = 0;
    for (int p : pairValues(truth, reported))
        n += p >= 0 ? 1 : 0;
    return n;
}

// Pairs reported items with truth items: by id where the report has one, else by overlap.
// Returns, per reported item, the truth item's index or -1.
std::vector<int> pairItems(const std::vector<Item>& truth, const std::vector<Item>& reported) {
    std::vector<int> pairedWith(reported.size(), -1);
    std::vector<char> taken(truth.size(), 0);
    std::map<int64_t, size_t> byId;
    // If two truth items share an id, emplace keeps the first.
    for (size_t t = 0; t < truth.size(); ++t)
        if (truth[t].id)
            byId.emplace(*truth[t].id, t);
    // A reported id with no free truth item of that id leaves the item unpaired; it is never tried
    // by overlap.
    for (size_t r = 0; r < reported.size(); ++r) {
        if (!reported[r].id)
            continue;
        const auto it = byId.find(*reported[r].id);
        if (it != byId.end() && !taken[it->second]) {
            pairedWith[r] = static_cast<int>(it->second);
            taken[it->second] = 1;
        }
    }
    struct Candidate {
        int overlap;
        size_t reported, truth;
    };
    std::vector<Candidate> candidates;
    // Only id-less reports are candidates, against truth items the id pass left free. Pairs with
    // no shared value are never candidates.
    for (size_t r = 0; r < reported.size(); ++r) {
        if (reported[r].id)
            continue;
        for (size_t t = 0; t < truth.size(); ++t)
            if (!taken[t])
                if (const int n = overlap(truth[t], reported[r]); n > 0)
                    candidates.push_back({n, r, t});
    }
    // The highest overlap wins, ties keep report-then-truth order, and each report and truth item
    // is used once. Example: R0 overlaps T0 by 2 and T1 by 3, and R1 overlaps T1 by 3. Sorted as
    // (3,R0,T1), (3,R1,T1), (2,R0,T0), R0 takes T1, R1 finds T1 taken, and R0 is already paired,
    // so R1 and T0 stay unpaired.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.overlap > b.overlap; });
    for (const Candidate& c : candidates) {
        if (pairedWith[c.reported] >= 0 || taken[c.truth])
            continue;
        pairedWith[c.reported] = static_cast<int>(c.truth);
        taken[c.truth] = 1;
    }
    return pairedWith;
}

std::string label(const char* kind, const std::optional<int64_t>& id) {
    return std::string(kind) + " " + (id ? std::to_string(*id) : std::string("(no id)"));
}

// Counts one kind of items into the tally. `neutral` says whether a reported value is
// neither credited nor counted against.
template <typename Neutral>
void tallyItems(const std::vector<Item>& truth, const std::vector<Item>& reported,
                const std::vector<int>& pairedWith, const char* kind, const std::string& where,
                Tally& tally, Neutral neutral) {
    // truthPaired marks the truth items that some report paired with; the rest are counted as
    // wholly missed after the loop.
    std::vector<char> truthPaired(truth.size(), 0);
    auto detail = [&](const char* what, const std::optional<int64_t>& id, const Value& v) {
        tally.details.push_back(where + ": " + label(kind, id) + ": " + what + " " + v.field +
                                " \"" + v.text + "\"");
    };
    for (size_t r = 0; r < reported.size(); ++r) {
        const Item& rep = reported[r];
        const int t = pairedWith[r];
        std::vector<int> valuePairs(rep.values.size(), -1);
        // For a paired report, every present truth value is recallable, and it is recalled only if
        // some reported value paired with it; each one not recalled gets a "missed" detail.
        if (t >= 0) {
            truthPaired[static_cast<size_t>(t)] = 1;
            valuePairs = pairValues(truth[static_cast<size_t>(t)], rep);
            std::vector<char> found(truth[static_cast<size_t>(t)].values.size(), 0);
            for (int p : valuePairs)
                if (p >= 0)
                    found[static_cast<size_t>(p)] = 1;
            const Item& tru = truth[static_cast<size_t>(t)];
            for (size_t i = 0; i < tru.values.size(); ++i) {
                if (!tru.values[i].present)
                    continue;
                FieldTally& f = tally.field(tru.values[i].field);
                ++f.recallable;
                if (found[i])
                    ++f.recalled;
                else
                    detail("missed", tru.id, tru.values[i]);
            }
        }
        // Every reported value counts as reported unless it is unpaired and neutral. It is correct
        // when it paired with any truth value, present or not; otherwise it is "wrong" in a paired
        // item or "unpaired" in an unpaired one. Example: a paired report with a matching name and
        // a mistyped phone gives reported 1, correct 1 for name, and reported 1, correct 0 for
        // phones.
        for (size_t i = 0; i < rep.values.size(); ++i) {
            if (valuePairs[i] < 0 && neutral(rep, rep.values[i]))
                continue;
            FieldTally& f = tally.field(rep.values[i].field);
            ++f.reported;
            if (valuePairs[i] >= 0)
                ++f.correct;
            else
                detail(t >= 0 ? "wrong" : "unpaired", rep.id, rep.values[i]);
        }
    }
    // Truth items that no report paired with add all their present values as recallable and
    // missed.
    for (size_t t = 0; t < truth.size(); ++t) {
        if (truthPaired[t])
            continue;
        for (const Value& v : truth[t].values) {
            if (!v.present)
                continue;
            ++tally.field(v.field).recallable;
            detail("missed", truth[t].id, v);
        }
    }
}

} // namespace

// Seeds one row per known field, so every group's rows exist even with zero counts.
Tally::Tally() {
    for (const char* f : kContactFields)
        fields.push_back({f});
    for (const char* f : kMessageFields)
        fields.push_back({f});
    for (const char* f : kCallFields)
        fields.push_back({f});
}

// Linear lookup by name; an unknown name gets a new row appended at the end.
FieldTally& Tally::field(const std::string& name) {
    for (FieldTally& f : fields)
        if (f.name == name)
            return f;
    fields.push_back({name});
    return fields.back();
}

const FieldTally& Tally::field(const std::string& name) const {
    return const_cast<Tally*>(this)->field(name);
}

namespace {

template <typename Names>
FieldTally sumOf(const Tally& tally, const char* label, const Names& names) {
    // Adds the four counters of every field named in the group into one row labelled with the
    // group.
    FieldTally sum{label};
    for (const char* name : names) {
        const FieldTally& f = tally.field(name);
        sum.recalled += f.recalled;
        sum.recallable += f.recallable;
        sum.correct += f.correct;
        sum.reported += f.reported;
    }
    return sum;
}

} // namespace

FieldTally Tally::contacts() const {
    return sumOf(*this, "contacts", kContactFields);
}

FieldTally Tally::messages() const {
    return sumOf(*this, "messages", kMessageFields);
}

FieldTally Tally::calls() const {
    return sumOf(*this, "calls", kCallFields);
}

// Besides the field tally, flags reported contacts that are in fact live, using the live list's
// raw_contact_id, name and "numbers" members.
void scoreContacts(const std::vector<Json::Value>& truthJson, const std::vector<Json::Value>& live,
                   const std::vector<Json::Value>& reportedJson, const std::string& where,
                   Tally& tally) {
    std::vector<Item> truth, reported;
    for (const Json::Value& o : truthJson)
        truth.push_back(contactItem(o));
    for (const Json::Value& o : reportedJson)
        reported.push_back(contactItem(o));
    const std::vector<int> pairedWith = pairItems(truth, reported);

    // Live names are trimmed. liveNames maps an id to its name for the neutral test below;
    // liveNameSet serves reports without ids.
    std::map<int64_t, std::string> liveNames;
    std::set<std::string> liveNameSet;
    std::vector<std::string> liveNumbers;
    for (const Json::Value& o : live) {
        const Json::Value& n = o["name"];
        const std::string name = n.isString() ? trim(n.asString()) : "";
        if (const auto id = idOf(o, "raw_contact_id"))
            liveNames[*id] = name;
        if (!name.empty())
            liveNameSet.insert(name);
        const Json::Value& numbers = o["numbers"];
        for (Json::ArrayIndex i = 0; numbers.isArray() && i < numbers.size(); ++i)
            if (numbers[i].isString())
                liveNumbers.push_back(numbers[i].asString());
    }

    // Counts are added to the tally, so several sources can be summed into one.
    tally.contactsTruth += static_cast<int64_t>(truth.size());
    tally.contactsReported += static_cast<int64_t>(reported.size());
    for (size_t r = 0; r < reported.size(); ++r) {
        const Item& rep = reported[r];
        if (pairedWith[r] >= 0) {
            ++tally.contactsPaired;
            // stateDiffers counts paired contacts whose state string differs from the truth's.
            if (rep.state != truth[static_cast<size_t>(pairedWith[r])].state)
                ++tally.stateDiffers;
        }
        // Reports in the removed-details state are kept out of the live check.
        if (rep.state == "removed-details")
            continue;
        bool isLive = rep.id && liveNames.count(*rep.id) != 0;
        // A report with an id is live only if that id is in the live list. An id-less report that
        // found no truth partner is also live when its name equals a live name, or when any of its
        // phones matches a live number by sameNumber.
        if (!rep.id && pairedWith[r] < 0) {
            for (const Value& v : rep.values) {
                if (v.field == "name" && liveNameSet.count(trim(v.text)) != 0)
                    isLive = true;
                if (v.field == "phones")
                    for (const std::string& n : liveNumbers)
                        isLive = isLive || sameNumber(n, v.text);
            }
        }
        if (isLive) {
            ++tally.liveReportedDeleted;
            tally.details.push_back(where + ": " + label("contact", rep.id) +
                                    ": a live contact reported as " + rep.state);
        }
    }
    // A removed-details report's name that paired with nothing, yet equals the live name under the
    // same id, is left out of both precision counts.
    tallyItems(truth, reported, pairedWith, "contact", where, tally,
               [&](const Item& rep, const Value& v) {
                   if (rep.state != "removed-details" || v.field != "name" || !rep.id)
                       return false;
                   const auto it = liveNames.find(*rep.id);
                   return it != liveNames.end() && it->second == trim(v.text);
               });
}

void scoreMessages(const std::vector<Json::Value>& truthJson,
                   const std::vector<Json::Value>& reportedJson, const std::string& where,
                   Tally& tally) {
    std::vector<Item> truth, reported;
    for (const Json::Value& o : truthJson)
        truth.push_back(messageItem(o));
    for (const Json::Value& o : reportedJson)
        reported.push_back(messageItem(o));
    const std::vector<int> pairedWith = pairItems(truth, reported);
    tally.messagesTruth += static_cast<int64_t>(truth.size());
    tally.messagesReported += static_cast<int64_t>(reported.size());
    for (int p : pairedWith)
        tally.messagesPaired += p >= 0 ? 1 : 0;
    // Messages and calls have no neutral values.
    tallyItems(truth, reported, pairedWith, "message", where, tally,
               [](const Item&, const Value&) { return false; });
}

void scoreCalls(const std::vector<Json::Value>& truthJson,
                const std::vector<Json::Value>& reportedJson, const std::string& where,
                Tally& tally) {
    std::vector<Item> truth, reported;
    for (const Json::Value& o : truthJson)
        truth.push_back(callItem(o));
    for (const Json::Value& o : reportedJson)
        reported.push_back(callItem(o));
    const std::vector<int> pairedWith = pairItems(truth, reported);
    tally.callsTruth += static_cast<int64_t>(truth.size());
    tally.callsReported += static_cast<int64_t>(reported.size());
    for (int p : pairedWith)
        tally.callsPaired += p >= 0 ? 1 : 0;
    tallyItems(truth, reported, pairedWith, "call", where, tally,
               [](const Item&, const Value&) { return false; });
}

// Every non-blank line must be one JSON object. The first line that is not one stops reading with
// path:line and the parser's message, leaving the objects already read in out. Blank lines are
// skipped but still counted in the line number.
bool readJsonLines(const std::string& path, std::vector<Json::Value>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (trim(line).empty())
            continue;
        Json::Value v;
        std::string message;
        if (!reader->parse(line.data(), line.data() + line.size(), &v, &message) || !v.isObject()) {
            error = path + ":" + std::to_string(number) + ": not a JSON object" +
                    (message.empty() ? "" : ": " + trim(message));
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

// An empty whole scores 1.0, so a field with nothing recallable or reported never lowers a ratio.
double ratio(int64_t part, int64_t whole) {
    return whole == 0 ? 1.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Accepts YYYY-MM-DD, then T or a space, then hh:mm:ss, an optional fraction after . or ",", and
// then nothing (read as UTC), Z, or +hh:mm, +hhmm or the minus forms. Ranges are checked loosely:
// any day up to 31 and a second of 60 pass, and timegm normalises them.
bool parseIsoDate(const std::string& text, int64_t& ms) {
    const std::string s = trim(text);
    auto num = [&](size_t at, size_t n, int& out) {
        if (at + n > s.size())
            return false;
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size check keeps s[4] through s[16] in range; num already guards the year's four digits.
    if (!num(0, 4, year) || s.size() < 19 || s[4] != '-' || !num(5, 2, month) || s[7] != '-' ||
        !num(8, 2, day) || (s[10] != 'T' && s[10] != ' ') || !num(11, 2, hour) || s[13] != ':' ||
        !num(14, 2, minute) || s[16] != ':' || !num(17, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    size_t at = 19;
    int64_t fraction = 0;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
        // Fraction digits weigh 100, 10 and 1 ms and then 0, so ".5" gives 500 and ".123456" gives
        // 123.
        int scale = 100;
        ++at;
        const size_t first = at;
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
            fraction += (s[at] - '0') * scale;
            scale /= 10;
        }
        if (at == first)
            return false;
    }
    int64_t offsetMinutes = 0;
    if (at < s.size()) {
        if (s[at] == 'Z' && at + 1 == s.size()) {
            at = s.size();
        } else if (s[at] == '+' || s[at] == '-') {
            const int sign = s[at] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            // Both +0530 and +05:30 give 330 minutes, and the offset must end the string.
            const bool colon = at + 3 < s.size() && s[at + 3] == ':';
            if (!num(at + 1, 2, oh) || !num(at + (colon ? 4 : 3), 2, om) ||
                at + (colon ? 6 : 5) != s.size())
                return false;
            offsetMinutes = sign * (oh * 60 + om);
        } else {
            return false;
        }
    }
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t t = timegm(&tm);
    // The offset is subtracted to reach UTC: 12:00:00+02:00 gives the same ms as 10:00:00Z.
    ms = (static_cast<int64_t>(t) - offsetMinutes * 60) * 1000 + fraction;
    return true;
}

} // namespace kestrova::recoverscore
