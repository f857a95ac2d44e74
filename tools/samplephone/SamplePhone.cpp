/*
 * Builds a sample contacts2.db and mmssms.db with SQLite, deletes an evenly spread share of their
 * contacts and messages, and writes what a recovery of those deletions should list. generate
 * prepares each file (old files removed, page size, user_version, schema), fills it in one
 * transaction and deletes the picked rows in a later one, so every deleted row was committed
 * before it was removed. makePerson turns a contact index and draws from the shared Rng into names
 * and numbers, and the message pass takes its addresses from those people. The Rng is drawn from
 * in a fixed order across both databases, so one added or skipped draw shifts every later value.
 * The deleted contacts' names and numbers and the deleted messages' addresses and bodies end up in
 * two tab-separated text files.
 */
#include "tools/samplephone/SamplePhone.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>

#include "tools/samplephone/SqliteWriter.h"

namespace fs = std::filesystem;

namespace kestrova::samplephone {

namespace {

using detail::bindText;
using detail::Db;
using detail::Rng;
using detail::setSchemaFormat;

// Name pools in Latin, Cyrillic and Chinese script; makePerson combines them by index and appends
// a number once a combination would come round again.
const char* const kLatinFirst[] = {"Alice",  "Bruno",  "Carla", "David", "Emma",  "Felix", "Greta",
                                   "Hugo",   "Ingrid", "Jonas", "Klara", "Liam",  "Marta", "Noah",
                                   "Olivia", "Pedro",  "Rosa",  "Simon", "Tessa", "Victor"};
const char* const kLatinLast[] = {"Smith", "Müller",   "García",  "Rossi",  "Dubois",
                                  "Novák", "Kowalski", "O'Brien", "Jensen", "Silva"};
const char* const kCyrFirst[] = {"Анна",  "Иван",   "Ольга", "Дмитрий",
                                 "Мария", "Сергей", "Елена", "Алексей"};
const char* const kCyrLast[] = {"Петрова", "Смирнов", "Кузнецова", "Попов", "Соколова", "Лебедев"};
const char* const kZhFamily[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
const char* const kZhGiven[] = {"伟", "娜", "敏", "洋", "静",   "磊",
                                "丽", "强", "杰", "芳", "晓明", "秀英"};
const char* const kEmoji[] = {"❤️", "🍕", "⚽", "👴", "🌸", "🎸", "🐱", "☕"};
// Organization pools, picked by Person::org; the title is also shifted by the contact's index.
const char* const kCompanies[] = {"Acme GmbH", "Северсталь", "华为技术", "Blue Harbor Ltd",
                                  "Nordwind AG"};
const char* const kTitles[] = {"Engineer", "Менеджер", "经理", "Director", "Sales"};
const char* const kDepartments[] = {"R&D", "Отдел продаж", "市场部", "Logistics", "Support"};
// Message bodies for normal runs, with kShortBodies for bulk runs; each is picked by a raw Rng
// draw, so bodies repeat across messages.
const char* const kBodies[] = {
    "Running late, be there in 10 minutes",
    "Can you call me back?",
    "Встречаемся у входа в семь",
    "明天见！",
    "Your parcel has been delivered 📦",
    "Happy birthday!! 🎉🎂",
    "Don't forget the milk",
    "Спасибо, всё получил",
    "我到了，你在哪里？",
    "The meeting moved to 3pm, room 4B. Bring the printed slides please.",
    "ok",
    "Code 493817 is your verification code. Do not share it with anyone.",
};
const char* const kShortBodies[] = {"ok",      "on my way", "call me", "thanks!",
                                    "see you", "yes 👍",     "好的",    "да"};

// Wraps the index modulo the array length, so any value, even a full 32-bit draw, picks an
// element: pick(kTitles, 7) gives kTitles[2].
template <size_t N> const char* pick(const char* const (&a)[N], size_t i) {
    return a[i % N];
}

// One generated contact, kept in `people` for the deletion pass and for the message addresses.
struct Person {
    std::string display, given, family;
    std::string number; // as stored
    std::string digits; // the number's eleven digits
    // secondNumber and email stay empty when the person has none.
    std::string secondNumber;
    std::string email;
    // -1 means no organization row; otherwise an index 0 to 4 into the organization pools.
    int org = -1;
};

// The index's last digit picks the script (0 to 5 and 9 Latin, 9 with an emoji; 6 and 7 Cyrillic;
// 8 Chinese) and i / 10 walks the pools. Exactly three Rng draws are made per person, whatever
// they decide.
Person makePerson(int i, Rng& rng, bool deleted) {
    Person p;
    const int script = i % 10;
    const int k = i / 10;
    // Example i=23: script 3, k=2, kk=17 gives Simon Smith. The 20 first names times 10 family
    // names repeat from kk 200, so " 2" is appended there.
    if (script <= 5 || script == 9) {
        const int kk = k * 7 + script;
        p.given = pick(kLatinFirst, kk);
        p.family = pick(kLatinLast, kk / 20);
        p.display = p.given + " " + p.family;
        if (kk >= 200)
            p.display += " " + std::to_string(kk / 200 + 1);
        if (script == 9)
            p.display += std::string(" ") + pick(kEmoji, k);
    } else if (script <= 7) {
        // Cyrillic: 8 given by 6 family names give 48 combinations before a number is added; i=16
        // gives k=1, kk=2, Ольга Петрова.
        const int kk = k * 2 + (script - 6);
        p.given = pick(kCyrFirst, kk);
        p.family = pick(kCyrLast, kk / 8);
        p.display = p.given + " " + p.family;
        if (kk >= 48)
            p.display += " " + std::to_string(kk / 48 + 1);
    } else {
        // Chinese: family name by k, given name by k / 10, written without a space; 120
        // combinations, e.g. i=8 gives 王伟.
        p.family = pick(kZhFamily, k);
        p.given = pick(kZhGiven, k / 10);
        p.display = p.family + p.given;
        if (k >= 120)
            p.display += std::to_string(k / 120 + 1);
    }
    char buf[32];
    // "13", one digit 5 to 9 from i % 5, then eight zero-padded digits of (i*7919 + 1234567) mod
    // 10^8: always eleven digits, e.g. i=0 gives 13501234567.
    std::snprintf(
        buf, sizeof buf, "13%d%08u", 5 + i % 5,
        static_cast<unsigned>((static_cast<uint64_t>(i) * 7919u + 1234567u) % 100000000u));
    p.digits = buf;
    // Live numbers come as people type them; deleted ones are plain digits so that their
    // expected line is always "name TAB number".
    switch (deleted ? 0 : i % 4) {
    case 0:
        p.number = p.digits;
        break;
    // For 13501234567, i % 4 of 1 gives +86 135 0123 4567, 2 gives 135-0123-4567, 3 gives
    // +8613501234567.
    case 1:
        p.number =
            "+86 " + p.digits.substr(0, 3) + " " + p.digits.substr(3, 4) + " " + p.digits.substr(7);
        break;
    case 2:
        p.number = p.digits.substr(0, 3) + "-" + p.digits.substr(3, 4) + "-" + p.digits.substr(7);
        break;
    default:
        p.number = "+86" + p.digits;
        break;
    }
    // About one person in five gets a landline: "0", two digits 10 to 89 from i % 80 and seven
    // from i*104729 mod 10^7, so i=1 gives 0110104729.
    if (rng.below(5) == 0) {
        std::snprintf(buf, sizeof buf, "0%d%07u", 10 + i % 80,
                      static_cast<unsigned>((static_cast<uint64_t>(i) * 104729u) % 10000000u));
        p.secondNumber = buf;
    }
    // About one in three gets an email built from the index, so each address belongs to one
    // contact.
    if (rng.below(3) == 0)
        p.email = "user" + std::to_string(i) + "@example.org";
    // About one in six gets an organization.
    if (rng.below(6) == 0)
        p.org = static_cast<int>(rng.below(5));
    return p;
}

// The database and any -journal, -wal or -shm beside it are removed first, so nothing from an
// earlier run is replayed into the new file or left to be searched. Page size and auto_vacuum are
// set before the schema because SQLite applies them only while the database has no tables. With
// schema format 1 the file is patched after the connection is closed.
bool prepareFile(const std::string& path, const Options& o, const std::string& schema,
                 int userVersion, std::string& error) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(path + suffix);
    Db db;
    if (!db.open(path)) {
        error = "cannot create " + path;
        return false;
    }
    if (!db.exec("PRAGMA page_size=" + std::to_string(o.pageSize) +
                 "; PRAGMA auto_vacuum=NONE; PRAGMA user_version=" + std::to_string(userVersion) +
                 ";") ||
        !db.exec("BEGIN;" + schema + "COMMIT;")) {
        error = db.error;
        return false;
    }
    db.close();
    if (o.schemaFormat == 1 && !setSchemaFormat(path, 1, error))
        return false;
    return true;
}

// secure_delete OFF lets SQLite leave freed content in place rather than overwrite it; WAL keeps
// commits in the -wal file, DELETE uses a rollback journal removed after each commit.
bool openForWriting(Db& db, const std::string& path, const Options& o, std::string& error) {
    if (!db.open(path) || !db.exec(std::string("PRAGMA secure_delete=OFF; PRAGMA journal_mode=") +
                                   (o.wal ? "WAL" : "DELETE") + ";")) {
        error = "cannot open " + path + ": " + db.error;
        return false;
    }
    return true;
}

const char* const kMimetypes[] = {
    // In the order a phone registers them, not alphabetical.
    "vnd.android.cursor.item/email_v2",
    "vnd.android.cursor.item/im",
    "vnd.android.cursor.item/nickname",
    "vnd.android.cursor.item/organization",
    "vnd.android.cursor.item/phone_v2",
    "vnd.android.cursor.item/sip_address",
    "vnd.android.cursor.item/name",
    "vnd.android.cursor.item/postal-address_v2",
    "vnd.android.cursor.item/identity",
    "vnd.android.cursor.item/photo",
    "vnd.android.cursor.item/group_membership"};
// These are 1-based positions of entries in kMimetypes and are bound as data.mimetype_id, so
// reordering that list changes what the data rows point at.
constexpr int kMimeEmail = 1, kMimeOrg = 4, kMimePhone = 5, kMimeName = 7;

std::string contactsSchema(bool oldOrder) {
    return detail::contactsSchemaSql(oldOrder, false, false);
}

// Truncates any earlier file and writes one "a TAB b" line per pair as is, so values must hold no
// tab or newline. The stream is checked after close, which catches a failed open as well as a
// failed write.
bool writeLines(const std::string& path,
                const std::vector<std::pair<std::string, std::string>>& lines, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [a, b] : lines)
        out << a << '\t' << b << '\n';
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Spreads `count` picks evenly over [0, total).
std::vector<char> evenPicks(int total, int count) {
    // A negative total gives an empty vector.
    std::vector<char> picked(static_cast<size_t>(std::max(total, 0)), 0);
    for (int k = 0; k < count && total > 0; ++k)
        picked[static_cast<size_t>((2 * static_cast<int64_t>(k) + 1) * total / (2 * count))] = 1;
    return picked;
}

// Raw contacts, contacts, data rows and messages all number from here.
constexpr int64_t kFirstRowId = 1001; // a phone in use for years: ids are far past 1

} // namespace

// Resets r, then fails at the first error with `error` set; files written up to that point stay on
// disk. Contacts come first because message addresses come from `people`.
bool generate(const Options& o, Result& r, std::string& error) {
    r = Result{};
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; is_directory then decides, and a
    // folder that already exists passes.
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir)) {
        error = "cannot create folder " + o.outDir;
        return false;
    }
    if (o.schemaFormat != 1 && o.schemaFormat != 4) {
        error = "schema format must be 1 or 4";
        return false;
    }
    const fs::path dir(o.outDir);
    r.contactsPath = (dir / "contacts2.db").string();
    r.smsPath = (dir / "mmssms.db").string();
    r.expectedContactsPath = (dir / "expected-contacts.txt").string();
    r.expectedMessagesPath = (dir / "expected-messages.txt").string();
    // One Rng serves both databases: contact draws come first, so changing the contact count or
    // bulk mode changes the messages too.
    Rng rng(o.seed);

    const int nContacts = std::max(o.contacts, 0);
    // A negative count means one contact in ten (120 gives 12), clamped to the number of contacts.
    const int nDeleted =
        std::min(nContacts, o.deletedContacts < 0 ? nContacts / 10 : o.deletedContacts);
    const std::vector<char> contactDeleted = evenPicks(nContacts, nDeleted);

    // ---- contacts2.db
    if (!prepareFile(r.contactsPath, o, contactsSchema(o.oldDataOrder), o.oldDataOrder ? 803 : 1101,
                     error))
        return false;
    std::vector<Person> people;
    people.reserve(static_cast<size_t>(nContacts));
    {
        Db db;
        if (!openForWriting(db, r.contactsPath, o, error))
            return false;
        // Every insert goes in one transaction that is committed before any deletion, so each
        // deleted row's content reaches the file or -wal first.
        db.exec("BEGIN");
        db.exec("INSERT INTO android_metadata VALUES('en_US');"
                "INSERT INTO accounts(account_name,account_type) VALUES(NULL,NULL);");
        for (const char* m : kMimetypes)
            db.exec(std::string("INSERT INTO mimetypes(mimetype) VALUES('") + m + "')");
        // The contact id equals the raw contact id; has_phone_number is 1 because every person has
        // a number.
        auto* insContact = db.prepare("INSERT INTO contacts(_id,name_raw_contact_id,"
                                      "has_phone_number,lookup) VALUES(?,?,1,?)");
        auto* insRaw = db.prepare(
            "INSERT INTO raw_contacts(_id,account_id,contact_id,display_name,display_name_alt,"
            "display_name_source,sort_key,sort_key_alt,aggregation_needed) "
            "VALUES(?,1,?,?,?,40,?,?,0)");
        // The old order has no hash_id column, so both the statement and the number of bound
        // values differ.
        auto* insData = db.prepare(
            o.oldDataOrder
                ? "INSERT INTO data(_id,mimetype_id,raw_contact_id,is_primary,data1,data2,"
                  "data3,data4,data5) VALUES(?,?,?,?,?,?,?,?,?)"
                : "INSERT INTO data(_id,mimetype_id,raw_contact_id,is_primary,data1,data2,"
                  "data3,data4,data5,hash_id) VALUES(?,?,?,?,?,?,?,?,?,?)");
        if (insContact == nullptr || insRaw == nullptr || insData == nullptr) {
            error = db.error;
            return false;
        }
        int64_t dataId = kFirstRowId;
        // Binds and runs one data row with the next data id. The id and r.dataRows advance before
        // the row is run, so a failing row still counts.
        auto addData = [&](int64_t raw, int mime, const std::string& d1, const std::string& d2,
                           const std::string& d3, const std::string& d4, const std::string& d5,
                           const std::string& hash, bool primary) {
            sqlite3_bind_int64(insData, 1, dataId++);
            sqlite3_bind_int(insData, 2, mime);
            sqlite3_bind_int64(insData, 3, raw);
            sqlite3_bind_int(insData, 4, primary ? 1 : 0);
            bindText(insData, 5, d1);
            bindText(insData, 6, d2);
            bindText(insData, 7, d3);
            bindText(insData, 8, d4);
            bindText(insData, 9, d5);
            if (!o.oldDataOrder)
                bindText(insData, 10, hash);
            ++r.dataRows;
            return db.run(insData);
        };
        for (int i = 0; i < nContacts; ++i) {
            const bool del = contactDeleted[static_cast<size_t>(i)] != 0;
            people.push_back(makePerson(i, rng, del));
            const Person& p = people.back();
            const int64_t raw = kFirstRowId + i;
            sqlite3_bind_int64(insContact, 1, raw);
            sqlite3_bind_int64(insContact, 2, raw);
            // Lookup key, e.g. "0r1001-13501234567" for the first contact.
            bindText(insContact, 3, "0r" + std::to_string(raw) + "-" + p.digits);
            sqlite3_bind_int64(insRaw, 1, raw);
            sqlite3_bind_int64(insRaw, 2, raw);
            bindText(insRaw, 3, p.display);
            // Alternate name "family, given", e.g. "Smith, Alice".
            bindText(insRaw, 4, p.family.empty() ? p.display : p.family + ", " + p.given);
            bindText(insRaw, 5, p.display);
            bindText(insRaw, 6, p.display);
            // Every contact gets a name row and a primary phone with type "2"; the chain stops at
            // the first failure.
            bool ok = db.run(insContact) && db.run(insRaw) &&
                      addData(raw, kMimeName, p.display, p.given, p.family, "", "", "", false) &&
                      addData(raw, kMimePhone, p.number, "2", "", "", "", "", true);
            if (ok && !p.secondNumber.empty())
                ok = addData(raw, kMimePhone, p.secondNumber, "1", "", "", "", "", false);
            // Bulk mode leaves out emails and organizations. The 24 hex digit hash is drawn even
            // in the old order, where it is not bound, so both layouts consume the same Rng draws.
            if (ok && !p.email.empty() && !o.bulk) {
                char hash[48];
                std::snprintf(hash, sizeof hash, "%08x%08x%08x", rng.next(), rng.next(),
                              rng.next());
                ok = addData(raw, kMimeEmail, p.email, "1", "", "", "", hash, false);
            }
            if (ok && p.org >= 0 && !o.bulk)
                ok = addData(raw, kMimeOrg, pick(kCompanies, p.org), "1", "",
                             pick(kTitles, p.org + i), pick(kDepartments, p.org), "", false);
            if (!ok) {
                error = db.error;
                return false;
            }
        }
        if (!db.exec("COMMIT")) {
            error = db.error;
            return false;
        }
        // The user deletes, then the sync adapter purges: the data rows and the raw contact go.
        db.exec("BEGIN");
        // Each picked contact is first marked deleted and dirty and then removed: its data rows,
        // raw contact and contact, in this order, all in one transaction.
        auto* markDel = db.prepare("UPDATE raw_contacts SET deleted=1, dirty=1 WHERE _id=?");
        auto* delData = db.prepare("DELETE FROM data WHERE raw_contact_id=?");
        auto* delRaw = db.prepare("DELETE FROM raw_contacts WHERE _id=?");
        auto* delContact = db.prepare("DELETE FROM contacts WHERE _id=?");
        if (markDel == nullptr || delData == nullptr || delRaw == nullptr ||
            delContact == nullptr) {
            error = db.error;
            return false;
        }
        for (int i = 0; i < nContacts; ++i) {
            if (!contactDeleted[static_cast<size_t>(i)])
                continue;
            const Person& p = people[static_cast<size_t>(i)];
            const int64_t raw = kFirstRowId + i;
            for (auto* s : {markDel, delData, delRaw, delContact}) {
                sqlite3_bind_int64(s, 1, raw);
                if (!db.run(s)) {
                    error = db.error;
                    return false;
                }
            }
            // Mirrors the rows addData wrote for this person: name and main phone always, second
            // number, email and organization when present and not bulk; e.g. a second number and
            // an email without bulk give 4.
            r.deletedDataRows += 2 + (p.secondNumber.empty() ? 0 : 1) +
                                 (p.email.empty() || o.bulk ? 0 : 1) +
                                 (p.org < 0 || o.bulk ? 0 : 1);
            // Deleted people hold plain digits as their number, so each expected line pairs the
            // display name with those digits.
            r.expectedContacts.emplace_back(p.display, p.number);
            if (!p.secondNumber.empty())
                r.expectedContacts.emplace_back(p.display, p.secondNumber);
        }
        if (!db.exec("COMMIT")) {
            error = db.error;
            return false;
        }
    }

    // ---- mmssms.db
    if (!prepareFile(r.smsPath, o, detail::kSmsSchema, 67, error))
        return false;
    {
        Db db;
        if (!openForWriting(db, r.smsPath, o, error))
            return false;
        db.exec("BEGIN");
        db.exec("INSERT INTO android_metadata VALUES('en_US')");
        auto* insSms = db.prepare(
            "INSERT INTO sms(_id,thread_id,address,person,date,date_sent,protocol,read,status,"
            "type,reply_path_present,body,service_center,seen) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,"
            "?)");
        auto* insThread =
            db.prepare("INSERT INTO threads(_id,date,message_count,recipient_ids,snippet) "
                       "VALUES(?,?,1,?,?)");
        auto* insAddr = db.prepare("INSERT INTO canonical_addresses(_id,address) VALUES(?,?)");
        if (insSms == nullptr || insThread == nullptr || insAddr == nullptr) {
            error = db.error;
            return false;
        }
        const int nMessages = std::max(o.messages, 0);
        const int nDelMsg =
            std::min(nMessages, o.deletedMessages < 0 ? nMessages / 8 : o.deletedMessages);
        // Default one message in eight: 160 messages give 20 picks, at 4, 12, 20, …, 156.
        const std::vector<char> msgDeleted = evenPicks(nMessages, nDelMsg);
        // Threads: one per correspondent, by the position of the contact in `people` or an
        // unknown number.
        std::vector<std::pair<std::string, std::string>> deletedMsgs;
        // Dates only grow: each message adds at least a minute and less than a day more.
        int64_t date = 1420070400000; // 2015-01-01
        // At least one thread, so rng.below below never gets a zero bound, even with no messages.
        const int threads = std::max(1, std::min(nMessages, 60));
        for (int t = 0; t < threads; ++t) {
            std::string address;
            // Four threads in five go to a contact chosen as (t*37) mod the number of people;
            // every fifth, and all when there are no people, goes to a short code such as
            // 106910452 for t=4.
            if (!people.empty() && t % 5 != 4)
                address = "+86" + people[static_cast<size_t>((t * 37) % people.size())].digits;
            else
                address = "1069" + std::to_string(10000 + t * 113);
            // Thread id, canonical address id and recipient_ids are all t+1, so each thread's
            // recipient is its own address.
            sqlite3_bind_int64(insAddr, 1, t + 1);
            bindText(insAddr, 2, address);
            sqlite3_bind_int64(insThread, 1, t + 1);
            sqlite3_bind_int64(insThread, 2, date);
            bindText(insThread, 3, std::to_string(t + 1));
            bindText(insThread, 4, "");
            if (!db.run(insAddr) || !db.run(insThread)) {
                error = db.error;
                return false;
            }
        }
        for (int m = 0; m < nMessages; ++m) {
            // A message picks a random thread and rebuilds that thread's address, so sms.address
            // always matches canonical_addresses.
            const int t = static_cast<int>(rng.below(static_cast<uint32_t>(threads)));
            std::string address;
            if (!people.empty() && t % 5 != 4)
                address = "+86" + people[static_cast<size_t>((t * 37) % people.size())].digits;
            else
                address = "1069" + std::to_string(10000 + t * 113);
            const std::string body =
                o.bulk ? pick(kShortBodies, rng.next()) : pick(kBodies, rng.next());
            const bool received = rng.below(2) == 0;
            date += 60000 + rng.below(86400000);
            sqlite3_bind_int64(insSms, 1, kFirstRowId + m);
            sqlite3_bind_int64(insSms, 2, t + 1);
            bindText(insSms, 3, address);
            sqlite3_bind_null(insSms, 4);
            sqlite3_bind_int64(insSms, 5, date);
            // Received: sent 4 s earlier, type 1, with a service center. Sent: date_sent 0, type
            // 2, none.
            sqlite3_bind_int64(insSms, 6, received ? date - 4000 : 0);
            sqlite3_bind_int(insSms, 7, 0);
            sqlite3_bind_int(insSms, 8, 1);
            sqlite3_bind_int(insSms, 9, -1);
            sqlite3_bind_int(insSms, 10, received ? 1 : 2);
            sqlite3_bind_int(insSms, 11, 0);
            bindText(insSms, 12, body);
            bindText(insSms, 13, received ? "+8613800100500" : "");
            sqlite3_bind_int(insSms, 14, 1);
            if (!db.run(insSms)) {
                error = db.error;
                return false;
            }
            ++r.smsRows;
            // Deleted messages' address and body are kept in message order.
            if (msgDeleted[static_cast<size_t>(m)])
                deletedMsgs.emplace_back(address, body);
        }
        // The inserts are committed before the deletions begin, for the same reason as with the
        // contacts.
        if (!db.exec("COMMIT") || !db.exec("BEGIN")) {
            error = db.error;
            return false;
        }
        auto* delSms = db.prepare("DELETE FROM sms WHERE _id=?");
        for (int m = 0; m < nMessages; ++m) {
            if (!msgDeleted[static_cast<size_t>(m)])
                continue;
            sqlite3_bind_int64(delSms, 1, kFirstRowId + m);
            if (!db.run(delSms)) {
                error = db.error;
                return false;
            }
            ++r.deletedSmsRows;
        }
        if (!db.exec("COMMIT")) {
            error = db.error;
            return false;
        }
        r.expectedMessages = std::move(deletedMsgs);
    }
    // The contacts list is written first; && stops at the first failing write.
    return writeLines(r.expectedContactsPath, r.expectedContacts, error) &&
           writeLines(r.expectedMessagesPath, r.expectedMessages, error);
}

} // namespace kestrova::samplephone
