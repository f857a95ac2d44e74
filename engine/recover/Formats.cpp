/*
 * Turns recovered contacts, messages and calls into three outputs: text for a terminal, vCard
 * cards and CSV rows. The text writers pass recovered strings through shown and put each value on
 * a field line, whose continued lines appendIndented indents. The vCard writer escapes each
 * property value with vcardEscape first and then folds the finished property line with vcardFold,
 * so that escapes are counted in the 75 octets. Each CSV writer builds one field vector per item
 * in its header's column order and hands it to appendCsvRow, which quotes each field through
 * csvField. The list functions concatenate the per-item functions, and the CSV ones start from the
 * header constant.
 */
#include "engine/recover/Formats.h"

#include <algorithm>

namespace kestrova::recover {

namespace {

// The fold limit in octets, not counting CR LF; a continuation line gets one octet less because
// its leading space counts.
constexpr size_t kFoldOctets = 75;

// Puts sep between neighbouring items only: an empty vector gives "", and a single item comes back
// unchanged.
std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (size_t k = 0; k < items.size(); ++k) {
        if (k)
            out += sep;
        out += items[k];
    }
    return out;
}

// Text for a terminal: control characters other than tab and line feed become '?', a CR LF
// or lone CR becomes a line feed.
std::string shown(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t k = 0; k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        // For a CR that is followed by LF, the CR is dropped and the LF after it makes the one
        // line break, so "a\r\nb" gives "a\nb"; a lone CR becomes "\n".
        if (c == '\r') {
            if (k + 1 < s.size() && s[k + 1] == '\n')
                continue;
            out += '\n';
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[k + 1]) <= 0x9F) {
            out += '?'; // a C1 control (U+0080 to U+009F)
            ++k;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Appends text, with margin after each of its line feeds so that its further lines are
// indented.
void appendIndented(std::string& out, const std::string& text, const char* margin) {
    // The margin follows every line feed, including a trailing one.
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += margin;
    }
}

// A field line "  Label: value", the value's further lines indented below it.
void field(std::string& out, const char* label, std::string_view value) {
    out += "  ";
    out += label;
    out += ": ";
    // shown runs before indenting, so CRs have already become line feeds and get the margin too.
    appendIndented(out, shown(value), "      ");
    out += '\n';
}

// A phone number or address with its type and earlier values, for the text.
std::string withTypeAndEarlier(const std::string& value, const std::optional<std::string>& type,
                               const std::vector<std::string>& earlier) {
    // For example, "555 1234" with type "mobile" and earlier {"555 0000"} gives "555 1234 (mobile)
    // [earlier: 555 0000]".
    std::string v = value;
    if (type)
        v += " (" + *type + ")";
    if (!earlier.empty())
        v += " [earlier: " + join(earlier, ", ") + "]";
    return v;
}

// The text's last line: "3 contacts found", with a note when the run stopped early.
std::string foundLine(size_t count, const char* one, const char* many, bool complete) {
    // Only a count of exactly 1 takes the singular, so 1 gives "1 contact found\n" and 0 gives "0
    // contacts found\n".
    return std::to_string(count) + (count == 1 ? one : many) + " found" +
           (complete ? "" : " (stopped early)") + "\n";
}

void appendCsvRow(std::string& out, const std::vector<std::string>& fields) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k)
            out += ',';
        out += csvField(fields[k]);
    }
    // Rows end in CR LF, like the header constants they follow.
    out += "\r\n";
}

std::string placesOf(const std::vector<std::string>& foundIn) {
    return join(foundIn, ", ");
}

// Maps a recovered phone type name to a vCard TEL TYPE value. Both pager names give PAGER, and a
// missing or unknown name gives VOICE.
const char* telType(const std::optional<std::string>& type) {
    if (!type)
        return "VOICE";
    const std::string& t = *type;
    if (t == "mobile")
        return "CELL";
    if (t == "home")
        return "HOME";
    if (t == "work")
        return "WORK";
    if (t == "fax_work")
        return "WORK,FAX";
    if (t == "fax_home")
        return "HOME,FAX";
    if (t == "other_fax")
        return "FAX";
    if (t == "pager" || t == "work_pager")
        return "PAGER";
    if (t == "work_mobile")
        return "WORK,CELL";
    if (t == "car")
        return "CAR";
    if (t == "isdn")
        return "ISDN";
    if (t == "mms")
        return "MSG";
    return "VOICE";
}

// INTERNET is always present; HOME or WORK is added only for those two names.
std::string emailType(const std::optional<std::string>& type) {
    if (type && *type == "home")
        return "INTERNET,HOME";
    if (type && *type == "work")
        return "INTERNET,WORK";
    return "INTERNET";
}

} // namespace

// Each character is handled once, so a backslash written by an escape is never escaped again.
// Backslash, comma and semicolon get a backslash before them, and each line break becomes the two
// characters backslash and n. Colons and every other character pass unchanged.
std::string vcardEscape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        const char c = value[k];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ',':
            out += "\\,";
            break;
        case ';':
            out += "\\;";
            break;
        case '\r':
            // CR LF is one break: the LF is skipped so the pair gives a single "\n".
            if (k + 1 < value.size() && value[k + 1] == '\n')
                ++k;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Cuts the line into pieces of at most 75 octets for the first and 74 for each later one, then
// joins them with CR LF and a space and ends with CR LF. For example, a 160-octet ASCII line gives
// 75 octets, then " " and 74, then " " and 11. A line that fits gives the line plus CR LF.
std::string vcardFold(std::string_view line) {
    std::string out;
    size_t at = 0;
    size_t room = kFoldOctets;
    while (line.size() - at > room) {
        // cut is the index of the first byte of the next piece. Stepping back while that byte is a
        // continuation byte moves a whole character into the next piece.
        size_t cut = at + room;
        // Never split a UTF-8 sequence: step back over continuation bytes.
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        // When no lead byte lies within room, the cut stays at room, so each pass still moves
        // forward.
        if (cut == at)
            cut = at + room;
        out.append(line.substr(at, cut - at));
        out += "\r\n ";
        at = cut;
        room = kFoldOctets - 1; // the leading space counts
    }
    out.append(line.substr(at));
    out += "\r\n";
    return out;
}

std::string csvField(std::string_view value) {
    // A field without a comma, quote, CR or LF is returned as it is. Otherwise it is quoted and
    // every quote inside is doubled, so a"b becomes "a""b".
    if (value.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

std::string contactsText(const RecoveredContacts& contacts) {
    std::string out;
    for (const RecoveredContact& c : contacts.contacts) {
        // Any state other than Deleted and MarkedDeleted is labelled as removed details.
        const char* what = c.state == ContactState::Deleted         ? "Deleted contact"
                           : c.state == ContactState::MarkedDeleted ? "Contact marked deleted"
                                                                    : "Removed details of contact";
        out += what;
        if (c.rawContactId)
            out += " " + std::to_string(*c.rawContactId);
        // The optionals are compared as a whole, so the current display name is shown when it
        // differs from the recovered name, including when no name was recovered.
        if (c.shownAs && c.shownAs != c.name)
            out += ", now " + shown(*c.shownAs);
        out += " (found in: " + placesOf(c.foundIn) + ")\n";
        // A contact without a name still gets a Name line, with the value "(none)".
        field(out, "Name", c.name ? *c.name : std::string("(none)"));
        if (!c.earlierNames.empty())
            field(out, "Earlier names", join(c.earlierNames, "; "));
        for (const Phone& p : c.phones)
            field(out, "Phone", withTypeAndEarlier(p.number, p.type, p.earlier));
        for (const Email& e : c.emails)
            field(out, "E-mail", withTypeAndEarlier(e.address, e.type, e.earlier));
        // Only the parts that are present are joined, in the order company, title, department;
        // with none present the line's value is empty.
        if (c.organization) {
            std::vector<std::string> parts;
            for (const auto& p :
                 {c.organization->company, c.organization->title, c.organization->department}) {
                if (p)
                    parts.push_back(*p);
            }
            field(out, "Organization", join(parts, ", "));
        }
        for (const std::string& n : c.nicknames)
            field(out, "Nickname", n);
        for (const std::string& a : c.postalAddresses)
            field(out, "Address", a);
        for (const std::string& w : c.websites)
            field(out, "Website", w);
        for (const std::string& n : c.notes)
            field(out, "Note", n);
        if (c.account)
            field(out, "Account", *c.account);
        out += '\n';
    }
    out += foundLine(contacts.contacts.size(), " contact", " contacts", contacts.complete);
    return out;
}

std::string contactVcard(const RecoveredContact& c) {
    std::string out;
    // Removed details give an empty string, so contactsVcf writes no card for them.
    if (c.state == ContactState::RemovedDetails)
        return out;
    // FN falls back from the name to the first phone number, then the first e-mail address, then
    // the company, and finally "?", so every card has a non-empty FN.
    std::string fn = c.name                                      ? *c.name
                     : !c.phones.empty()                         ? c.phones.front().number
                     : !c.emails.empty()                         ? c.emails.front().address
                     : c.organization && c.organization->company ? *c.organization->company
                                                                 : std::string("?");
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    out += vcardFold("FN:" + vcardEscape(fn));
    const StructuredName& n = c.nameParts;
    // N has the components family;given;middle;prefix;suffix. Each part is escaped on its own so
    // that a semicolon inside a part cannot split it. Without structured parts, the whole name
    // goes in the given slot.
    if (n.given || n.family || n.middle || n.prefix || n.suffix) {
        auto part = [](const std::optional<std::string>& p) {
            return p ? vcardEscape(*p) : std::string();
        };
        out += vcardFold("N:" + part(n.family) + ";" + part(n.given) + ";" + part(n.middle) + ";" +
                         part(n.prefix) + ";" + part(n.suffix));
    } else if (c.name) {
        out += vcardFold("N:;" + vcardEscape(*c.name) + ";;;");
    } else {
        out += "N:;;;;\r\n"; // no name: the card shows its FN (a number or address)
    }
    for (const std::string& nick : c.nicknames)
        out += vcardFold("NICKNAME:" + vcardEscape(nick));
    for (const Phone& p : c.phones)
        out += vcardFold(std::string("TEL;TYPE=") + telType(p.type) + ":" + vcardEscape(p.number));
    for (const Email& e : c.emails)
        out += vcardFold("EMAIL;TYPE=" + emailType(e.type) + ":" + vcardEscape(e.address));
    if (c.organization) {
        // The company is the first ORG component and the department, when present, the second; a
        // department without a company gives "ORG:;Sales".
        if (c.organization->company || c.organization->department)
            out += vcardFold("ORG:" + vcardEscape(c.organization->company.value_or("")) +
                             (c.organization->department
                                  ? ";" + vcardEscape(*c.organization->department)
                                  : std::string()));
        if (c.organization->title)
            out += vcardFold("TITLE:" + vcardEscape(*c.organization->title));
    }
    for (const std::string& a : c.postalAddresses)
        out += vcardFold("ADR:;;" + vcardEscape(a) + ";;;;");
    for (const std::string& w : c.websites)
        out += vcardFold("URL:" + vcardEscape(w));
    for (const std::string& note : c.notes)
        out += vcardFold("NOTE:" + vcardEscape(note));
    out += "END:VCARD\r\n";
    return out;
}

std::string contactsVcf(const RecoveredContacts& contacts) {
    std::string out;
    for (const RecoveredContact& c : contacts.contacts)
        out += contactVcard(c);
    return out;
}

// Fields follow the kContactsCsvHeader column order. A phone or e-mail gets its type in
// parentheses, values of one field are joined by line feeds (which makes csvField quote the
// field), and the places are joined by spaces. Absent optionals become empty fields.
std::string contactCsvRow(const RecoveredContact& c) {
    std::string out;
    std::vector<std::string> phones, emails;
    for (const Phone& p : c.phones)
        phones.push_back(p.type ? p.number + " (" + *p.type + ")" : p.number);
    for (const Email& e : c.emails)
        emails.push_back(e.type ? e.address + " (" + *e.type + ")" : e.address);
    const std::optional<Organization>& o = c.organization;
    const std::vector<std::string> fields = {c.rawContactId ? std::to_string(*c.rawContactId)
                                                            : std::string(),
                                             c.name.value_or(""),
                                             join(phones, "\n"),
                                             join(emails, "\n"),
                                             o && o->company ? *o->company : std::string(),
                                             o && o->title ? *o->title : std::string(),
                                             o && o->department ? *o->department : std::string(),
                                             join(c.notes, "\n"),
                                             join(c.postalAddresses, "\n"),
                                             join(c.websites, "\n"),
                                             join(c.nicknames, "\n"),
                                             join(c.earlierNames, "\n"),
                                             stateName(c.state),
                                             join(c.foundIn, " ")};
    appendCsvRow(out, fields);
    return out;
}

std::string contactsCsv(const RecoveredContacts& contacts) {
    // The header is written even when there are no contacts.
    std::string out = kContactsCsvHeader;
    for (const RecoveredContact& c : contacts.contacts)
        out += contactCsvRow(c);
    return out;
}

// For each message this writes one line: date, direction, address, contact, places and id. The
// body follows, indented by four spaces on every line, and a blank line closes the message.
std::string messagesText(const RecoveredMessages& messages) {
    std::string out;
    for (const RecoveredMessage& m : messages.messages) {
        out += m.date.value_or("(no date)");
        out += "  " + m.direction.value_or("?");
        out += "  " + shown(m.address.value_or("(no address)"));
        if (m.contact)
            out += " (" + shown(*m.contact) + ")";
        out += "  [" + placesOf(m.foundIn) + "]";
        if (m.id)
            out += "  #" + std::to_string(*m.id);
        out += '\n';
        if (m.body) {
            out += "    ";
            appendIndented(out, shown(*m.body), "    ");
            out += '\n';
        }
        out += '\n';
    }
    out += foundLine(messages.messages.size(), " message", " messages", messages.complete);
    return out;
}

std::string messageCsvRow(const RecoveredMessage& m) {
    std::string out;
    // Fields follow the kMessagesCsvHeader order; the body keeps its line breaks, which csvField
    // quotes.
    const std::vector<std::string> fields = {m.id ? std::to_string(*m.id) : std::string(),
                                             m.threadId ? std::to_string(*m.threadId)
                                                        : std::string(),
                                             m.address.value_or(""),
                                             m.contact.value_or(""),
                                             m.date.value_or(""),
                                             m.direction.value_or(""),
                                             m.body.value_or(""),
                                             join(m.foundIn, " ")};
    appendCsvRow(out, fields);
    return out;
}

std::string messagesCsv(const RecoveredMessages& messages) {
    std::string out = kMessagesCsvHeader;
    for (const RecoveredMessage& m : messages.messages)
        out += messageCsvRow(m);
    return out;
}

std::string callsText(const RecoveredCalls& calls) {
    std::string out;
    for (const RecoveredCall& c : calls.calls) {
        out += c.date.value_or("(no date)");
        out += "  " + c.type.value_or("?");
        out += "  " + shown(c.number.value_or("(no number)"));
        if (c.contact)
            out += " (" + shown(*c.contact) + ")";
        // The duration is printed as a number of seconds followed by " s"; unlike messages, calls
        // have no blank line between them.
        if (c.durationSec)
            out += "  " + std::to_string(*c.durationSec) + " s";
        out += "  [" + placesOf(c.foundIn) + "]";
        if (c.id)
            out += "  #" + std::to_string(*c.id);
        out += '\n';
    }
    out += foundLine(calls.calls.size(), " call", " calls", calls.complete);
    return out;
}

std::string callCsvRow(const RecoveredCall& c) {
    std::string out;
    // Fields follow the kCallsCsvHeader order, with the duration as bare seconds.
    const std::vector<std::string> fields = {c.id ? std::to_string(*c.id) : std::string(),
                                             c.number.value_or(""),
                                             c.contact.value_or(""),
                                             c.date.value_or(""),
                                             c.durationSec ? std::to_string(*c.durationSec)
                                                           : std::string(),
                                             c.type.value_or(""),
                                             join(c.foundIn, " ")};
    appendCsvRow(out, fields);
    return out;
}

std::string callsCsv(const RecoveredCalls& calls) {
    std::string out = kCallsCsvHeader;
    for (const RecoveredCall& c : calls.calls)
        out += callCsvRow(c);
    return out;
}

} // namespace kestrova::recover
