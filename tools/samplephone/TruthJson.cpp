/*
 * Turns a generated phone's KindResult into JSON Lines, writing one compact object per contact,
 * message, call and live contact, with the four record kinds going to four files in dir. Each
 * object for a recovered record pairs its values with a "present" object of booleans at the same
 * keys, with arrays aligned by index; live-contact objects have no such object. Empty strings go
 * out as JSON null through textOrNull. writeTruth builds every object before writing anything,
 * then writes the files in a fixed order and stops at the first failure, leaving `error` naming
 * the file that failed.
 */
#include "tools/samplephone/TruthJson.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <json/json.h>

namespace kestrova::samplephone {

namespace {

Json::Value textOrNull(const std::string& s) {
    return s.empty() ? Json::Value() : Json::Value(s);
}

Json::Value contactJson(const TruthContact& c) {
    Json::Value o(Json::objectValue), present(Json::objectValue);
    o["raw_contact_id"] = Json::Int64(c.rawContactId);
    o["name"] = c.name ? Json::Value(*c.name) : Json::Value();
    // A name counts as present only when the contact has one and its bytes remain; a contact
    // without a name gets null with false.
    present["name"] = c.name.has_value() && c.namePresent;
    o["phones"] = Json::Value(Json::arrayValue);
    present["phones"] = Json::Value(Json::arrayValue);
    for (const TruthPhone& p : c.phones) {
        Json::Value phone(Json::objectValue);
        phone["number"] = p.number;
        phone["type"] = textOrNull(p.type);
        o["phones"].append(phone);
        // present["phones"][i] belongs to phones[i]; two phones whose second number's bytes are
        // gone give [true, false].
        present["phones"].append(p.present);
    }
    o["emails"] = Json::Value(Json::arrayValue);
    present["emails"] = Json::Value(Json::arrayValue);
    for (const TruthEmail& e : c.emails) {
        Json::Value email(Json::objectValue);
        email["address"] = e.address;
        email["type"] = textOrNull(e.type);
        o["emails"].append(email);
        present["emails"].append(e.present);
    }
    if (c.organization) {
        const TruthOrganization& org = *c.organization;
        Json::Value v(Json::objectValue), p(Json::objectValue);
        v["company"] = textOrNull(org.company);
        v["title"] = textOrNull(org.title);
        v["department"] = textOrNull(org.department);
        // Each organization field is present only when the organization is present and the field
        // is non-empty, so an empty title gives "title": null with false.
        p["company"] = org.present && !org.company.empty();
        p["title"] = org.present && !org.title.empty();
        p["department"] = org.present && !org.department.empty();
        o["organization"] = v;
        present["organization"] = p;
    } else {
        // Without an organization, both the value and its presence are null rather than objects.
        o["organization"] = Json::Value();
        present["organization"] = Json::Value();
    }
    o["notes"] = Json::Value(Json::arrayValue);
    present["notes"] = Json::Value(Json::arrayValue);
    for (const TruthNote& n : c.notes) {
        o["notes"].append(n.text);
        present["notes"].append(n.present);
    }
    o["state"] = c.state;
    o["found_in"] = Json::Value(Json::arrayValue);
    for (const std::string& f : c.foundIn)
        o["found_in"].append(f);
    o["present"] = present;
    return o;
}

Json::Value messageJson(const TruthMessage& m) {
    Json::Value o(Json::objectValue), present(Json::objectValue);
    o["id"] = Json::Int64(m.id);
    o["thread_id"] = Json::Int64(m.threadId);
    o["address"] = textOrNull(m.address);
    o["contact"] = m.contact ? Json::Value(*m.contact) : Json::Value();
    o["date"] = isoDate(m.dateMs);
    o["direction"] = textOrNull(m.direction);
    o["body"] = textOrNull(m.body);
    o["found_in"] = Json::Value(Json::arrayValue);
    for (const std::string& f : m.foundIn)
        o["found_in"].append(f);
    present["address"] = m.addressPresent;
    present["date"] = m.datePresent;
    present["direction"] = m.directionPresent;
    present["body"] = m.bodyPresent;
    o["present"] = present;
    return o;
}

Json::Value callJson(const TruthCall& c) {
    Json::Value o(Json::objectValue), present(Json::objectValue);
    o["id"] = Json::Int64(c.id);
    o["number"] = textOrNull(c.number);
    o["contact"] = c.contact ? Json::Value(*c.contact) : Json::Value();
    o["date"] = isoDate(c.dateMs);
    o["duration"] = Json::Int64(c.durationSec);
    o["type"] = textOrNull(c.type);
    o["found_in"] = Json::Value(Json::arrayValue);
    for (const std::string& f : c.foundIn)
        o["found_in"].append(f);
    // A call has a single presence flag, which is copied to all four keys.
    for (const char* k : {"number", "date", "duration", "type"})
        present[k] = c.present;
    o["present"] = present;
    return o;
}

Json::Value liveJson(const LiveContact& l) {
    Json::Value o(Json::objectValue);
    o["raw_contact_id"] = Json::Int64(l.rawContactId);
    // Live values are written as they are, so an empty name stays "" rather than becoming null.
    o["name"] = l.name;
    o["numbers"] = Json::Value(Json::arrayValue);
    for (const std::string& n : l.numbers)
        o["numbers"].append(n);
    o["emails"] = Json::Value(Json::arrayValue);
    for (const std::string& e : l.emails)
        o["emails"].append(e);
    return o;
}

bool writeLines(const std::string& path, const std::vector<Json::Value>& objects,
                std::string& error) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    // Binary mode keeps each '\n' from becoming CRLF on Windows. If the file cannot be opened, the
    // writes do nothing and close() sets failbit, so the check below reports the failure.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const Json::Value& o : objects) {
        writer->write(o, &out);
        out << '\n';
    }
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool writeTruth(const KindResult& r, const std::string& dir, std::string& error) {
    const std::filesystem::path d(dir);
    std::vector<Json::Value> contacts, messages, calls, live;
    for (const TruthContact& c : r.contacts)
        contacts.push_back(contactJson(c));
    for (const TruthMessage& m : r.messages)
        messages.push_back(messageJson(m));
    for (const TruthCall& c : r.calls)
        calls.push_back(callJson(c));
    for (const LiveContact& l : r.live)
        live.push_back(liveJson(l));
    // Short-circuit order: the first file that fails stops the rest, and the files after it are
    // not written.
    return writeLines((d / "truth-contacts.jsonl").string(), contacts, error) &&
           writeLines((d / "truth-messages.jsonl").string(), messages, error) &&
           writeLines((d / "truth-calls.jsonl").string(), calls, error) &&
           writeLines((d / "live-contacts.jsonl").string(), live, error);
}

} // namespace kestrova::samplephone
