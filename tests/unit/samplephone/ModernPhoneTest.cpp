// The modern sample phones: real SQLite files, each kind holding what its name promises, the
// truth agreeing with the databases, and the byte search behind "present".
#include "tools/samplephone/ModernPhone.h"
#include "tests/unit/core/TempDir.h"
#include "tools/samplephone/TruthJson.h"

#include <gtest/gtest.h>

#include <json/json.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace kestrova::samplephone;

namespace {

// Each kind generated once for the whole program, into one folder.
class Phones {
public:
    // Generates each kind on its first request and caches it, so every test asking for the same
    // kind reads the same files and must not change them. The function-local static is built on
    // the first call and lives until the program exits, so its folder holds every kind generated
    // so far.
    static const KindResult& get(const std::string& kind) {
        static Phones phones;
        auto it = phones.results_.find(kind);
        if (it == phones.results_.end()) {
            KindOptions o;
            o.outDir = phones.dir_.file(kind);
            o.kind = kind;
            // Seed 7 is also what SameSeedGivesTheSameTruth regenerates with, so its byte-for-byte
            // comparison of truth files depends on these two seeds matching.
            o.seed = 7;
            KindResult r;
            std::string error;
            // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
            // returning void. A failed generation is still cached below, so its error is reported
            // once, by the first test that asked for that kind.
            EXPECT_TRUE(generateKind(o, r, error)) << error;
            EXPECT_TRUE(writeTruth(r, o.outDir, error)) << error;
            // std::map nodes do not move on later insertions, so references returned for earlier
            // kinds stay valid while more kinds are added.
            it = phones.results_.emplace(kind, std::move(r)).first;
        }
        return it->second;
    }

private:
    TempDir dir_;
    std::map<std::string, KindResult> results_;
};

// A query on a private copy of a database and the files beside it, so SQLite sees the state
// the -wal holds without touching the generated files.
class Snapshot {
public:
    // Copies only the database and its -wal, under the file's own name, because SQLite finds the
    // log by appending "-wal" to that name. Anything SQLite writes beside the file while reading
    // goes into this private folder, not beside the generated phone.
    explicit Snapshot(const std::string& dbPath) {
        const std::string name = fs::path(dbPath).filename().string();
        for (const char* suffix : {"", "-wal"})
            if (fs::exists(dbPath + suffix))
                fs::copy_file(dbPath + suffix, dir_.file(name + suffix));
        // If the open fails, the prepare in column() reports the error and leaves the statement
        // null, so later queries return nothing instead of crashing.
        EXPECT_EQ(sqlite3_open_v2(dir_.file(name).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
    }
    // sqlite3_close on a null handle is a harmless no-op.
    ~Snapshot() { sqlite3_close(db_); }
    // Returns the first column of every row as text, with NULL turned into an empty string. A
    // failed prepare yields an empty vector. The loop stops at the first result that is not a row,
    // so an error partway through keeps the rows read so far.
    std::vector<std::string> column(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            out.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(s);
        return out;
    }
    // An empty result and a NULL first value both come back as "", so callers compare against
    // counts or strings that are never empty.
    std::string value(const std::string& sql) const {
        const auto c = column(sql);
        return c.empty() ? "" : c.front();
    }

private:
    TempDir dir_;
    sqlite3* db_ = nullptr;
};

std::string readFile(const std::string& path) {
    return TempDir::read(path);
}

// Reads a big-endian 32-bit value at byte offset at. Each byte goes through unsigned char first so
// that bytes of 0x80 and above do not sign-extend: bytes 00 00 10 00 give 4096. The caller must
// make sure at + 4 lies within b.
uint32_t be32(const std::string& b, size_t at) {
    return (uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// Result of walking a -wal file with walShape. All fields stay zero when the file is shorter than
// its 32-byte header.
struct WalShape {
    uint32_t pageSize = 0;
    size_t frames = 0;
    size_t oldSalt = 0; // frames whose salts differ from the header's
};

// Walks the log as the SQLite WAL format lays it out: a 32-byte header with the page size at
// offset 8, then frames of a 24-byte header plus one page. Only whole frames are counted, whether
// or not they are valid. With 4096-byte pages, a file of 32 + 3 × 4120 = 12392 bytes gives 3
// frames, and a trailing partial frame is ignored.
WalShape walShape(const std::string& path) {
    const std::string b = readFile(path);
    WalShape w;
    if (b.size() < 32)
        return w;
    w.pageSize = be32(b, 8);
    // A zero page size ends the loop at once instead of counting bare 24-byte headers as frames.
    for (size_t at = 32; w.pageSize > 0 && at + 24 + w.pageSize <= b.size();
         at += 24 + w.pageSize) {
        ++w.frames;
        // Compares the frame's salt pair at frame offset 8 with the header's salt pair at offset
        // 16. A mismatch marks a frame left over from an earlier generation of the log.
        if (b.compare(at + 8, 8, b, 16, 8) != 0)
            ++w.oldSalt;
    }
    return w;
}

// Collects the ids of the truth contacts whose state string equals state. Repeated ids collapse
// into one entry.
std::set<int64_t> idsWithState(const KindResult& r, const std::string& state) {
    std::set<int64_t> ids;
    for (const TruthContact& c : r.contacts)
        if (c.state == state)
            ids.insert(c.rawContactId);
    return ids;
}

// std::stoll throws on text that is not a number, such as the "" that column() returns for NULL,
// so the queries passed here must select non-null ids.
std::set<int64_t> asIds(const std::vector<std::string>& v) {
    std::set<int64_t> ids;
    for (const std::string& s : v)
        ids.insert(std::stoll(s));
    return ids;
}

class EveryKind : public ::testing::TestWithParam<std::string> {};

// Checks both databases for integrity, then checks that the contacts database's live, deleted and
// marked rows, and the sms table, agree with what the truth lists.
TEST_P(EveryKind, DatabasesAreSoundAndAgreeWithTheTruth) {
    const KindResult& r = Phones::get(GetParam());
    for (const std::string& db : {r.contactsPath, r.smsPath}) {
        Snapshot s(db);
        EXPECT_EQ(s.value("PRAGMA integrity_check"), "ok") << db;
    }
    Snapshot contacts(r.contactsPath);
    // The live contacts are exactly the raw contacts the phone shows.
    std::set<int64_t> live;
    for (const LiveContact& l : r.live)
        live.insert(l.rawContactId);
    // Exact set equality: any extra or missing live id fails.
    EXPECT_EQ(asIds(contacts.column("SELECT _id FROM raw_contacts WHERE deleted=0")), live);
    // Deleted contacts are gone, marked ones are still there with their rows.
    for (int64_t id : idsWithState(r, "deleted"))
        EXPECT_EQ(
            contacts.value("SELECT count(*) FROM raw_contacts WHERE _id=" + std::to_string(id)),
            "0")
            << id;
    // Every contact the truth marks as deleted must still exist with deleted=1, and no other row
    // may carry that flag.
    EXPECT_EQ(asIds(contacts.column("SELECT _id FROM raw_contacts WHERE deleted=1")),
              idsWithState(r, "marked-deleted"));
    // A removed detail is no longer in the live rows.
    for (const TruthContact& c : r.contacts) {
        if (c.state != "removed-details")
            continue;
        EXPECT_TRUE(live.count(c.rawContactId));
        // The count runs over all data rows of any contact, so a removed number must not appear on
        // any other contact either.
        for (const TruthPhone& p : c.phones)
            EXPECT_EQ(contacts.value("SELECT count(*) FROM data WHERE data1='" + p.number + "'"),
                      "0");
    }
    Snapshot sms(r.smsPath);
    // Every message listed in the truth must be absent from the sms table, so the truth only lists
    // messages that are no longer live.
    for (const TruthMessage& m : r.messages)
        EXPECT_EQ(sms.value("SELECT count(*) FROM sms WHERE _id=" + std::to_string(m.id)), "0");
    // Guards against an empty truth, which would let every loop above pass without checking
    // anything.
    EXPECT_FALSE(r.messages.empty());
    EXPECT_FALSE(r.contacts.empty());
}

// Regenerates the kind into a fresh folder with the same seed and compares the three truth files
// byte for byte with the cached run.
TEST_P(EveryKind, SameSeedGivesTheSameTruth) {
    const KindResult& first = Phones::get(GetParam());
    TempDir dir;
    KindOptions o;
    o.outDir = dir.path();
    o.kind = GetParam();
    o.seed = 7;
    KindResult again;
    std::string error;
    ASSERT_TRUE(generateKind(o, again, error)) << error;
    ASSERT_TRUE(writeTruth(again, o.outDir, error)) << error;
    // The cached kind's outDir is the folder that holds its contacts database.
    const fs::path firstDir = fs::path(first.contactsPath).parent_path();
    for (const char* name : {"truth-contacts.jsonl", "truth-messages.jsonl", "live-contacts.jsonl"})
        EXPECT_EQ(readFile(dir.file(name)), readFile((firstDir / name).string())) << name;
    // Only the scratch folder is gone; nothing else is left beside the phone.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    // The generator's ".generating" scratch folder must be removed, and no -shm may be left beside
    // contacts2.db.
    EXPECT_EQ(names.count(".generating"), 0u);
    EXPECT_EQ(names.count("contacts2.db-shm"), 0u);
}

// This list must match the one checked in KindListIsTheOneGenerated, and each name needs an entry
// in kPromises for its own check to run.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values("wal", "wal-generations", "secure-delete",
                                           "no-secure-delete", "marked", "freelist", "journal",
                                           "edits"));

TEST(ModernPhone, KindListIsTheOneGenerated) {
    std::vector<std::string> names;
    for (const KindInfo& k : phoneKinds())
        names.push_back(k.name);
    EXPECT_EQ(names, (std::vector<std::string>{"wal", "wal-generations", "secure-delete",
                                               "no-secure-delete", "marked", "freelist", "journal",
                                               "edits"}));
    TempDir dir;
    KindResult r;
    std::string error;
    // Brace-initialising sets only outDir and kind. An unknown kind must fail, and its error must
    // name the kind.
    EXPECT_FALSE(generateKind({dir.path(), "no-such-kind"}, r, error));
    EXPECT_NE(error.find("no-such-kind"), std::string::npos);
}

// What each kind's name promises, checked on its files.
struct Promise {
    const char* kind;
    std::function<void(const KindResult&)> check;
};

// gtest calls PrintTo to name a parameter in failure messages; without it, the parameter's bytes
// are dumped.
void PrintTo(const Promise& p, std::ostream* os) {
    *os << p.kind;
}

bool anyPresentName(const KindResult& r, const std::string& state) {
    for (const TruthContact& c : r.contacts)
        if (c.state == state && c.namePresent)
            return true;
    return false;
}

// One check for each kind, each run on the cached files of that kind.
const Promise kPromises[] = {
    {"wal",
     [](const KindResult& r) {
         const WalShape w = walShape(r.contactsPath + "-wal");
         // One generation of the log: 4096-byte pages, more than ten frames, and no frame with an
         // old salt.
         EXPECT_EQ(w.pageSize, 4096u);
         EXPECT_GT(w.frames, 10u);
         EXPECT_EQ(w.oldSalt, 0u);
         EXPECT_GT(walShape(r.smsPath + "-wal").frames, 0u);
         // Never checkpointed: the database alone still holds the deleted contacts as live rows.
         sqlite3* db = nullptr;
         // The test relies on immutable=1 making SQLite read the main file on its own, without
         // applying the -wal.
         ASSERT_EQ(sqlite3_open_v2(("file:" + r.contactsPath + "?immutable=1").c_str(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
                   SQLITE_OK);
         // Takes the smallest deleted id, so the wal kind must produce at least one deleted
         // contact.
         const int64_t id = *idsWithState(r, "deleted").begin();
         sqlite3_stmt* s = nullptr;
         sqlite3_prepare_v2(
             db, ("SELECT count(*) FROM raw_contacts WHERE _id=" + std::to_string(id)).c_str(), -1,
             &s, nullptr);
         ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
         // The row is still counted in the main file, although it is gone from the live state read
         // through the log.
         EXPECT_EQ(sqlite3_column_int(s, 0), 1);
         sqlite3_finalize(s);
         sqlite3_close(db);
     }},
    {"wal-generations",
     [](const KindResult& r) {
         // Frames of the earlier generation lie past the valid end, with the old salts, and
         // some deleted rows survive only there.
         const WalShape w = walShape(r.contactsPath + "-wal");
         // Some frames, but not all, must carry the old salts.
         EXPECT_GT(w.oldSalt, 0u);
         EXPECT_LT(w.oldSalt, w.frames);
         bool onlyInWal = false;
         // foundIn must be exactly {"wal"}, not merely include it.
         for (const TruthContact& c : r.contacts)
             onlyInWal = onlyInWal ||
                         (c.state == "deleted" && c.foundIn == std::vector<std::string>{"wal"});
         EXPECT_TRUE(onlyInWal);
     }},
    {"secure-delete",
     [](const KindResult& r) {
         // Freed cells are zeroed: nothing deleted lies in the file any more.
         EXPECT_FALSE(fs::exists(r.contactsPath + "-wal"));
         EXPECT_FALSE(fs::exists(r.contactsPath + "-journal"));
         // With secure delete and no side files, no text of any truth contact or message may be
         // marked present.
         for (const TruthContact& c : r.contacts) {
             EXPECT_FALSE(c.namePresent) << c.rawContactId;
             for (const TruthPhone& p : c.phones)
                 EXPECT_FALSE(p.present) << p.number;
         }
         for (const TruthMessage& m : r.messages)
             EXPECT_FALSE(m.bodyPresent) << m.body;
     }},
    {"no-secure-delete",
     [](const KindResult& r) {
         // Older phone: format 1 records, data without hash_id, accounts named in raw_contacts,
         // and freed cells that keep their bytes.
         const std::string head = readFile(r.contactsPath).substr(0, 100);
         // Offset 44 of the 100-byte database header is SQLite's schema format number.
         EXPECT_EQ(be32(head, 44), 1u);
         Snapshot s(r.contactsPath);
         EXPECT_EQ(s.value("SELECT count(*) FROM pragma_table_info('data') WHERE name='hash_id'"),
                   "0");
         EXPECT_EQ(s.value("SELECT count(*) FROM pragma_table_info('raw_contacts') WHERE "
                           "name IN ('account_name','account_type')"),
                   "2");
         size_t present = 0, deleted = 0;
         for (const TruthContact& c : r.contacts)
             if (c.state == "deleted") {
                 ++deleted;
                 present += c.namePresent ? 1 : 0;
             }
         // Every deleted contact must still have its name present in the files.
         EXPECT_EQ(present, deleted);
     }},
    {"marked",
     [](const KindResult& r) {
         // Marked rows of the synced account keep their data rows; the local ones are purged.
         Snapshot s(r.contactsPath);
         const std::set<int64_t> marked = idsWithState(r, "marked-deleted");
         ASSERT_FALSE(marked.empty());
         EXPECT_FALSE(idsWithState(r, "deleted").empty());
         for (int64_t id : marked) {
             const std::string where = " WHERE _id=" + std::to_string(id);
             // Each marked contact must belong to an account whose type is com.google and must
             // keep at least one data row.
             EXPECT_EQ(s.value("SELECT a.account_type FROM raw_contacts r JOIN accounts a ON "
                               "a._id=r.account_id WHERE r._id=" +
                               std::to_string(id)),
                       "com.google");
             EXPECT_NE(
                 s.value("SELECT count(*) FROM data WHERE raw_contact_id=" + std::to_string(id)),
                 "0");
         }
         for (const TruthContact& c : r.contacts)
             if (c.state == "marked-deleted") {
                 // The first place a marked contact is found is recorded as "marked".
                 EXPECT_EQ(c.foundIn.front(), "marked");
                 EXPECT_TRUE(c.namePresent);
             }
     }},
    {"freelist",
     [](const KindResult& r) {
         const std::string head = readFile(r.contactsPath).substr(0, 100);
         // Header offset 36 is the total number of freelist pages, and offset 32 is the first
         // freelist trunk page.
         EXPECT_GT(be32(head, 36), 0u) << "no freelist pages";
         EXPECT_NE(be32(head, 32), 0u);
         EXPECT_TRUE(anyPresentName(r, "deleted"));
     }},
    {"journal",
     [](const KindResult& r) {
         // A kept journal: header zeroed, page records behind it, and the deleted rows found
         // only there (secure delete zeroed them in the database).
         const std::string j = readFile(r.contactsPath + "-journal");
         // The journal must be longer than a 512-byte header plus one 4096-byte page.
         ASSERT_GT(j.size(), 512u + 4096u);
         // The first 28 bytes of the journal header must all be zero.
         EXPECT_EQ(j.substr(0, 28), std::string(28, '\0'));
         EXPECT_FALSE(fs::exists(r.contactsPath + "-wal"));
         EXPECT_TRUE(fs::exists(r.smsPath + "-journal"));
         bool any = false;
         // Every deleted contact whose name is present must be found only in the journal, and at
         // least one such contact must exist.
         for (const TruthContact& c : r.contacts) {
             if (c.state != "deleted" || !c.namePresent)
                 continue;
             any = true;
             EXPECT_EQ(c.foundIn, std::vector<std::string>{"journal"}) << c.rawContactId;
         }
         EXPECT_TRUE(any);
     }},
    {"edits",
     [](const KindResult& r) {
         size_t renamed = 0, numbers = 0, emails = 0;
         for (const TruthContact& c : r.contacts) {
             // Every contact in this kind is "removed-details". Counting its names, numbers and
             // e-mails ensures each kind of removed detail occurs at least once.
             EXPECT_EQ(c.state, "removed-details");
             renamed += c.name ? 1 : 0;
             numbers += c.phones.size();
             emails += c.emails.size();
             // A name is either absent from the truth or present in the files.
             EXPECT_TRUE(!c.name || c.namePresent);
         }
         EXPECT_GT(renamed, 0u);
         EXPECT_GT(numbers, 0u);
         EXPECT_GT(emails, 0u);
     }},
};

class KindPromise : public ::testing::TestWithParam<Promise> {};

TEST_P(KindPromise, Holds) {
    GetParam().check(Phones::get(GetParam().kind));
}

// gtest parameter names may hold only letters, digits and underscores, so "wal-generations"
// becomes "wal_generations".
INSTANTIATE_TEST_SUITE_P(Kinds, KindPromise, ::testing::ValuesIn(kPromises), [](const auto& info) {
    std::string n = info.param.kind;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
});

// The truth files carry exactly the recovery's keys plus "present".
TEST(TruthFiles, HaveTheRecoveryKeys) {
    const KindResult& r = Phones::get("marked");
    const fs::path dir = fs::path(r.contactsPath).parent_path();
    // Gathers the union of keys over all lines, so a key counts if it appears on any line. lines
    // is set to the number of lines read, and each line, blank ones included, must parse as JSON.
    auto keysOf = [](const std::string& path, size_t& lines) {
        std::set<std::string> keys;
        std::istringstream in(readFile(path));
        std::string line;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        lines = 0;
        while (std::getline(in, line)) {
            Json::Value v;
            EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &v, nullptr));
            for (const std::string& k : v.getMemberNames())
                keys.insert(k);
            ++lines;
        }
        return keys;
    };
    size_t lines = 0;
    EXPECT_EQ(keysOf((dir / "truth-contacts.jsonl").string(), lines),
              (std::set<std::string>{"raw_contact_id", "name", "phones", "emails", "organization",
                                     "notes", "state", "found_in", "present"}));
    // One JSON line per truth contact; the message and live files are checked the same way.
    EXPECT_EQ(lines, r.contacts.size());
    EXPECT_EQ(keysOf((dir / "truth-messages.jsonl").string(), lines),
              (std::set<std::string>{"id", "thread_id", "address", "contact", "date", "direction",
                                     "body", "found_in", "present"}));
    EXPECT_EQ(lines, r.messages.size());
    EXPECT_EQ(keysOf((dir / "live-contacts.jsonl").string(), lines),
              (std::set<std::string>{"raw_contact_id", "name", "numbers", "emails"}));
    EXPECT_EQ(lines, r.live.size());
}

TEST(TruthFiles, DateIsIsoUtcWithMilliseconds) {
    EXPECT_EQ(isoDate(0), "1970-01-01T00:00:00.000Z");
    // Milliseconds since the epoch: 1677657600123 ms is 2023-03-01 08:00:00 UTC, with 123 ms left
    // over.
    EXPECT_EQ(isoDate(1677657600123), "2023-03-01T08:00:00.123Z");
}

// The byte search behind "present", on small databases made here: where a text lies decides
// which files hold it, and a text found only in an index page does not count.
struct SearchCase {
    // steps run in order on a fresh table. expected lists the names of the files that must hold
    // needle, in the order holding() returns them.
    const char* name;
    const char* mode; // journal mode
    std::vector<std::string> steps;
    std::string needle;
    std::vector<std::string> expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(PresentSearch, FindsTheFilesHoldingTheText) {
    const SearchCase& c = GetParam();
    // work holds the database being written; phone receives the copies that are searched.
    TempDir work, phone;
    const std::string db = work.file("t.db");
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // ASSERT inside the lambda only returns from the lambda, so a failed step is recorded and the
    // test goes on to the next step.
    auto exec = [&](const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(h);
    };
    // wal_autocheckpoint=0 keeps committed frames in the -wal instead of copying them into the
    // main file.
    exec(std::string("PRAGMA journal_mode=") + c.mode + "; PRAGMA wal_autocheckpoint=0");
    // The expression index stores v || '-tagged' only in index pages, so "Quentin Ash-tagged" is
    // never found in a table row.
    exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_tagged ON t (v || "
         "'-tagged')");
    for (const std::string& step : c.steps)
        exec(step);
    // Copied while the connection is open, as a phone pull copies it.
    for (const char* suffix : {"", "-wal", "-journal"})
        if (fs::exists(db + suffix))
            fs::copy_file(db + suffix, phone.file(std::string("t.db") + suffix));
    sqlite3_close(h);
    PhoneFiles files;
    ASSERT_TRUE(files.load(phone.file("t.db")));
    EXPECT_EQ(files.holding(c.needle), c.expected);
}

// In checkpointed_then_deleted, the TRUNCATE checkpoint moves the row into the main file, and the
// secure delete writes its zeroed page only into the -wal, so only "db" still holds the text. In
// in_a_kept_journal, the PERSIST journal keeps the page as it was before the delete.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentSearch,
    ::testing::Values(
        SearchCase{
            "live_row", "DELETE", {"INSERT INTO t VALUES(1,'Quentin Ash')"}, "Quentin Ash", {"db"}},
        SearchCase{"only_in_an_index_page",
                   "DELETE",
                   {"INSERT INTO t VALUES(1,'Quentin Ash')"},
                   "Quentin Ash-tagged",
                   {}},
        SearchCase{"freed_cell_kept",
                   "DELETE",
                   {"PRAGMA secure_delete=OFF", "INSERT INTO t VALUES(1,'Quentin Ash')",
                    "INSERT INTO t VALUES(2,'Rhea Bloom')", "DELETE FROM t WHERE k=1"},
                   "Quentin Ash",
                   {"db"}},
        SearchCase{"freed_cell_zeroed",
                   "DELETE",
                   {"PRAGMA secure_delete=ON", "INSERT INTO t VALUES(1,'Quentin Ash')",
                    "INSERT INTO t VALUES(2,'Rhea Bloom')", "DELETE FROM t WHERE k=1"},
                   "Quentin Ash",
                   {}},
        SearchCase{"in_the_wal_only",
                   "WAL",
                   {"PRAGMA secure_delete=ON", "INSERT INTO t VALUES(1,'Quentin Ash')",
                    "DELETE FROM t WHERE k=1"},
                   "Quentin Ash",
                   {"wal"}},
        SearchCase{"checkpointed_then_deleted",
                   "WAL",
                   {"PRAGMA secure_delete=ON", "INSERT INTO t VALUES(1,'Quentin Ash')",
                    "PRAGMA wal_checkpoint(TRUNCATE)", "DELETE FROM t WHERE k=1"},
                   "Quentin Ash",
                   {"db"}},
        SearchCase{"in_a_kept_journal",
                   "PERSIST",
                   {"PRAGMA secure_delete=ON", "INSERT INTO t VALUES(1,'Quentin Ash')",
                    "DELETE FROM t WHERE k=1"},
                   "Quentin Ash",
                   {"journal"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Runs the built program through the shell with its output discarded. Returns the exit status, or
// -1 when the program did not exit normally.
int runProgram(const std::string& args) {
    const std::string cmd =
        std::string(KESTROVA_PROGRAM_DIR) + "/kestrova-samplephone " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SamplePhoneProgram, MixedPhonesTakeTheKindsInTurnWithTheirTruth) {
    TempDir dir;
    // --mixed 3 must produce phone-01 to phone-03, taking the kinds in the order listed below.
    ASSERT_EQ(runProgram("--mixed 3 --out " + dir.path() + " --contacts 40 --messages 40"), 0);
    const char* const kinds[] = {"wal", "wal-generations", "secure-delete"};
    std::string previous;
    for (int n = 1; n <= 3; ++n) {
        // The "phone-0" prefix fits only single-digit phone numbers.
        const std::string phone = dir.file("phone-0" + std::to_string(n));
        for (const char* f : {"contacts2.db", "mmssms.db", "truth-contacts.jsonl",
                              "truth-messages.jsonl", "live-contacts.jsonl"})
            EXPECT_TRUE(fs::exists(phone + "/" + f)) << phone << "/" << f;
        // Only the first two kinds, wal and wal-generations, leave a -wal beside contacts2.db.
        EXPECT_EQ(fs::exists(phone + "/contacts2.db-wal"), n <= 2) << kinds[n - 1];
        // Each phone has a seed of its own.
        const std::string live = readFile(phone + "/live-contacts.jsonl");
        // Consecutive phones must differ in their live contacts, which shows that each got its own
        // seed.
        EXPECT_NE(live, previous);
        previous = live;
    }
    EXPECT_FALSE(fs::exists(dir.file("phone-04")));
}

// Exit 0 for listing kinds, 2 for options that conflict or a --mixed count of 0, and 1 for an
// unknown kind.
TEST(SamplePhoneProgram, RejectsOptionsThatDoNotFit) {
    TempDir dir;
    EXPECT_EQ(runProgram("--list-kinds"), 0);
    EXPECT_EQ(runProgram(dir.path() + " --kind wal --wal"), 2);
    EXPECT_EQ(runProgram(dir.path() + " --kind wal --mixed 2"), 2);
    EXPECT_EQ(runProgram("--mixed 0 --out " + dir.path()), 2);
    EXPECT_EQ(runProgram(dir.path() + " --kind no-such-kind"), 1);
}

} // namespace
