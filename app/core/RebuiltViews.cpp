// What the list, the detail panel and messages.txt show of the rebuilt contacts and messages.
#include "app/core/RebuiltResults.h"

#include "app/core/Text.h"

#include <ctime>

namespace core {
namespace {

std::string capitalised(std::string s) {
    // Only an ASCII lower-case first byte is raised, for example "sent" becomes "Sent"; any other
    // first byte is left as it is.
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
    // Codes 1 to 20 are tried and the first whose name matches wins. A matching code that has no
    // label falls back to the name with its first letter raised.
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
    // A known tag is replaced by its phrase; an unknown one is shown as it stands.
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
    // Phrases are joined with ", ", for example {"wal", "freeblock"} gives "write-ahead log, freed
    // space"; an empty list gives an empty text.
    std::string out;
    for (const std::string& p : places) {
        if (!out.empty())
            out += ", ";
        out += placeText(p);
    }
    return out;
}

// ---- views -----------------------------------------------------------------------------

std::string localDateText(const std::optional<int64_t>& unixMs,
                          const std::optional<std::string>& iso) {
    // Without Unix milliseconds the result is empty even when the ISO text is set; the ISO text is
    // used only when localtime_r fails.
    if (!unixMs)
        return {};
    // Milliseconds are cut to whole seconds, for example 1614863167500 becomes 1614863167.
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
    // Falls back to "No Name" when knownName gives nothing.
    return rec::knownName(contact).value_or("No Name");
}

std::string rebuiltContactName(const rec::RecoveredContact& contact) {
    std::string name = currentName(contact);
    // Only removed-details entries get a suffix; the other states are shown in the card's subtitle
    // instead.
    if (contact.state == rec::ContactState::RemovedDetails)
        name += " (removed details)";
    return name;
}

RebuiltListRow recoveredContactRow(const RebuiltContact& item) {
    const rec::RecoveredContact& c = item.contact;
    RebuiltListRow row;
    row.texts[0] = displayField(rebuiltContactName(c));
    // The list shows only the first number and the first address; the card shows all of them.
    if (!c.phones.empty())
        row.texts[1] = displayField(c.phones.front().number);
    if (!c.emails.empty())
        row.texts[2] = displayField(c.emails.front().address);
    if (c.organization && c.organization->company)
        row.texts[3] = displayField(*c.organization->company);
    // The row points at the item passed in, so it stays valid only while that item stays where it
    // is.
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
    // The card title uses currentName without the removed-details suffix, because the state is
    // shown in the first subtitle.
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
        // Title and department are joined: "Manager" and "Sales" give "Manager, Sales", and a
        // department alone gives "Sales".
        std::string line = c.organization->title.value_or("");
        if (c.organization->department)
            line += (line.empty() ? "" : ", ") + *c.organization->department;
        card.subtitles[2] = displayField(line);
    }
    // Both the label and the value pass through displayField.
    auto add = [&card](const std::string& label, const std::string& value) {
        card.rows.emplace_back(displayField(label), displayField(value));
    };
    for (const rec::Phone& p : c.phones) {
        const std::string label = rebuiltTypeLabel(p.type, true);
        add(label + ":", p.number);
        // Earlier values follow the current one with the same label after "Earlier ".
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
    // For removed details, the recovered name is the removed one; it is listed unless it equals
    // what the contact is shown as now.
    if (c.state == rec::ContactState::RemovedDetails && c.name && c.name != c.shownAs)
        add("Earlier name:", *c.name);
    // Earlier names that equal the current recovered name are skipped.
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
    // The title falls back from contact to address to "Unknown"; the address becomes a subtitle
    // only when a contact name already fills the title.
    card.name = displayField(m.contact.value_or(m.address.value_or("Unknown")));
    if (m.contact && m.address)
        card.subtitles[0] = displayField(*m.address);
    // A missing direction reads "Message"; a recovered one adds ", deleted", for example
    // "Received, deleted".
    std::string direction = capitalised(m.direction.value_or("message"));
    if (item.recovered)
        direction += ", deleted";
    card.subtitles[1] = direction;
    card.subtitles[2] = messageDateText(m);
    card.rows.emplace_back("Message:", displayField(m.body.value_or("")));
    // The Found in row is shown only for recovered messages, so a live message's "live" tag never
    // appears on its card.
    if (item.recovered && !m.foundIn.empty())
        card.rows.emplace_back("Found in:", placesText(m.foundIn));
    return card;
}

std::string messageLine(const rec::RecoveredMessage& m) {
    std::string line = exportField(m.contact.value_or(""));
    line += "(" + exportField(m.address.value_or("")) + ") ";
    line += messageDateText(m);
    // The direction goes in as stored, in lower case, and is not passed through exportField.
    line += " " + m.direction.value_or("");
    line += " : " + exportField(m.body.value_or(""));
    return line;
}

} // namespace core
