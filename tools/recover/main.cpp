// kestrova-recover contacts CONTACTS_DB [--format text|json|vcf|csv]
// kestrova-recover messages SMS_DB [CONTACTS_DB] [--format text|json|csv]
//
// Recovers whole deleted contacts or messages from copies of a phone's databases (and the
// -wal and -journal files beside them) and writes them to standard output. Exit status: 0
// when the run completed (nothing found is a result), 1 when an input is unreadable or no
// SQLite database (with a one-line reason on standard error) or the output cannot be
// written, 2 on wrong usage. Nothing is written beside the inputs.
#include "engine/recover/Formats.h"
#include "engine/recover/Recover.h"
#include "tools/common/WriteAll.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace rc = kestrova::recover;

namespace {

int usage() {
    std::fputs("usage: kestrova-recover contacts CONTACTS_DB [--format text|json|vcf|csv]\n"
               "       kestrova-recover messages SMS_DB [CONTACTS_DB] [--format text|json|csv]\n"
               "  Recovers deleted contacts or messages from copies of contacts2.db and\n"
               "  mmssms.db, with the -wal and -journal files beside them when present, and\n"
               "  writes them to standard output. A contacts database given with messages\n"
               "  names the senders. json writes one object per line.\n",
               stderr);
    return 2;
}

Json::Value orNull(const std::optional<std::string>& s) {
    return s ? Json::Value(*s) : Json::Value(Json::nullValue);
}

Json::Value orNull(const std::optional<int64_t>& v) {
    return v ? Json::Value(static_cast<Json::Int64>(*v)) : Json::Value(Json::nullValue);
}

Json::Value strings(const std::vector<std::string>& list) {
    Json::Value a(Json::arrayValue);
    for (const std::string& s : list)
        a.append(s);
    return a;
}

// Phone numbers or e-mail addresses as an array of {key: value, "type": type or null}.
template <typename Item>
Json::Value typedValues(const std::vector<Item>& items, const char* key, std::string Item::*value) {
    Json::Value a(Json::arrayValue);
    for (const Item& item : items) {
        Json::Value e(Json::objectValue);
        e[key] = item.*value;
        e["type"] = orNull(item.type);
        a.append(e);
    }
    return a;
}

// Standard output in large writes; a failed write is remembered.
class Output {
public:
    void add(const std::string& text) {
        buf_ += text;
        if (buf_.size() >= kFlushBytes)
            flush();
    }
    bool flush() {
        ok_ = ok_ && kestrova::tools::writeAll(buf_);
        buf_.clear();
        return ok_;
    }

private:
    static constexpr size_t kFlushBytes = size_t{1} << 20;
    std::string buf_;
    bool ok_ = true;
};

// JSON Lines: one object per line, as it is made.
class Lines {
public:
    explicit Lines(Output& out) : out_(out) {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        writer_.reset(b.newStreamWriter());
    }
    void add(const Json::Value& v) {
        os_.str(std::string());
        writer_->write(v, &os_);
        os_ << '\n';
        out_.add(os_.str());
    }

private:
    Output& out_;
    std::unique_ptr<Json::StreamWriter> writer_;
    std::ostringstream os_;
};

void contactsJson(const rc::RecoveredContacts& r, Output& out) {
    Lines lines(out);
    for (const rc::RecoveredContact& c : r.contacts) {
        Json::Value o(Json::objectValue);
        o["raw_contact_id"] = orNull(c.rawContactId);
        o["name"] = orNull(c.name);
        o["phones"] = typedValues(c.phones, "number", &rc::Phone::number);
        o["emails"] = typedValues(c.emails, "address", &rc::Email::address);
        if (c.organization) {
            Json::Value org(Json::objectValue);
            org["company"] = orNull(c.organization->company);
            org["title"] = orNull(c.organization->title);
            org["department"] = orNull(c.organization->department);
            o["organization"] = org;
        } else {
            o["organization"] = Json::Value(Json::nullValue);
        }
        o["notes"] = strings(c.notes);
        o["state"] = rc::stateName(c.state);
        o["found_in"] = strings(c.foundIn);
        lines.add(o);
    }
}

void messagesJson(const rc::RecoveredMessages& r, Output& out) {
    Lines lines(out);
    for (const rc::RecoveredMessage& m : r.messages) {
        Json::Value o(Json::objectValue);
        o["id"] = orNull(m.id);
        o["thread_id"] = orNull(m.threadId);
        o["address"] = orNull(m.address);
        o["contact"] = orNull(m.contact);
        o["date"] = orNull(m.date);
        o["direction"] = orNull(m.direction);
        o["body"] = orNull(m.body);
        o["found_in"] = strings(m.foundIn);
        lines.add(o);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string kind = argv[1];
    if (kind != "contacts" && kind != "messages")
        return usage();
    std::string format = "text";
    std::vector<std::string> files;
    for (int k = 2; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--format") {
            if (k + 1 >= argc)
                return usage();
            format = argv[++k];
        } else if (a.rfind("--format=", 0) == 0) {
            format = a.substr(9);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    const bool contacts = kind == "contacts";
    if (files.empty() || files.size() > (contacts ? 1u : 2u))
        return usage();
    if (format != "text" && format != "json" && format != "csv" && !(contacts && format == "vcf"))
        return usage();

    std::string error;
    Output out;
    rc::RecoverOptions options;
    if (contacts) {
        const rc::RecoveredContacts r = rc::recoverContacts(files[0], options, &error);
        if (error.empty()) {
            if (format == "json")
                contactsJson(r, out);
            else
                out.add(format == "vcf"   ? rc::contactsVcf(r)
                        : format == "csv" ? rc::contactsCsv(r)
                                          : rc::contactsText(r));
        }
    } else {
        const rc::RecoveredMessages r = rc::recoverMessages(
            files[0], files.size() > 1 ? files[1] : std::string(), options, &error);
        if (error.empty()) {
            if (format == "json")
                messagesJson(r, out);
            else
                out.add(format == "csv" ? rc::messagesCsv(r) : rc::messagesText(r));
        }
    }
    if (!error.empty()) {
        for (char& c : error) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        std::fprintf(stderr, "kestrova-recover: %s\n", error.c_str());
        return 1;
    }
    if (!out.flush()) {
        std::fprintf(stderr, "kestrova-recover: cannot write the output\n");
        return 1;
    }
    return 0;
}
