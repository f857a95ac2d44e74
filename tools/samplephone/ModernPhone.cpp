/*
 * Builds a sample phone from a named kind: a contacts database, an SMS database and a call log,
 * each written with SQLite under that kind's journal mode, secure_delete setting and schema age.
 * Each database then goes through a sequence of writes: it is filled, checkpointed when in WAL
 * mode, and then has rows added, deleted, marked or edited. One Rng and one Unique are shared
 * across generateContacts, generateMessages and generateCalls, in that order, and the latter two
 * read the fates the first one gave the people. Once the files are copied out, PhoneFiles reads
 * them back. For every deleted or edited item, the code records which file holds its unique bytes
 * outside index pages.
 */
#include "tools/samplephone/ModernPhone.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include <sqlite3.h>

#include "tools/samplephone/SqliteWriter.h"

namespace fs = std::filesystem;

namespace kestrova::samplephone {

namespace {

using detail::bindText;
using detail::Db;
using detail::Rng;

enum class Journal { Delete, Wal, Persist };
// Which sequence of writes follows the first fill of each database; generateContacts switches on
// every value, while generateMessages and generateCalls test only Freelist and WalGenerations.
enum class Story { Wal, WalGenerations, Plain, Marked, Freelist, PersistJournal, Edits };

// One sample kind: `name` is matched against KindOptions::kind, `summary` is handed out through
// phoneKinds, and the remaining fields steer Writer and the generators.
struct KindSpec {
    const char* name;
    const char* summary;
    Story story;
    Journal journal;
    bool secureDelete;
    bool older; // data without hash_id, accounts named in raw_contacts, record format 1
};

// The position of a spec in this array is added to the seed in generateKind, so inserting or
// reordering entries changes the output of every kind after that point.
const KindSpec kKinds[] = {
    {"wal",
     "WAL mode, secure delete on: new contacts, deletions and edits in frames never checkpointed",
     Story::Wal, Journal::Wal, true, false},
    {"wal-generations",
     "WAL mode, secure delete on: a checkpoint and restart, then new writes, so frames of the "
     "older generation lie past the valid end with old salts",
     Story::WalGenerations, Journal::Wal, true, false},
    {"secure-delete", "rollback journal, secure delete on: freed cells are zeroed", Story::Plain,
     Journal::Delete, true, false},
    {"no-secure-delete",
     "rollback journal, secure delete off, older schema: freed cells keep their bytes",
     Story::Plain, Journal::Delete, false, true},
    {"marked", "WAL mode: contacts of a synced account only marked deleted, local contacts purged",
     Story::Marked, Journal::Wal, true, false},
    {"freelist", "secure delete off: one deletion large enough to free whole pages",
     Story::Freelist, Journal::Delete, false, false},
    {"journal",
     "journal_mode=PERSIST, secure delete on, older schema: the leftover -journal holds the "
     "pages as they were before the deletion",
     Story::PersistJournal, Journal::Persist, true, true},
    {"edits",
     "WAL mode, secure delete off: edits of live contacts only (changed numbers and names, "
     "removed details)",
     Story::Edits, Journal::Wal, false, false},
};

// ---- unique generated values

const char* const kFirst[] = {"Alice", "Bruno", "Carla", "David", "Emma",  "Felix", "Greta",
                              "Hugo",  "Ines",  "Jonas", "Klara", "Liam",  "Marta", "Noah",
                              "Olga",  "Pedro", "Rosa",  "Simon", "Tessa", "Victor"};
// Names are built from these pools as every first-last pair: 20×12 Latin, 6×5 Cyrillic and 8×9
// Chinese, which gives 342 names before Unique::name has to add a number.
const char* const kLast[] = {"Smith",  "Müller", "García", "Rossi",     "Dubois",   "Novák",
                             "Jensen", "Silva",  "Okafor", "Lindqvist", "Kowalski", "O'Brien"};
const char* const kCyrFirst[] = {"Анна", "Иван", "Ольга", "Дмитрий", "Мария", "Сергей"};
const char* const kCyrLast[] = {"Петрова", "Смирнов", "Кузнецова", "Попов", "Соколова"};
const char* const kZhFamily[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄"};
const char* const kZhGiven[] = {"伟", "娜", "敏", "洋", "静", "磊", "强", "晓明", "秀英"};
const char* const kCompanyStem[] = {"Nordwind", "Blue Harbor", "Acme",     "Kessler",  "Brightway",
                                    "Северный", "Orion",       "Lindholm", "Sunfield", "Tarrant"};
const char* const kCompanyForm[] = {"GmbH", "Ltd", "Logistik", "Consulting", "Holding", "Trading"};
const char* const kTitles[] = {"Engineer", "Менеджер", "经理", "Director", "Sales"};
const char* const kDepartments[] = {"R&D", "Отдел продаж", "市场部", "Logistics", "Support"};
// Each pattern takes exactly one unsigned; `note` passes 10000 + serial, so the %05u fills five
// digits or more.
const char* const kNotes[] = {"Gate code %05u", "Met at the trade fair, booth %05u",
                              "Locker %05u at the gym", "Пароль от Wi-Fi: sunflower%05u",
                              "儿子的同学，房号%05u"};
// Each pattern takes exactly one unsigned; `body` passes 100000 + serial, so every body carries a
// different number.
const char* const kBodies[] = {"Your verification code is %06u. Do not share it with anyone.",
                               "Table for four booked, reference %06u",
                               "Встречаемся у входа, билет %06u",
                               "快递已到，取件码%06u",
                               "Parcel %06u has been delivered 📦",
                               "Invoice %06u paid, thanks!",
                               "Gate changed to B%06u, boarding soon"};
// Labels for phone rows of type 0; phoneTypeName returns the label for such rows.
const char* const kCustomLabels[] = {"Boat", "Dacha", "Pager"};

// Wraps any index into the array, so raw rng values can be passed in; for example, pick(kTitles,
// 7) returns element 7 % 5 = 2.
template <size_t N> const char* pick(const char* const (&a)[N], size_t i) {
    return a[i % N];
}

// Formats one unsigned into `pattern`; snprintf cuts off any result longer than 159 bytes.
std::string format(const char* pattern, unsigned value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

// For Latin and Cyrillic names, display is "Given Family" and alt is "Family, Given"; for Chinese
// names, both are family followed by given, with no space.
struct Name {
    std::string display, given, family, alt;
};

// Every name, number, e-mail, company, note and body handed out on one phone differs from all
// others, and none is part of another, so a search of the files for one finds only that one.
class Unique {
public:
    // offset_ is drawn before the pools are shuffled, so this order of rng draws is part of what a
    // seed produces; names are shuffled separately from companies.
    explicit Unique(Rng& rng) : rng_(rng), offset_(rng.below(100000000u)) {
        for (const char* f : kFirst)
            for (const char* l : kLast)
                names_.push_back({std::string(f) + " " + l, f, l, std::string(l) + ", " + f});
        for (const char* f : kCyrFirst)
            for (const char* l : kCyrLast)
                names_.push_back({std::string(f) + " " + l, f, l, std::string(l) + ", " + f});
        for (const char* f : kZhFamily)
            for (const char* g : kZhGiven)
                names_.push_back({std::string(f) + g, g, f, std::string(f) + g});
        shuffle(names_);
        for (const char* s : kCompanyStem)
            for (const char* f : kCompanyForm)
                companies_.push_back(std::string(s) + " " + f);
        shuffle(companies_);
    }

    Name name() {
        // Indexes wrap over the pool; for example, with 342 names, call 342 gets names_[0] again
        // with " 101" (342/342 + 100) added to display and alt, while given and family stay plain.
        Name n = names_[nextName_ % names_.size()];
        // Past the pool a number keeps the name unique; the pool holds more than a phone uses.
        if (nextName_ >= names_.size()) {
            const std::string tag = " " + std::to_string(nextName_ / names_.size() + 100);
            n.display += tag;
            n.alt += tag;
        }
        ++nextName_;
        return n;
    }
    // A mobile number as people type it: eleven digits, spaced or with the country code.
    std::string mobile() {
        // The prefix is picked by the shared serial and the tail adds eight digits, so digits has
        // eleven characters; for example, "13512345678" becomes "+86 135 1234 5678" in case 1 and
        // "135-1234-5678" in case 2.
        const std::string digits = pick(kMobilePrefix, serial_) + tail();
        switch (rng_.below(4)) {
        case 0:
            return digits;
        case 1:
            return "+86 " + digits.substr(0, 3) + " " + digits.substr(3, 4) + " " +
                   digits.substr(7);
        case 2:
            return digits.substr(0, 3) + "-" + digits.substr(3, 4) + "-" + digits.substr(7);
        default:
            return "+86" + digits;
        }
    }
    // "0", then two digits from 10 + rng.below(80), then the eight-digit tail from the same serial
    // sequence as mobiles, so a landline never repeats a mobile's tail.
    std::string landline() { return "0" + std::to_string(10 + rng_.below(80)) + tail(); }
    std::string email(const Name& n) {
        std::string local;
        // Only ASCII letters are kept, made lower case by setting bit 0x20; Cyrillic and Chinese
        // given names yield nothing and fall back to "contact".
        for (char c : n.given)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                local += static_cast<char>(c | 0x20);
        if (local.empty())
            local = "contact";
        return local + "." + std::to_string(1000 + serial()) + "@example.org";
    }
    std::string company() {
        // Wraps like name(): for example, the 61st company (index 60 of a 60-entry pool) repeats
        // entry 0 with " 101" appended.
        std::string c = companies_[nextCompany_ % companies_.size()];
        if (nextCompany_ >= companies_.size())
            c += " " + std::to_string(nextCompany_ / companies_.size() + 100);
        ++nextCompany_;
        return c;
    }
    // mobile, landline, email, note and body all draw from the one serial_ counter, so no two
    // generated values share their number part.
    std::string note() { return format(pick(kNotes, rng_.next()), 10000 + serial()); }
    std::string body() { return format(pick(kBodies, rng_.next()), 100000 + serial()); }

private:
    // One prefix is chosen per mobile by pick with the serial counter.
    static constexpr const char* kMobilePrefix[] = {"135", "138", "150", "186", "139"};
    // Fisher–Yates shuffle driven by rng_; each step swaps element i−1 with an element drawn from
    // the first i.
    template <typename T> void shuffle(std::vector<T>& v) {
        for (size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[rng_.below(static_cast<uint32_t>(i))]);
    }
    // Post-increments, so the first call returns 0.
    unsigned serial() { return serial_++; }
    // Eight digits, distinct for every number of the phone: a step coprime to 10^8.
    std::string tail() {
        // The product is taken in 64 bits before the modulo so it cannot wrap; for example, with
        // offset_ 99999000, serial 1 gives (7919 + 99999000) % 10^8 = 6919, printed as "00006919".
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08u",
                      static_cast<unsigned>((uint64_t{serial()} * 7919u + offset_) % 100000000u));
        return buf;
    }

    // Held by reference: the Rng must outlive this object, and every call here advances the same
    // sequence the generators use.
    Rng& rng_;
    std::vector<Name> names_;
    std::vector<std::string> companies_;
    size_t nextName_ = 0, nextCompany_ = 0;
    unsigned serial_ = 0;
    uint32_t offset_;
};

// ---- the phone's model

struct PhoneRow {
    // The data row _id, set by ContactsWriter::add and 0 until then; changeNumber and
    // removeLastPhone address the row through it.
    int64_t id = 0;
    std::string number;
    int type = 2; // 1 home, 2 mobile, 3 work, 0 custom
    std::string label;
};

struct EmailRow {
    int64_t id = 0;
    std::string address;
    int type = 1; // 1 home, 2 work, 3 other, 4 mobile
};

// Live contacts may still be edited; Deleted ones are purged from every table; Marked ones keep
// their rows with deleted=1.
enum class Fate { Live, Deleted, Marked };

// `raw` is used both as the raw_contacts _id and as the contacts _id; nameRow, orgRow and noteRow
// hold data row ids, and orgRow and noteRow stay 0 when there is no company or note.
struct Person {
    int64_t raw = 0;
    Name name;
    int64_t nameRow = 0;
    std::vector<PhoneRow> phones;
    std::vector<EmailRow> emails;
    int64_t orgRow = 0;
    std::string company, title, department;
    int64_t noteRow = 0;
    std::string note;
    bool synced = false;
    Fate fate = Fate::Live;
    // Removed details of a live contact.
    std::optional<std::string> oldName;
    std::vector<PhoneRow> removedPhones;
    std::vector<EmailRow> removedEmails;
};

// `type` follows directionName (1 received, 2 sent, and so on); `contact` is empty for the
// service-number threads; `deleted` is set by SmsWriter::remove.
struct Message {
    int64_t id = 0, thread = 0;
    std::string address;
    std::optional<std::string> contact;
    int64_t date = 0;
    int type = 1;
    std::string body;
    bool deleted = false;
};

// `type` follows callTypeName; `duration` is in seconds and is only non-zero for types 1 and 2;
// `deleted` is set when generateCalls removes the row.
struct Call {
    int64_t id = 0;
    std::string number;
    std::optional<std::string> contact;
    int64_t date = 0, duration = 0;
    int type = 1;
    bool deleted = false;
};

// Index 0 is a placeholder so that types 1 to 6 can index directly; any other value gives an empty
// string.
std::string callTypeName(int type) {
    static const char* const kNames[] = {"",          "incoming", "outgoing", "missed",
                                         "voicemail", "rejected", "blocked"};
    return type >= 1 && type <= 6 ? kNames[type] : "";
}

// Types 1 to 3 have fixed names; type 0 and any other value fall back to the custom label stored
// on the row.
std::string phoneTypeName(const PhoneRow& p) {
    switch (p.type) {
    case 1:
        return "home";
    case 2:
        return "mobile";
    case 3:
        return "work";
    default:
        return p.label;
    }
}

// Types 1 to 4 map to index type−1; anything outside that range reads as "other".
std::string emailTypeName(int type) {
    static const char* const names[] = {"home", "work", "other", "mobile"};
    return type >= 1 && type <= 4 ? names[type - 1] : "other";
}

// Message types 1 to 6 map to index type−1; for example, type 5 is "failed". Any other value gives
// an empty string.
std::string directionName(int type) {
    static const char* const names[] = {"received", "sent", "draft", "outbox", "failed", "queued"};
    return type >= 1 && type <= 6 ? names[type - 1] : "";
}

// ---- schemas

const char* const kMimetypes[] = {"vnd.android.cursor.item/email_v2",
                                  "vnd.android.cursor.item/im",
                                  "vnd.android.cursor.item/nickname",
                                  "vnd.android.cursor.item/organization",
                                  "vnd.android.cursor.item/phone_v2",
                                  "vnd.android.cursor.item/sip_address",
                                  "vnd.android.cursor.item/name",
                                  "vnd.android.cursor.item/postal-address_v2",
                                  "vnd.android.cursor.item/identity",
                                  "vnd.android.cursor.item/photo",
                                  "vnd.android.cursor.item/group_membership",
                                  "vnd.android.cursor.item/note",
                                  "vnd.android.cursor.item/website"};
// These values are positions in kMimetypes, not database ids; for example, kPhone = 4 selects
// phone_v2, and ContactsWriter::mimeIds_ turns that position into the _id that setUp stored.
enum Mime { kEmail, kOrganization = 3, kPhone = 4, kName = 6, kNote = 11 };

std::string contactsSchema(bool older) {
    return detail::contactsSchemaSql(older, older, true);
}

// ---- writing

// One database being written: created in a scratch folder, then copied out as a phone pull
// copies it, with the -wal or -journal SQLite left beside it, while the connection is open.
class Writer {
public:
    // The error string is shared with the caller; fail writes into it.
    Writer(const KindSpec& spec, std::string& error) : spec_(spec), error_(error) {}

    // Side files of all four kinds are removed first, so a -wal or -journal left by an earlier run
    // cannot be combined with the new database.
    bool create(const std::string& path, const std::string& schema, int userVersion) {
        path_ = path;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(path + suffix);
        {
            // The first connection lives only inside this block: page_size and auto_vacuum are set
            // before any table exists, since SQLite applies them only then, and the connection is
            // closed before setSchemaFormat edits the file.
            Db init;
            if (!init.open(path) ||
                !init.exec("PRAGMA page_size=4096; PRAGMA auto_vacuum=NONE;"
                           "PRAGMA user_version=" +
                           std::to_string(userVersion)) ||
                !init.exec("BEGIN;" + schema + "COMMIT;"))
                return fail("cannot create " + path + ": " + init.error);
        }
        // Runs while no connection is open, between the closing of the setup connection and the
        // opening of `db`.
        if (spec_.older && !detail::setSchemaFormat(path, 1, error_))
            return false;
        // wal_autocheckpoint=0 means frames only reach the database through checkpointAll or
        // checkpointKeepLog, so every write after the last explicit checkpoint stays in the -wal.
        const char* mode = spec_.journal == Journal::Wal       ? "WAL"
                           : spec_.journal == Journal::Persist ? "PERSIST"
                                                               : "DELETE";
        if (!db.open(path) || !db.exec(std::string("PRAGMA journal_mode=") + mode +
                                       "; PRAGMA wal_autocheckpoint=0; PRAGMA secure_delete=" +
                                       (spec_.secureDelete ? "ON" : "OFF")))
            return fail("cannot open " + path + ": " + db.error);
        return true;
    }
    // On failure, fail records the message and returns false, so the `||` still yields false;
    // callers can chain these calls with `&&`.
    bool exec(const std::string& sql) { return db.exec(sql) || fail(path_ + ": " + db.error); }
    bool begin() { return exec("BEGIN"); }
    bool commit() { return exec("COMMIT"); }
    // Moves every committed frame into the database and empties the log.
    bool checkpointAll() { return exec("PRAGMA wal_checkpoint(TRUNCATE)"); }
    // Moves the frames into the database but leaves the log as it is: the next write starts
    // the log again from its beginning with new salts.
    bool checkpointKeepLog() { return exec("PRAGMA wal_checkpoint(RESTART)"); }
    // Returns nullptr on failure after recording the error; each caller checks the pointer before
    // using it.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = db.prepare(sql);
        if (s == nullptr)
            fail(path_ + ": " + db.error);
        return s;
    }
    bool run(sqlite3_stmt* s) { return db.run(s) || fail(path_ + ": " + db.error); }
    // Only the first message is kept, so a later failure caused by an earlier one cannot hide the
    // root cause; it always returns false so it can end an expression.
    bool fail(const std::string& message) {
        if (error_.empty())
            error_ = message;
        return false;
    }

    // Copies the database and its -wal or -journal into `dir` and closes the connection.
    bool copyOut(const std::string& dir, const std::string& name) {
        // All four possible names in `dir` are cleared, so a -wal or -journal from another kind
        // cannot sit beside the new copy; -shm is never copied.
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-journal", "-shm"})
            fs::remove(fs::path(dir) / (name + suffix), ec);
        // The copy happens before db.close(), because closing the last connection to a WAL
        // database checkpoints it and removes the -wal, and with it the frames this sample exists
        // to keep.
        std::vector<std::string> suffixes = {""};
        if (spec_.journal == Journal::Wal)
            suffixes.push_back("-wal");
        if (spec_.journal == Journal::Persist)
            suffixes.push_back("-journal");
        for (const std::string& suffix : suffixes) {
            fs::copy_file(path_ + suffix, fs::path(dir) / (name + suffix),
                          fs::copy_options::overwrite_existing, ec);
            if (ec)
                return fail("cannot copy " + path_ + suffix + ": " + ec.message());
        }
        db.close();
        return true;
    }

    // Public so that Writer's helpers and generateKind's flow share this one open connection until
    // copyOut closes it.
    Db db;

private:
    const KindSpec& spec_;
    std::string& error_;
    std::string path_;
};

class ContactsWriter {
public:
    // Holds references to the Writer, the spec and the shared rng; setUp must succeed before add
    // is called, because add uses the statements prepared there.
    ContactsWriter(Writer& w, const KindSpec& spec, Rng& rng) : w_(w), spec_(spec), rng_(rng) {}

    bool setUp(uint32_t seed) {
        // The whole setup runs as one transaction; the two accounts are inserted only for the
        // newer schema, where raw_contacts refers to account 1 (NULL name and type) or account 2
        // by account_id.
        if (!w_.begin() || !w_.exec("INSERT INTO android_metadata VALUES('en_US')"))
            return false;
        if (!spec_.older &&
            !w_.exec("INSERT INTO accounts(_id,account_name,account_type) VALUES(1,NULL,NULL),"
                     "(2,'mia.keller@example.com','com.google')"))
            return false;
        // Each phone registers the mimetypes in its own order: start the list somewhere else.
        const size_t n = std::size(kMimetypes);
        // Rotates which mimetype gets which _id: row k+1 holds kMimetypes[(k+seed) % 13]; for
        // example, with seed 5, _id 1 is sip_address (index 5) and name (index 6) gets _id 2.
        for (size_t k = 0; k < n; ++k) {
            const size_t m = (k + seed) % n;
            mimeIds_[m] = static_cast<int>(k + 1);
            if (!w_.exec(std::string("INSERT INTO mimetypes(_id,mimetype) VALUES(") +
                         std::to_string(k + 1) + ",'" + kMimetypes[m] + "')"))
                return false;
        }
        // has_phone_number is fixed at 1, which holds because makePerson always gives a person a
        // mobile number.
        insContact_ =
            w_.prepare("INSERT INTO contacts(_id,name_raw_contact_id,has_phone_number,lookup) "
                       "VALUES(?,?,1,?)");
        // The older schema names the account in two text columns where the newer one has a single
        // account_id, so the bind positions in add shift by one between the two forms.
        insRaw_ = w_.prepare(
            spec_.older
                ? "INSERT INTO raw_contacts(_id,account_name,account_type,sourceid,contact_id,"
                  "display_name,display_name_alt,display_name_source,sort_key,sort_key_alt,"
                  "aggregation_needed) VALUES(?,?,?,?,?,?,?,40,?,?,0)"
                : "INSERT INTO raw_contacts(_id,account_id,sourceid,contact_id,display_name,"
                  "display_name_alt,display_name_source,sort_key,sort_key_alt,aggregation_needed)"
                  " VALUES(?,?,?,?,?,?,40,?,?,0)");
        // The older form has no hash_id column, so addData binds the tenth parameter only for the
        // newer schema.
        insData_ =
            w_.prepare(spec_.older ? "INSERT INTO data(_id,mimetype_id,raw_contact_id,is_primary,"
                                     "data1,data2,data3,data4,data5) VALUES(?,?,?,?,?,?,?,?,?)"
                                   : "INSERT INTO data(_id,mimetype_id,raw_contact_id,is_primary,"
                                     "data1,data2,data3,data4,data5,hash_id) "
                                     "VALUES(?,?,?,?,?,?,?,?,?,?)");
        // The commit runs only if all three statements were prepared.
        return insContact_ != nullptr && insRaw_ != nullptr && insData_ != nullptr && w_.commit();
    }

    bool add(Person& p) {
        // The contact and its only raw contact share the id, so name_raw_contact_id points back to
        // the same number; for example, raw 1001 gives a lookup like "0r1001-" followed by eight
        // hex digits.
        bindInt(insContact_, 1, p.raw);
        bindInt(insContact_, 2, p.raw);
        char lookup[40];
        std::snprintf(lookup, sizeof lookup, "0r%lld-%08x", static_cast<long long>(p.raw),
                      rng_.next());
        bindText(insContact_, 3, lookup);
        if (!w_.run(insContact_))
            return false;
        // Only synced contacts get a sourceid; for example, raw 1001 gives 0x3c10000 + 37037 =
        // 63017133. Local contacts get an empty string.
        const std::string sourceId =
            p.synced ? std::to_string(0x3c10000 + p.raw * 37) : std::string();
        // `i` tracks the bind position, because the older schema uses one more parameter for the
        // account than the newer one.
        int i = 1;
        bindInt(insRaw_, i++, p.raw);
        if (spec_.older) {
            bindText(insRaw_, i++, p.synced ? "mia.keller@example.com" : "");
            bindText(insRaw_, i++, p.synced ? "com.google" : "");
        } else {
            bindInt(insRaw_, i++, p.synced ? 2 : 1);
        }
        bindText(insRaw_, i++, sourceId);
        bindInt(insRaw_, i++, p.raw);
        bindText(insRaw_, i++, p.name.display);
        bindText(insRaw_, i++, p.name.alt);
        // sort_key and sort_key_alt repeat display_name and display_name_alt; rename keeps them
        // paired the same way.
        bindText(insRaw_, i++, p.name.display);
        bindText(insRaw_, i++, p.name.alt);
        if (!w_.run(insRaw_))
            return false;
        // nextData_ is read before addData post-increments it, so nameRow is the _id of the row
        // about to be written. Rows for a person always come in the order name, phones, e-mails,
        // organization, note, with consecutive ids.
        p.nameRow = nextData_;
        if (!addData(p.raw, kName, p.name.display, p.name.given, p.name.family, "", "", false))
            return false;
        for (PhoneRow& ph : p.phones) {
            ph.id = nextData_;
            // Only the first phone is written as primary.
            if (!addData(p.raw, kPhone, ph.number, std::to_string(ph.type), ph.label, "", "",
                         &ph == &p.phones.front()))
                return false;
        }
        for (EmailRow& e : p.emails) {
            e.id = nextData_;
            if (!addData(p.raw, kEmail, e.address, std::to_string(e.type), "", "", "", false))
                return false;
        }
        if (!p.company.empty()) {
            p.orgRow = nextData_;
            if (!addData(p.raw, kOrganization, p.company, "1", "", p.title, p.department, false))
                return false;
        }
        if (!p.note.empty()) {
            p.noteRow = nextData_;
            if (!addData(p.raw, kNote, p.note, "", "", "", "", false))
                return false;
        }
        return true;
    }

    // The user deletes a contact and the account's sync adapter (or the local account at once)
    // purges it: its data rows, the raw contact and the aggregate go.
    bool purge(Person& p) {
        // The fate is set before any statement runs, so it reads Deleted even when a later step
        // fails.
        p.fate = Fate::Deleted;
        const std::string id = std::to_string(p.raw);
        // The UPDATE comes before the DELETEs, so a version of the row with deleted=1 and dirty=1
        // is written before the row goes, as when a provider marks a row and a sync then removes
        // it.
        return w_.exec("UPDATE raw_contacts SET deleted=1,dirty=1 WHERE _id=" + id) &&
               w_.exec("DELETE FROM data WHERE raw_contact_id=" + id) &&
               w_.exec("DELETE FROM raw_contacts WHERE _id=" + id) &&
               w_.exec("DELETE FROM contacts WHERE _id=" + id);
    }

    // A contact of a synced account: marked deleted and taken out of its aggregate; the rows
    // stay until the next sync.
    bool mark(Person& p) {
        // The data rows are not touched and the raw contact stays, which is why contactTruth
        // counts every value of a marked contact as present.
        p.fate = Fate::Marked;
        const std::string id = std::to_string(p.raw);
        // contact_id is cleared and the contacts row deleted, so the marked raw contact belongs to
        // no aggregate.
        return w_.exec("UPDATE raw_contacts SET deleted=1,dirty=1,version=version+1,"
                       "aggregation_mode=3,contact_id=NULL WHERE _id=" +
                       id) &&
               w_.exec("DELETE FROM contacts WHERE _id=" + id);
    }

    bool changeNumber(Person& p, const std::string& number) {
        // The first phone must exist; its old value is copied into removedPhones before the number
        // is overwritten, and its data _id stays the same.
        PhoneRow& ph = p.phones.front();
        p.removedPhones.push_back(ph);
        ph.number = number;
        return w_.exec("UPDATE data SET data1=" + quote(number) +
                       ",data_version=data_version+1 WHERE _id=" + std::to_string(ph.id)) &&
               bumpVersion(p);
    }

    bool rename(Person& p, const Name& n) {
        // The old display name is saved before p.name is replaced; the data name row and the four
        // name columns of raw_contacts are updated to the new Name.
        p.oldName = p.name.display;
        p.name = n;
        return w_.exec("UPDATE data SET data1=" + quote(n.display) + ",data2=" + quote(n.given) +
                       ",data3=" + quote(n.family) +
                       ",data_version=data_version+1 WHERE _id=" + std::to_string(p.nameRow)) &&
               w_.exec("UPDATE raw_contacts SET display_name=" + quote(n.display) +
                       ",display_name_alt=" + quote(n.alt) + ",sort_key=" + quote(n.display) +
                       ",sort_key_alt=" + quote(n.alt) + " WHERE _id=" + std::to_string(p.raw)) &&
               bumpVersion(p);
    }

    bool removeLastPhone(Person& p) {
        // Removes the last phone, never the first; generateContacts gives every person chosen for
        // this edit at least two phones, so the primary number stays.
        p.removedPhones.push_back(p.phones.back());
        p.phones.pop_back();
        return w_.exec("DELETE FROM data WHERE _id=" + std::to_string(p.removedPhones.back().id)) &&
               bumpVersion(p);
    }

    bool removeEmail(Person& p) {
        // There must be at least one e-mail; generateContacts adds one to any person chosen for
        // this edit who has none.
        p.removedEmails.push_back(p.emails.back());
        p.emails.pop_back();
        return w_.exec("DELETE FROM data WHERE _id=" + std::to_string(p.removedEmails.back().id)) &&
               bumpVersion(p);
    }

private:
    static std::string quote(const std::string& s) {
        // %Q wraps the text in single quotes and doubles inner quotes, for example O'Brien becomes
        // 'O''Brien'; if sqlite3_mprintf returns nullptr, the SQL literal NULL is used.
        char* q = sqlite3_mprintf("%Q", s.c_str());
        std::string out = q != nullptr ? q : "NULL";
        sqlite3_free(q);
        return out;
    }
    static void bindInt(sqlite3_stmt* s, int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
    // Every edit also raises version and sets dirty on the raw contact, as the edit methods do
    // after their own statement.
    bool bumpVersion(const Person& p) {
        return w_.exec("UPDATE raw_contacts SET version=version+1,dirty=1 WHERE _id=" +
                       std::to_string(p.raw));
    }
    bool addData(int64_t raw, Mime mime, const std::string& d1, const std::string& d2,
                 const std::string& d3, const std::string& d4, const std::string& d5,
                 bool primary) {
        // Assigns the next id in the shared sequence starting at 5001, which is why add reads
        // nextData_ before each call.
        bindInt(insData_, 1, nextData_++);
        // Maps the Mime position to the _id that setUp gave this mimetype for the current seed.
        sqlite3_bind_int(insData_, 2, mimeIds_[mime]);
        bindInt(insData_, 3, raw);
        sqlite3_bind_int(insData_, 4, primary ? 1 : 0);
        bindText(insData_, 5, d1);
        bindText(insData_, 6, d2);
        bindText(insData_, 7, d3);
        bindText(insData_, 8, d4);
        bindText(insData_, 9, d5);
        if (!spec_.older) {
            // Five rng words give 40 hex digits, which fit in the 48-byte buffer; each data row
            // draws a fresh value.
            char hash[48];
            std::snprintf(hash, sizeof hash, "%08x%08x%08x%08x%08x", rng_.next(), rng_.next(),
                          rng_.next(), rng_.next(), rng_.next());
            bindText(insData_, 10, hash);
        }
        return w_.run(insData_);
    }

    Writer& w_;
    const KindSpec& spec_;
    Rng& rng_;
    // Indexed by position in kMimetypes and filled by setUp with the _id of each mimetype row.
    int mimeIds_[std::size(kMimetypes)] = {};
    // The first data _id; every row written by addData takes the next one.
    int64_t nextData_ = 5001;
    sqlite3_stmt* insContact_ = nullptr;
    sqlite3_stmt* insRaw_ = nullptr;
    sqlite3_stmt* insData_ = nullptr;
};

class SmsWriter {
public:
    // setUp must succeed before add or remove is called, because insSms_ is prepared there.
    explicit SmsWriter(Writer& w) : w_(w) {}

    // Thread t+1 and canonical address t+1 are created in pairs, with recipient_ids naming that
    // single address; the contact half of each pair is not used here. All of this is one
    // transaction.
    bool setUp(const std::vector<std::pair<std::string, std::optional<std::string>>>& threads) {
        if (!w_.begin() || !w_.exec("INSERT INTO android_metadata VALUES('en_US')"))
            return false;
        auto* insAddr = w_.prepare("INSERT INTO canonical_addresses(_id,address) VALUES(?,?)");
        auto* insThread = w_.prepare(
            "INSERT INTO threads(_id,date,message_count,recipient_ids,snippet) VALUES(?,0,0,?,'')");
        // person is always NULL and read, seen and status are fixed, so the rows differ only in
        // the bound values.
        insSms_ = w_.prepare(
            "INSERT INTO sms(_id,thread_id,address,person,date,date_sent,protocol,read,status,"
            "type,reply_path_present,body,service_center,seen) "
            "VALUES(?,?,?,NULL,?,?,0,1,-1,?,0,?,?,1)");
        if (insAddr == nullptr || insThread == nullptr || insSms_ == nullptr)
            return false;
        for (size_t t = 0; t < threads.size(); ++t) {
            sqlite3_bind_int64(insAddr, 1, static_cast<int64_t>(t + 1));
            bindText(insAddr, 2, threads[t].first);
            sqlite3_bind_int64(insThread, 1, static_cast<int64_t>(t + 1));
            bindText(insThread, 2, std::to_string(t + 1));
            if (!w_.run(insAddr) || !w_.run(insThread))
                return false;
        }
        return w_.commit();
    }

    // Only received messages (type 1) get a date_sent, 4000 ms before date, and a service centre;
    // every other type stores 0 and an empty string.
    bool add(const Message& m) {
        const bool received = m.type == 1;
        sqlite3_bind_int64(insSms_, 1, m.id);
        sqlite3_bind_int64(insSms_, 2, m.thread);
        bindText(insSms_, 3, m.address);
        sqlite3_bind_int64(insSms_, 4, m.date);
        sqlite3_bind_int64(insSms_, 5, received ? m.date - 4000 : 0);
        sqlite3_bind_int(insSms_, 6, m.type);
        bindText(insSms_, 7, m.body);
        bindText(insSms_, 8, received ? "+8613800100500" : "");
        // The thread row repeats the message's date, so a date alone does not prove a message
        // survives; messageTruth therefore keys on the body.
        return w_.run(insSms_) &&
               w_.exec("UPDATE threads SET date=" + std::to_string(m.date) +
                       ",message_count=message_count+1 WHERE _id=" + std::to_string(m.thread));
    }

    bool remove(Message& m) {
        // The flag is set before the DELETE; the thread's message_count goes down, but its date
        // still shows the last message added.
        m.deleted = true;
        return w_.exec("DELETE FROM sms WHERE _id=" + std::to_string(m.id)) &&
               w_.exec("UPDATE threads SET message_count=message_count-1 WHERE _id=" +
                       std::to_string(m.thread));
    }

private:
    Writer& w_;
    sqlite3_stmt* insSms_ = nullptr;
};

// ---- the people and messages of one phone

Person makePerson(int64_t raw, Unique& u, Rng& rng) {
    // The order of draws is fixed: name, synced, mobile, then an optional landline, e-mail,
    // company and note, so changing it changes every later value.
    Person p;
    p.raw = raw;
    p.name = u.name();
    p.synced = rng.below(2) == 0;
    // Every person gets one mobile (type 2) first, which later code relies on when it reads
    // phones.front().
    PhoneRow mobile;
    mobile.number = u.mobile();
    p.phones.push_back(mobile);
    // A second number is added when rng.below(4) returns 0: type 0 with a custom label when
    // below(3) gives 0, otherwise 1 + 2 × below(2), which is 1 (home) for 0 and 3 (work) for 1.
    if (rng.below(4) == 0) {
        PhoneRow second;
        second.number = u.landline();
        second.type = static_cast<int>(rng.below(3)) == 0 ? 0 : 1 + 2 * rng.below(2);
        if (second.type == 0)
            second.label = pick(kCustomLabels, rng.next());
        p.phones.push_back(second);
    }
    if (rng.below(5) < 2)
        p.emails.push_back({0, u.email(p.name), 1 + static_cast<int>(rng.below(4))});
    if (rng.below(5) == 0) {
        // One draw k picks both the title and, unless k % 3 is 0, the department from k/3.
        const uint32_t k = rng.next();
        p.company = u.company();
        p.title = pick(kTitles, k);
        if (k % 3 != 0)
            p.department = pick(kDepartments, k / 3);
    }
    if (rng.below(6) == 0)
        p.note = u.note();
    return p;
}

// `count` indices of [0, n) spread by the sequence, in increasing order.
std::vector<size_t> choose(size_t n, size_t count, Rng& rng, const std::set<size_t>& taken = {}) {
    // Indices in `taken` are left out; the rest are shuffled, cut to `count` and sorted. For
    // example, with n 10, count 3 and taken {2}, three of the other nine come back. If fewer than
    // `count` remain, all of them are returned.
    std::vector<size_t> free;
    for (size_t i = 0; i < n; ++i)
        if (taken.count(i) == 0)
            free.push_back(i);
    for (size_t i = free.size(); i > 1; --i)
        std::swap(free[i - 1], free[rng.below(static_cast<uint32_t>(i))]);
    free.resize(std::min(count, free.size()));
    std::sort(free.begin(), free.end());
    return free;
}

// Appends the low `bytes` bytes of v, most significant byte first.
void writeBE(std::string& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The bytes SQLite stores for a positive integer column value (serial types 1 to 6).
std::string integerBytes(int64_t v) {
    // The width steps up at each signed limit; for example, a millisecond date near 1.68×10^12 is
    // above 0x7fffffff but below 0x7fffffffffff, so it takes 6 bytes.
    std::string out;
    const uint64_t u = static_cast<uint64_t>(v);
    if (v <= 0x7f)
        writeBE(out, u, 1);
    else if (v <= 0x7fff)
        writeBE(out, u, 2);
    else if (v <= 0x7fffff)
        writeBE(out, u, 3);
    else if (v <= 0x7fffffff)
        writeBE(out, u, 4);
    else if (v <= 0x7fffffffffffLL)
        writeBE(out, u, 6);
    else
        writeBE(out, u, 8);
    return out;
}

// Appends only places not already listed, keeping first-seen order.
void addPlaces(std::vector<std::string>& to, const std::vector<std::string>& places) {
    for (const std::string& p : places)
        if (std::find(to.begin(), to.end(), p) == to.end())
            to.push_back(p);
}

// Reports what a deleted, marked or edited contact held, and where each value can still be found.
TruthContact contactTruth(const Person& p, const PhoneFiles& files) {
    TruthContact t;
    t.rawContactId = p.raw;
    // Marked contacts list "marked" first, because their rows are still live in the database.
    const bool marked = p.fate == Fate::Marked;
    if (marked)
        t.foundIn.push_back("marked");
    // Looks the text up, merges the files found into foundIn, and counts a marked contact's value
    // as present even when no page holds it.
    auto present = [&](const std::string& text) {
        const std::vector<std::string> where = files.holding(text);
        addPlaces(t.foundIn, where);
        return marked || !where.empty();
    };
    // For a live contact, only what the edits took away is reported: the old name, removed phones
    // and removed e-mails; its current values are still in the database.
    if (p.fate == Fate::Live) {
        t.state = "removed-details";
        if (p.oldName) {
            t.name = p.oldName;
            t.namePresent = present(*p.oldName);
        }
        for (const PhoneRow& ph : p.removedPhones)
            t.phones.push_back({ph.number, phoneTypeName(ph), present(ph.number)});
        for (const EmailRow& e : p.removedEmails)
            t.emails.push_back({e.address, emailTypeName(e.type), present(e.address)});
        return t;
    }
    // Deleted and marked contacts report everything they had at removal, including organization
    // and note when set.
    t.state = marked ? "marked-deleted" : "deleted";
    t.name = p.name.display;
    t.namePresent = present(p.name.display);
    for (const PhoneRow& ph : p.phones)
        t.phones.push_back({ph.number, phoneTypeName(ph), present(ph.number)});
    for (const EmailRow& e : p.emails)
        t.emails.push_back({e.address, emailTypeName(e.type), present(e.address)});
    if (!p.company.empty())
        t.organization = TruthOrganization{p.company, p.title, p.department, present(p.company)};
    if (!p.note.empty())
        t.notes.push_back({p.note, present(p.note)});
    return t;
}

// Reports a deleted message; for a service-number thread, contact stays empty.
TruthMessage messageTruth(const Message& m, const PhoneFiles& files) {
    TruthMessage t;
    t.id = m.id;
    t.threadId = m.thread;
    t.address = m.address;
    t.contact = m.contact;
    t.dateMs = m.date;
    t.direction = directionName(m.type);
    t.body = m.body;
    // The body is unique; the other fields count as present with it. The date's bytes must also
    // be found: the thread's row repeats a date, but never a body.
    t.foundIn = files.holding(m.body);
    t.bodyPresent = !t.foundIn.empty();
    // The date is searched as the big-endian integer SQLite stores, and it only counts when the
    // body was found as well.
    t.datePresent = t.bodyPresent && !files.holding(integerBytes(m.date)).empty();
    t.addressPresent = t.directionPresent = t.bodyPresent;
    return t;
}

// Reads up to four bytes big-endian; the caller must keep at+bytes inside b.
uint32_t readBE(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

// Page type 0x02 is an interior index b-tree page and 0x0a a leaf one. Page 1 has its header after
// the 100-byte file header, hence headerAt. Skipping these pages means a value copied into an
// index's keys is not counted as found.
bool isIndexPage(const std::string& b, size_t page, size_t headerAt) {
    const unsigned char type = static_cast<unsigned char>(b[page + headerAt]);
    return type == 0x02 || type == 0x0a;
}

// Reads the whole file as bytes; returns false only when it cannot be opened.
bool readAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool generateContacts(const KindSpec& spec, const KindOptions& o, const std::string& scratch,
                      Rng& rng, Unique& u, std::vector<Person>& people, std::string& error) {
    // The older schema gets user_version 803, the newer 1312; create also applies the older record
    // format.
    Writer w(spec, error);
    if (!w.create(scratch + "/contacts2.db", contactsSchema(spec.older), spec.older ? 803 : 1312))
        return false;
    ContactsWriter cw(w, spec, rng);
    if (!cw.setUp(o.seed))
        return false;

    // There are at least 8 people, whatever o.contacts asks for; raw ids start at 1001.
    const size_t n = static_cast<size_t>(std::max(o.contacts, 8));
    const int64_t firstRaw = 1001;
    for (size_t i = 0; i < n; ++i)
        people.push_back(makePerson(firstRaw + static_cast<int64_t>(i), u, rng));

    // Who is deleted, marked and edited, decided before any row is written.
    std::set<size_t> taken;
    std::vector<size_t> deleted, marked;
    // Freelist deletes one contiguous run; for example, n 40 gives start 8 and run 16, so indices
    // 8 to 23. Edits deletes nothing, and every other story picks n/8 people (5 for n 40).
    if (spec.story == Story::Freelist) {
        // One run of neighbours: their rows fill whole pages.
        const size_t run = n * 2 / 5, start = n / 5;
        for (size_t i = start; i < start + run; ++i)
            deleted.push_back(i);
    } else if (spec.story != Story::Edits) {
        deleted = choose(n, n / 8, rng);
    }
    taken.insert(deleted.begin(), deleted.end());
    // Marked picks n/8 synced people who are not already deleted. The deleted ones become local
    // here, which works because no row has been written yet, so their raw contacts go to account
    // 1.
    if (spec.story == Story::Marked) {
        std::vector<size_t> synced;
        for (size_t i = 0; i < n; ++i)
            if (people[i].synced && taken.count(i) == 0)
                synced.push_back(i);
        for (size_t k : choose(synced.size(), n / 8, rng))
            marked.push_back(synced[k]);
        // The purged ones in this phone are the local account's.
        for (size_t i : deleted)
            people[i].synced = false;
        taken.insert(marked.begin(), marked.end());
    }
    // Edits uses 16 people and the other stories 8; k % 4 cycles through the four edits, so each
    // edit gets perEdit people when enough remain free. For example, 8 edited people give 2 per
    // edit.
    const size_t perEdit = spec.story == Story::Edits ? 4 : 2;
    const std::vector<size_t> edited = choose(n, 4 * perEdit, rng, taken);
    taken.insert(edited.begin(), edited.end());
    // Edited people: numbers changed, names changed, a second number removed, an e-mail removed.
    std::vector<size_t> changedNumber, renamed, lostPhone, lostEmail;
    for (size_t k = 0; k < edited.size(); ++k) {
        Person& p = people[edited[k]];
        switch (k % 4) {
        case 0:
            changedNumber.push_back(edited[k]);
            break;
        case 1:
            renamed.push_back(edited[k]);
            break;
        case 2:
            // Gives anyone chosen to lose a number a second one, so removeLastPhone never takes
            // the primary number; the extra row is written with the others and removed later.
            if (p.phones.size() < 2)
                p.phones.push_back({0, u.landline(), 1, ""});
            lostPhone.push_back(edited[k]);
            break;
        default:
            if (p.emails.empty())
                p.emails.push_back({0, u.email(p.name), 2});
            lostEmail.push_back(edited[k]);
            break;
        }
    }

    // Each helper below runs in its own transaction and stops at the first failure, leaving the
    // error in `error`.
    auto addAll = [&](size_t from, size_t to) {
        if (!w.begin())
            return false;
        for (size_t i = from; i < to; ++i)
            if (!cw.add(people[i]))
                return false;
        return w.commit();
    };
    auto purge = [&](const std::vector<size_t>& which) {
        if (!w.begin())
            return false;
        for (size_t i : which)
            if (!cw.purge(people[i]))
                return false;
        return w.commit();
    };
    // With ownTransaction false, the edits join a transaction the caller has already begun;
    // PersistJournal uses this.
    auto edit = [&](bool ownTransaction) {
        if (ownTransaction && !w.begin())
            return false;
        for (size_t i : changedNumber)
            if (!cw.changeNumber(people[i], u.mobile()))
                return false;
        for (size_t i : renamed)
            if (!cw.rename(people[i], u.name()))
                return false;
        for (size_t i : lostPhone)
            if (!cw.removeLastPhone(people[i]))
                return false;
        for (size_t i : lostEmail)
            if (!cw.removeEmail(people[i]))
                return false;
        return !ownTransaction || w.commit();
    };
    // Contacts added later, on top of the first n.
    auto addNew = [&](size_t count) {
        // New people continue the raw ids after the last person and are always Live until a story
        // deletes them.
        const size_t from = people.size();
        for (size_t k = 0; k < count; ++k)
            people.push_back(makePerson(firstRaw + static_cast<int64_t>(people.size()), u, rng));
        return addAll(from, people.size());
    };
    // Splits at `at`, clamped to the vector's size: the first `at` items, then the rest.
    auto split = [](const std::vector<size_t>& v, size_t at) {
        at = std::min(at, v.size());
        return std::make_pair(std::vector<size_t>(v.begin(), v.begin() + static_cast<long>(at)),
                              std::vector<size_t>(v.begin() + static_cast<long>(at), v.end()));
    };

    // The first n contacts are written in one transaction and, in WAL mode, checkpointed, so the
    // -wal holds only what the story writes afterwards.
    if (!addAll(0, n))
        return false;
    if (spec.journal == Journal::Wal && !w.checkpointAll())
        return false;
    switch (spec.story) {
    case Story::Wal: {
        // For example, n 48 adds 8 contacts, and 8/3 = 2 of them are purged along with the 6
        // chosen earlier, all in frames that are never checkpointed, followed by the edits.
        const size_t from = people.size();
        if (!addNew(n / 6))
            return false;
        std::vector<size_t> gone = deleted;
        for (size_t k : choose(people.size() - from, (people.size() - from) / 3, rng))
            gone.push_back(from + k);
        if (!purge(gone) || !edit(true))
            return false;
        break;
    }
    case Story::WalGenerations: {
        // The first generation: new contacts, then most deletions and the edits.
        const size_t from = people.size();
        // For example, n 40 adds 10 contacts. All but the last two of the 5 deleted people, plus 5
        // of the new ones, are purged before the restart, and the last two are purged afterwards.
        // Those two deletions start the log over, so frames of the first generation remain beyond
        // them.
        if (!addNew(n / 4))
            return false;
        auto [early, late] = split(deleted, deleted.size() > 2 ? deleted.size() - 2 : 0);
        for (size_t k : choose(people.size() - from, (people.size() - from) / 2, rng))
            early.push_back(from + k);
        if (!purge(early) || !edit(true) || !w.checkpointKeepLog())
            return false;
        // The second generation is short: two deletions.
        if (!purge(late))
            return false;
        break;
    }
    // Edits come before the purges; for Freelist, the purge of the contiguous run is the last
    // transaction.
    case Story::Plain:
    case Story::Freelist:
        if (!edit(true) || !purge(deleted))
            return false;
        break;
    case Story::Marked: {
        // The marks are committed in their own transaction before the purges and edits.
        if (!w.begin())
            return false;
        for (size_t i : marked)
            if (!cw.mark(people[i]))
                return false;
        if (!w.commit() || !purge(deleted) || !edit(true))
            return false;
        break;
    }
    case Story::PersistJournal: {
        // One last transaction: its journal keeps every page it changed as it was before.
        if (!w.begin() || !edit(false))
            return false;
        for (size_t i : deleted)
            if (!cw.purge(people[i]))
                return false;
        if (!w.commit())
            return false;
        break;
    }
    case Story::Edits:
        if (!edit(true))
            return false;
        break;
    }
    // copyOut also closes the connection, so nothing may write to w after this.
    return w.copyOut(o.outDir, "contacts2.db");
}

bool generateMessages(const KindSpec& spec, const KindOptions& o, const std::string& scratch,
                      Rng& rng, Unique& u, const std::vector<Person>& people,
                      std::vector<Message>& messages, std::string& error) {
    // The SMS database gets user_version 67 under the same journal settings as the contacts.
    Writer w(spec, error);
    if (!w.create(scratch + "/mmssms.db", detail::kSmsSchema, 67))
        return false;
    // Threads with live contacts that keep their numbers, and with service numbers.
    std::vector<std::pair<std::string, std::optional<std::string>>> threads;
    // Threads use at most 12 live people whose number and name were not edited, so the address and
    // contact name in a thread match a live contact.
    for (const Person& p : people) {
        if (threads.size() >= 12)
            break;
        if (p.fate != Fate::Live || !p.removedPhones.empty() || p.oldName)
            continue;
        std::string digits;
        // Keeps only digits and takes the last 11, which works because every mobile has exactly 11
        // digits after its prefix; for example, "+86 135 1234 5678" becomes "+8613512345678".
        for (char c : p.phones.front().number)
            if (c >= '0' && c <= '9')
                digits += c;
        threads.emplace_back("+86" + digits.substr(digits.size() - 11), p.name.display);
    }
    // Four threads go to service numbers with no contact, for 16 threads at most.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back("1069" + std::to_string(55000 + 137 * k + rng.below(100)),
                             std::nullopt);
    SmsWriter sw(w);
    if (!sw.setUp(threads))
        return false;

    // There are at least 8 messages, with ids starting at 3001.
    const size_t n = static_cast<size_t>(std::max(o.messages, 8));
    // The start is a fixed millisecond time plus a whole number of seconds from rng.below(86400);
    // each message then comes 60000 + rng.below(36000000) ms after the last, so dates strictly
    // increase.
    int64_t date = 1677657600000 + static_cast<int64_t>(rng.below(86400)) * 1000; // 2023-03-01
    auto makeMessages = [&](size_t count) {
        const size_t from = messages.size();
        for (size_t k = 0; k < count; ++k) {
            Message m;
            m.id = 3001 + static_cast<int64_t>(messages.size());
            const size_t t = rng.below(static_cast<uint32_t>(threads.size()));
            m.thread = static_cast<int64_t>(t + 1);
            m.address = threads[t].first;
            m.contact = threads[t].second;
            date += 60000 + rng.below(36000000);
            m.date = date;
            const uint32_t r = rng.below(20);
            // r from 0 to 9 gives received, 10 to 17 sent, 18 draft and 19 failed (type 5).
            m.type = r < 10 ? 1 : r < 18 ? 2 : r == 18 ? 3 : 5;
            m.body = u.body();
            messages.push_back(m);
        }
        // Messages are created first, then written in one transaction; on failure they stay in
        // `messages` even though the insert was not committed.
        if (!w.begin())
            return false;
        for (size_t i = from; i < messages.size(); ++i)
            if (!sw.add(messages[i]))
                return false;
        return w.commit();
    };
    auto remove = [&](const std::vector<size_t>& which) {
        if (!w.begin())
            return false;
        for (size_t i : which)
            if (!sw.remove(messages[i]))
                return false;
        return w.commit();
    };

    // In WAL mode the first batch is checkpointed, so only the later writes stay in the -wal.
    if (!makeMessages(n))
        return false;
    if (spec.journal == Journal::Wal && !w.checkpointAll())
        return false;
    std::vector<size_t> gone;
    // Freelist removes the contiguous run from n/5 of length 2n/5, as for contacts; other stories
    // remove n/8 chosen messages.
    if (spec.story == Story::Freelist) {
        for (size_t i = n / 5; i < n / 5 + n * 2 / 5; ++i)
            gone.push_back(i);
    } else {
        gone = choose(n, n / 8, rng);
    }
    // WAL kinds add n/4 more messages after the checkpoint and delete a third of them too, so
    // deleted rows exist in frames that were never checkpointed.
    if (spec.journal == Journal::Wal) {
        const size_t from = messages.size();
        if (!makeMessages(n / 4))
            return false;
        for (size_t k : choose(messages.size() - from, (messages.size() - from) / 3, rng))
            gone.push_back(from + k);
    }
    if (spec.story == Story::WalGenerations) {
        // The last two deletions (fewer if there are fewer) are made after checkpointKeepLog and
        // overwrite the start of the log.
        const size_t late = std::min<size_t>(2, gone.size());
        const std::vector<size_t> early(gone.begin(), gone.end() - static_cast<long>(late));
        if (!remove(early) || !w.checkpointKeepLog() ||
            !remove(std::vector<size_t>(gone.end() - static_cast<long>(late), gone.end())))
            return false;
    } else if (!remove(gone)) {
        return false;
    }
    return w.copyOut(o.outDir, "mmssms.db");
}

// The call log: calls with live contacts and service numbers, some of them deleted (more
// written after the last checkpoint on phones with a -wal), as the messages are.
bool generateCalls(const KindSpec& spec, const KindOptions& o, const std::string& scratch, Rng& rng,
                   const std::vector<Person>& people, std::vector<Call>& calls,
                   std::string& error) {
    // The call log gets user_version 1 and the same journal settings as the other two databases.
    Writer w(spec, error);
    if (!w.create(scratch + "/calllog.db", detail::kCallLogSchema, 1))
        return false;
    // Calls use up to 16 live, unedited contacts with their numbers as stored, plus four service
    // numbers with no contact.
    std::vector<std::pair<std::string, std::optional<std::string>>> numbers;
    for (const Person& p : people) {
        if (numbers.size() >= 16)
            break;
        if (p.fate != Fate::Live || !p.removedPhones.empty() || p.oldName)
            continue;
        numbers.emplace_back(p.phones.front().number, p.name.display);
    }
    for (int k = 0; k < 4; ++k)
        numbers.emplace_back("+1 202 555 0" + std::to_string(140 + 17 * k + rng.below(10)),
                             std::nullopt);
    if (!w.begin() || !w.exec("INSERT INTO android_metadata VALUES('en_US')") || !w.commit())
        return false;
    auto* ins = w.prepare("INSERT INTO calls(_id,number,date,duration,type,new,is_read,"
                          "countryiso) VALUES(?,?,?,?,?,0,1,'US')");
    if (ins == nullptr)
        return false;
    // There are at least 8 calls, half the message count, with ids starting at 1.
    const size_t n = static_cast<size_t>(std::max(o.messages / 2, 8));
    int64_t date = 1677657600000 + static_cast<int64_t>(rng.below(86400)) * 1000 + 7;
    auto makeCalls = [&](size_t count) {
        const size_t from = calls.size();
        for (size_t k = 0; k < count; ++k) {
            Call c;
            c.id = 1 + static_cast<int64_t>(calls.size());
            const size_t t = rng.below(static_cast<uint32_t>(numbers.size()));
            c.number = numbers[t].first;
            c.contact = numbers[t].second;
            date += 60000 + rng.below(36000000);
            c.date = date;
            const uint32_t r = rng.below(20);
            // r from 0 to 7 gives incoming, 8 to 14 outgoing, 15 to 17 missed, 18 rejected and 19
            // blocked; only incoming and outgoing calls get a duration, 5 + rng.below(1800)
            // seconds.
            c.type = r < 8 ? 1 : r < 15 ? 2 : r < 18 ? 3 : r == 18 ? 5 : 6;
            c.duration = c.type <= 2 ? 5 + rng.below(1800) : 0;
            calls.push_back(c);
        }
        if (!w.begin())
            return false;
        for (size_t i = from; i < calls.size(); ++i) {
            const Call& c = calls[i];
            sqlite3_bind_int64(ins, 1, c.id);
            bindText(ins, 2, c.number);
            sqlite3_bind_int64(ins, 3, c.date);
            sqlite3_bind_int64(ins, 4, c.duration);
            sqlite3_bind_int(ins, 5, c.type);
            if (!w.run(ins))
                return false;
        }
        return w.commit();
    };
    // In WAL mode the first batch is checkpointed, so later deletions and added calls stay in the
    // -wal.
    if (!makeCalls(n))
        return false;
    if (spec.journal == Journal::Wal && !w.checkpointAll())
        return false;
    // Freelist deletes the contiguous run from n/5, and other stories delete n/6 chosen calls; WAL
    // kinds then add n/4 calls and delete a third of those.
    std::vector<size_t> gone =
        spec.story == Story::Freelist ? std::vector<size_t>() : choose(n, n / 6, rng);
    if (spec.story == Story::Freelist) {
        for (size_t i = n / 5; i < n / 5 + n * 2 / 5; ++i)
            gone.push_back(i);
    }
    if (spec.journal == Journal::Wal) {
        const size_t from = calls.size();
        if (!makeCalls(n / 4))
            return false;
        for (size_t k : choose(calls.size() - from, (calls.size() - from) / 3, rng))
            gone.push_back(from + k);
    }
    // All deletions go in one transaction, and the flag is set before each DELETE.
    if (!w.begin())
        return false;
    for (size_t i : gone) {
        calls[i].deleted = true;
        if (!w.exec("DELETE FROM calls WHERE _id=" + std::to_string(calls[i].id)))
            return false;
    }
    if (!w.commit())
        return false;
    return w.copyOut(o.outDir, "calllog.db");
}

// A call has no unique text, since numbers repeat across calls, so presence rests on the stored
// bytes of its date, which strictly increase from call to call.
TruthCall callTruth(const Call& c, const PhoneFiles& files) {
    TruthCall t;
    t.id = c.id;
    t.number = c.number;
    t.contact = c.contact;
    t.dateMs = c.date;
    t.durationSec = c.duration;
    t.type = callTypeName(c.type);
    t.foundIn = files.holding(integerBytes(c.date));
    t.present = !t.foundIn.empty();
    return t;
}

} // namespace

const std::vector<KindInfo>& phoneKinds() {
    // Built once, on the first call, in the order of kKinds.
    static const std::vector<KindInfo> kinds = [] {
        std::vector<KindInfo> v;
        for (const KindSpec& k : kKinds)
            v.push_back({k.name, k.summary});
        return v;
    }();
    return kinds;
}

bool generateKind(const KindOptions& o, KindResult& r, std::string& error) {
    // The result and the error are reset, so nothing from an earlier call survives.
    r = KindResult{};
    error.clear();
    const KindSpec* spec = nullptr;
    for (const KindSpec& k : kKinds)
        if (o.kind == k.name)
            spec = &k;
    if (spec == nullptr) {
        error = "unknown kind " + o.kind;
        return false;
    }
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    // The output folder is tested after create_directories, so a folder that already exists is
    // accepted.
    if (!fs::is_directory(o.outDir)) {
        error = "cannot create folder " + o.outDir;
        return false;
    }
    // The scratch folder lives inside the output folder and is wiped before use, so leftovers from
    // an earlier run cannot mix in.
    const std::string scratch = (fs::path(o.outDir) / ".generating").string();
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    if (ec) {
        error = "cannot create folder " + scratch;
        return false;
    }

    // The seed mixes o.seed with the kind's position in kKinds, so two kinds with the same seed
    // still differ.
    Rng rng(o.seed * 31u + static_cast<uint32_t>(spec - kKinds));
    Unique unique(rng);
    std::vector<Person> people;
    std::vector<Message> messages;
    std::vector<Call> calls;
    // Contacts come first because messages and calls pick their numbers from people who stayed
    // live and unedited; all three share rng and unique, so their values never collide.
    const bool ok = generateContacts(*spec, o, scratch, rng, unique, people, error) &&
                    generateMessages(*spec, o, scratch, rng, unique, people, messages, error) &&
                    generateCalls(*spec, o, scratch, rng, people, calls, error);
    // The scratch folder is removed whether or not generation succeeded.
    fs::remove_all(scratch, ec);
    if (!ok)
        return false;

    r.contactsPath = (fs::path(o.outDir) / "contacts2.db").string();
    r.smsPath = (fs::path(o.outDir) / "mmssms.db").string();
    r.callLogPath = (fs::path(o.outDir) / "calllog.db").string();
    PhoneFiles contactFiles, smsFiles, callFiles;
    // The truth is taken from the copies in the output folder, the same files a reader would get.
    if (!contactFiles.load(r.contactsPath) || !smsFiles.load(r.smsPath) ||
        !callFiles.load(r.callLogPath)) {
        error = "cannot read back the files in " + o.outDir;
        return false;
    }
    // Truth is recorded for every deleted, marked or edited person; every live person, edited or
    // not, is also listed with their current numbers and e-mails.
    for (const Person& p : people) {
        if (p.fate != Fate::Live || p.oldName || !p.removedPhones.empty() ||
            !p.removedEmails.empty())
            r.contacts.push_back(contactTruth(p, contactFiles));
        if (p.fate == Fate::Live) {
            LiveContact l{p.raw, p.name.display, {}, {}};
            for (const PhoneRow& ph : p.phones)
                l.numbers.push_back(ph.number);
            for (const EmailRow& e : p.emails)
                l.emails.push_back(e.address);
            r.live.push_back(std::move(l));
        }
    }
    // Only deleted messages and calls are reported.
    for (const Message& m : messages)
        if (m.deleted)
            r.messages.push_back(messageTruth(m, smsFiles));
    for (const Call& c : calls)
        if (c.deleted)
            r.calls.push_back(callTruth(c, callFiles));
    return true;
}

bool PhoneFiles::load(const std::string& dbPath) {
    // Clears any earlier load, so the object can be reused for another database.
    files_.clear();
    File db{"db", {}, {}};
    if (!readAll(dbPath, db.bytes) || db.bytes.size() < 100)
        return false;
    // The page size is read from offset 16 of the file header, where 1 stands for 65536; anything
    // that is not a power of two of at least 512 is rejected.
    size_t pageSize = readBE(db.bytes, 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return false;
    // Only whole pages are counted, and a trailing partial page is ignored; page 1 has its b-tree
    // header after the 100-byte file header.
    for (size_t at = 0; at + pageSize <= db.bytes.size(); at += pageSize)
        if (!isIndexPage(db.bytes, at, at == 0 ? 100 : 0))
            db.pages.emplace_back(at, pageSize);
    files_.push_back(std::move(db));

    // The log: a 32-byte header, then frames of a 24-byte header and a page.
    File wal{"wal", {}, {}};
    if (readAll(dbPath + "-wal", wal.bytes) && wal.bytes.size() >= 32) {
        // Every full frame is scanned, including frames beyond the last commit or with old salts,
        // since the wal-generations kind places its old data there.
        for (size_t at = 32; at + 24 + pageSize <= wal.bytes.size(); at += 24 + pageSize)
            if (!isIndexPage(wal.bytes, at + 24, 0))
                wal.pages.emplace_back(at + 24, pageSize);
        files_.push_back(std::move(wal));
    }
    // The journal: a header of one sector (zeroed in a kept journal, whose sector size is then
    // the default 512), then records of a page number, the page and a checksum.
    File journal{"journal", {}, {}};
    if (readAll(dbPath + "-journal", journal.bytes) && journal.bytes.size() >= 28) {
        // The sector size is read from offset 20 of the journal header; any value that is not a
        // power of two from 512 to 65536 falls back to 512.
        size_t sector = readBE(journal.bytes, 20, 4);
        if (sector < 512 || sector > 65536 || (sector & (sector - 1)) != 0)
            sector = 512;
        // Each record holds a 4-byte page number, the page and a 4-byte checksum; for example,
        // with 4096-byte pages, records start at 512, 4616, 8720 and so on. Page number 1 carries
        // the 100-byte header.
        for (size_t at = sector; at + 8 + pageSize <= journal.bytes.size(); at += 8 + pageSize)
            if (!isIndexPage(journal.bytes, at + 4, readBE(journal.bytes, at, 4) == 1 ? 100 : 0))
                journal.pages.emplace_back(at + 4, pageSize);
        files_.push_back(std::move(journal));
    }
    return true;
}

// Returns the name of every file in which some counted page contains the bytes, in the order db,
// wal, journal, each at most once. Bytes that span two pages, or that sit only in index pages, are
// not found.
std::vector<std::string> PhoneFiles::holding(std::string_view bytes) const {
    std::vector<std::string> out;
    // An empty search finds nothing rather than matching everywhere.
    if (bytes.empty())
        return out;
    for (const File& f : files_) {
        const std::string_view all(f.bytes);
        for (const auto& [at, length] : f.pages) {
            if (all.substr(at, length).find(bytes) != std::string_view::npos) {
                out.push_back(f.name);
                break;
            }
        }
    }
    return out;
}

std::string isoDate(int64_t ms) {
    // Converts milliseconds since the epoch to UTC with gmtime_r; the remainder of ms/1000 becomes
    // the three-digit millisecond part.
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

} // namespace kestrova::samplephone
