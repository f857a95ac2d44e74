// kestrova-recover contacts CONTACTS_DB [--format text|json|vcf|csv]
// kestrova-recover messages SMS_DB [CONTACTS_DB] [--format text|json|csv]
// kestrova-recover calls CALLLOG_DB [CONTACTS_DB] [--format text|json|csv]
//
// Recovers whole deleted contacts, messages or calls from copies of a phone's databases (and the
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

// Usage text goes to standard error; 2 is the wrong-usage exit status, which main returns
// directly.
int usage() {
    std::fputs("usage: kestrova-recover contacts CONTACTS_DB [--format text|json|vcf|csv]\n"
               "       kestrova-recover messages SMS_DB [CONTACTS_DB] [--format text|json|csv]\n"
               "       kestrova-recover calls CALLLOG_DB [CONTACTS_DB] [--format text|json|csv]\n"
               "  Recovers deleted contacts, messages or calls from copies of contacts2.db,\n"
               "  mmssms.db and calllog.db (older phones: the calls of contacts2.db), with the\n"
               "  -wal and -journal files beside them when present, and writes them to\n"
               "  standard output. A contacts database given with messages or calls names the\n"
               "  numbers. json writes one object per line.\n",
               stderr);
    return 2;
}

// Standard output in large writes; a failed write is remembered.
class Output {
public:
    // Text is buffered and written once 1 MiB (1 << 20 bytes) has gathered, so many small lines
    // become a few large writes.
    void add(const std::string& text) {
        buf_ += text;
        if (buf_.size() >= kFlushBytes)
            flush();
    }
    bool flush() {
        // ok_ is sticky. After one failed write, later flushes skip writeAll through the
        // short-circuit but still clear the buffer, so memory stays bounded and the final flush in
        // main reports the failure.
        ok_ = ok_ && kestrova::tools::writeAll(buf_);
        buf_.clear();
        return ok_;
    }

private:
    static constexpr size_t kFlushBytes = size_t{1} << 20;
    std::string buf_;
    bool ok_ = true;
};

// JSON Lines: one object per line, as it is made. jsoncpp writes every value (the escaping of
// text included); the objects' members are laid out here in the order jsoncpp gives them
// (by key), without a tree of values built for each line.
class Lines {
public:
    explicit Lines(Output& out) : out_(out) {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        writer_.reset(b.newStreamWriter());
    }

    // A member's key; its value follows.
    Lines& key(const char* name) {
        // key and open clear separator_, while value and close set it to ",". So a value right
        // after its key, or the first item after a bracket, gets no comma, and every later member
        // gets one: open('{'), key("a"), value(1), key("b"), value(2), close('}') gives
        // {"a":1,"b":2}. The name is copied unescaped, so only literal keys that need no escaping
        // are passed.
        line_ += separator_;
        line_ += '"';
        line_ += name;
        line_ += "\":";
        separator_ = "";
        return *this;
    }
    Lines& value(const std::string& s) {
        // Strings go through a Json::Value so that jsoncpp does the quoting and escaping; scalar_
        // is one member reused for every call.
        scalar_ = s;
        return write(scalar_);
    }
    Lines& value(const char* s) { return value(std::string(s)); }
    // Integers need no escaping, so they are appended directly with to_string.
    Lines& value(int64_t v) {
        line_ += separator_;
        line_ += std::to_string(v);
        separator_ = ",";
        return *this;
    }
    // An empty optional writes JSON null in place of the value; a present one goes to the overload
    // for its type.
    template <typename T> Lines& value(const std::optional<T>& v) {
        if (v)
            return value(*v);
        line_ += separator_;
        line_ += "null";
        separator_ = ",";
        return *this;
    }
    Lines& open(char bracket) {
        line_ += separator_;
        line_ += bracket;
        separator_ = "";
        return *this;
    }
    Lines& close(char bracket) {
        line_ += bracket;
        separator_ = ",";
        return *this;
    }
    Lines& strings(const std::vector<std::string>& list) {
        open('[');
        for (const std::string& s : list)
            value(s);
        return close(']');
    }
    // Phone numbers or e-mail addresses: [{key: value, "type": type or null}, ...].
    template <typename Item>
    Lines& typed(const std::vector<Item>& items, const char* name, std::string Item::*field) {
        // The member pointer selects which string of each item goes under name, so one routine
        // serves both phone numbers and e-mail addresses.
        open('[');
        for (const Item& item : items) {
            open('{');
            key(name).value(item.*field);
            key("type").value(item.type);
            close('}');
        }
        return close(']');
    }
    void end() {
        // Resetting separator_ lets the next object start without a leading comma; each object
        // reaches Output whole, with its newline.
        line_ += '\n';
        out_.add(line_);
        line_.clear();
        separator_ = "";
    }

private:
    Lines& write(const Json::Value& v) {
        line_ += separator_;
        // os_ is emptied before each write so that only this value's text is taken; the one writer
        // and stream serve every value of every line.
        os_.str(std::string());
        writer_->write(v, &os_);
        line_ += os_.str();
        separator_ = ",";
        return *this;
    }

    Output& out_;
    std::unique_ptr<Json::StreamWriter> writer_;
    std::ostringstream os_;
    std::string line_;
    const char* separator_ = "";
    Json::Value scalar_;
};

// The members in jsoncpp's order (by key).
void contactsJson(const rc::RecoveredContacts& r, Output& out) {
    // Members are emitted in alphabetical key order, the order in which jsoncpp sorts an object's
    // keys, so a new member must be inserted at its sorted place.
    Lines j(out);
    for (const rc::RecoveredContact& c : r.contacts) {
        j.open('{');
        j.key("emails").typed(c.emails, "address", &rc::Email::address);
        j.key("found_in").strings(c.foundIn);
        j.key("name").value(c.name);
        j.key("notes").strings(c.notes);
        j.key("organization");
        // A missing organization is written as null, through an empty optional, rather than left
        // out.
        if (c.organization) {
            j.open('{');
            j.key("company").value(c.organization->company);
            j.key("department").value(c.organization->department);
            j.key("title").value(c.organization->title);
            j.close('}');
        } else {
            j.value(std::optional<std::string>());
        }
        j.key("phones").typed(c.phones, "number", &rc::Phone::number);
        j.key("raw_contact_id").value(c.rawContactId);
        j.key("state").value(rc::stateName(c.state));
        j.close('}');
        j.end();
    }
}

void messagesJson(const rc::RecoveredMessages& r, Output& out) {
    Lines j(out);
    for (const rc::RecoveredMessage& m : r.messages) {
        j.open('{');
        j.key("address").value(m.address);
        j.key("body").value(m.body);
        j.key("contact").value(m.contact);
        j.key("date").value(m.date);
        j.key("direction").value(m.direction);
        j.key("found_in").strings(m.foundIn);
        j.key("id").value(m.id);
        j.key("thread_id").value(m.threadId);
        j.close('}');
        j.end();
    }
}

void callsJson(const rc::RecoveredCalls& r, Output& out) {
    Lines j(out);
    for (const rc::RecoveredCall& c : r.calls) {
        j.open('{');
        j.key("contact").value(c.contact);
        j.key("date").value(c.date);
        j.key("duration").value(c.durationSec);
        j.key("found_in").strings(c.foundIn);
        j.key("id").value(c.id);
        j.key("number").value(c.number);
        j.key("type").value(c.type);
        j.close('}');
        j.end();
    }
}

} // namespace

int main(int argc, char** argv) {
    // The kind and at least one file are required, so fewer than three arguments can never be
    // valid.
    if (argc < 3)
        return usage();
    const std::string kind = argv[1];
    if (kind != "contacts" && kind != "messages" && kind != "calls")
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
    // contacts takes exactly one database. messages and calls take their database plus an optional
    // contacts database, which is passed on as an empty string when absent.
    if (files.empty() || files.size() > (contacts ? 1u : 2u))
        return usage();
    // vcf is valid only for contacts; any other format string is a usage error before any file is
    // opened.
    if (format != "text" && format != "json" && format != "csv" && !(contacts && format == "vcf"))
        return usage();

    std::string error;
    Output out;
    rc::RecoverOptions options;
    if (contacts) {
        const rc::RecoveredContacts r = rc::recoverContacts(files[0], options, &error);
        // The recover functions report failure through error. Output is produced only while error
        // stays empty, and an empty result still counts as success.
        if (error.empty()) {
            if (format == "json")
                contactsJson(r, out);
            else
                out.add(format == "vcf"   ? rc::contactsVcf(r)
                        : format == "csv" ? rc::contactsCsv(r)
                                          : rc::contactsText(r));
        }
    } else if (kind == "calls") {
        const rc::RecoveredCalls r = rc::recoverCalls(
            files[0], files.size() > 1 ? files[1] : std::string(), options, &error);
        if (error.empty()) {
            if (format == "json")
                callsJson(r, out);
            else
                out.add(format == "csv" ? rc::callsCsv(r) : rc::callsText(r));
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
        // Newlines and carriage returns become spaces so that the reason stays on one line of
        // standard error.
        for (char& c : error) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        std::fprintf(stderr, "kestrova-recover: %s\n", error.c_str());
        return 1;
    }
    // The last flush writes whatever is left below 1 MiB and reports any earlier failed write, so
    // a write error anywhere ends in exit 1.
    if (!out.flush()) {
        std::fprintf(stderr, "kestrova-recover: cannot write the output\n");
        return 1;
    }
    return 0;
}
