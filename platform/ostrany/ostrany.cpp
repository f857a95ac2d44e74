// The contacts reader: reads the live rows of a copied contacts database through SQLite and
// returns them as four singly linked lists (a first list, the contacts, the data rows, the
// mimetypes) in the layouts of ostrany.h.
//
// - The copy is opened read-only and immutable, so nothing (no journal, no WAL replay, no
//   side file) changes it. A -wal beside it holds the phone's newest state: then both are
//   read from a private scratch copy (see CurrentState).
// - Columns are found by name: the column order of `data` differs between Android versions.
// - Raw contacts flagged deleted = 1 are left out: the user deleted them on the phone (their
//   sync adapter has not purged them yet), so they are not what the phone shows. Their rows are
//   still whole, and the rebuilt recovery lists them whole as marked deleted.
// - Every call returns fresh lists. The caller never frees them; the lists of one call stay
//   valid until the next call begins, which frees them before it reads (the caller's
//   contract lets the heads of a second call replace those of the first), so at most one
//   generation is held, even while a call runs.
// - A file that is not a contacts database yields four empty lists.
// - Texts are NUL-terminated copies of the column values; a NUL stored inside a value becomes a
//   space, so no name or number is cut short at it.
//
// Thread rules: calls are serialised by a lock; the lists of a call must not be used once
// the next call has begun.
#include "platform/ostrany/ostrany.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Records of one list, carved from blocks of many records each and chained in the order they
// are added. One allocation per block rather than per record: a phone of a million contacts
// has over three million records, and a heap chunk per record would nearly double them.
template <class T> class Chain {
public:
    T* add() {
        if (used_ == kPerBlock) {
            blocks_.push_back(std::make_unique<T[]>(kPerBlock)); // value-initialised: all zero
            used_ = 0;
        }
        T* item = &blocks_.back()[used_++];
        if (tail_)
            tail_->next = item;
        else
            head_ = item;
        tail_ = item;
        ++count_;
        return item;
    }
    T* head() const { return head_; }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kPerBlock = 4096;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t used_ = kPerBlock;
    std::size_t count_ = 0;
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

// Texts packed one after another, each NUL-terminated, in large blocks.
class TextStore {
public:
    // A copy of a column's text of `bytes` bytes. The records hold NUL-terminated texts, so a
    // NUL inside the value becomes a space: the text then keeps everything after it.
    char* keep(const unsigned char* text, int bytes) {
        if (!text)
            return nullptr;
        const std::size_t n = bytes > 0 ? std::size_t(bytes) : 0;
        char* copy = room(n + 1);
        std::memcpy(copy, text, n);
        std::replace(copy, copy + n, '\0', ' ');
        copy[n] = '\0';
        return copy;
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    char* room(std::size_t n) {
        if (n > kBlock) {
            // A text bigger than a block has one of its own; the current block stays open.
            big_.push_back(std::make_unique<char[]>(n));
            return big_.back().get();
        }
        if (blocks_.empty() || used_ + n > kBlock) {
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        used_ += n;
        return at;
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> big_;
    std::size_t used_ = 0;
};

// Owns everything one call hands out.
struct Generation {
    Chain<ContactRecord> contacts;
    Chain<ContactRecord> firstList;
    Chain<DataRow> rows;
    Chain<MimetypeEntry> mimetypes;
    TextStore texts;

    char* keep(const unsigned char* text, int bytes) { return texts.keep(text, bytes); }
};

std::mutex gLock;
std::unique_ptr<Generation> gCurrent;

// "file:" URI of a path: '%', '?' and '#' would otherwise be read as URI syntax.
std::string fileUri(const char* path) {
    std::string uri = "file:";
    for (const char* p = path; *p; ++p) {
        switch (*p) {
        case '%':
            uri += "%25";
            break;
        case '?':
            uri += "%3f";
            break;
        case '#':
            uri += "%23";
            break;
        default:
            uri += *p;
        }
    }
    return uri;
}

std::string immutableUri(const char* path) {
    return fileUri(path) + "?immutable=1";
}

class Query {
public:
    Query(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
        if (stmt_) {
            for (int i = 0; i < sqlite3_column_count(stmt_); ++i)
                columns_[lower(sqlite3_column_name(stmt_, i))] = i;
        }
    }
    ~Query() { sqlite3_finalize(stmt_); }
    bool ok() const { return stmt_ != nullptr; }
    bool step() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    int column(const char* name) const {
        auto it = columns_.find(name);
        return it == columns_.end() ? -1 : it->second;
    }
    int integer(int col) const { return col < 0 ? 0 : sqlite3_column_int(stmt_, col); }
    // The column's text and its length in bytes (read after the text, as SQLite asks).
    const unsigned char* text(int col, int& bytes) const {
        bytes = 0;
        if (col < 0)
            return nullptr;
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        bytes = sqlite3_column_bytes(stmt_, col);
        return t;
    }

private:
    static std::string lower(const char* s) {
        std::string out = s ? s : "";
        for (char& c : out)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    }
    sqlite3_stmt* stmt_ = nullptr;
    std::map<std::string, int> columns_;
};

char* keepText(Generation& g, const Query& q, int col) {
    int bytes = 0;
    const unsigned char* text = q.text(col, bytes);
    return g.keep(text, bytes);
}

void readAll(sqlite3* db, Generation& g) {
    {
        Query q(db, "SELECT * FROM mimetypes");
        const int id = q.column("_id"), name = q.column("mimetype");
        if (q.ok() && id >= 0 && name >= 0) {
            while (q.step()) {
                MimetypeEntry* m = g.mimetypes.add();
                m->id = q.integer(id);
                m->name = keepText(g, q, name);
            }
        }
    }
    {
        Query q(db, "SELECT * FROM raw_contacts ORDER BY _id");
        const int id = q.column("_id"), name = q.column("display_name"),
                  source = q.column("display_name_source"), deleted = q.column("deleted");
        if (q.ok() && id >= 0) {
            while (q.step()) {
                if (deleted >= 0 && q.integer(deleted) == 1)
                    continue;
                ContactRecord* c = g.contacts.add();
                c->id = q.integer(id);
                c->text = keepText(g, q, name);
                c->nameSource = q.integer(source);
                // The first list mirrors the contacts; the program holds only its head.
                ContactRecord* f = g.firstList.add();
                f->id = c->id;
                f->text = c->text;
                f->nameSource = c->nameSource;
            }
        }
    }
    {
        Query q(db, "SELECT * FROM data ORDER BY _id");
        const int mime = q.column("mimetype_id"), raw = q.column("raw_contact_id"),
                  d1 = q.column("data1"), d2 = q.column("data2"), d4 = q.column("data4"),
                  d5 = q.column("data5");
        int32_t orgId = -1;
        for (const MimetypeEntry* m = g.mimetypes.head(); m; m = m->next) {
            if (m->name && std::strcmp(m->name, "vnd.android.cursor.item/organization") == 0)
                orgId = m->id;
        }
        if (q.ok() && mime >= 0 && raw >= 0) {
            while (q.step()) {
                DataRow* r = g.rows.add();
                r->mimetypeId = q.integer(mime);
                r->rawContactId = q.integer(raw);
                r->data1 = keepText(g, q, d1);
                r->data2 = keepText(g, q, d2);
                if (r->mimetypeId == orgId) {
                    r->subtitle1 = keepText(g, q, d4); // title
                    r->subtitle2 = keepText(g, q, d5); // department
                }
            }
        }
    }
}

// The copy's current state. A copy taken from a phone in WAL mode has its newest changes in
// the -wal beside it, which an immutable connection does not read; replaying the WAL writes
// (an index file, a checkpoint), so it is done on a private scratch copy of both files, made
// in a folder of the user's alone and removed afterwards. The copy and its -wal never change.
class CurrentState {
public:
    explicit CurrentState(const std::string& path) {
        struct stat st;
        const std::string wal = path + "-wal";
        if (::stat(wal.c_str(), &st) != 0 || st.st_size == 0) {
            open(immutableUri(path.c_str()), SQLITE_OPEN_READONLY);
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string scratch = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kestrova-XXXXXX";
        if (!::mkdtemp(scratch.data()))
            return;
        scratch_ = scratch;
        const std::string copy = scratch_ + "/contacts2.db";
        if (copyFile(path, copy) && copyFile(wal, copy + "-wal"))
            open(fileUri(copy.c_str()), SQLITE_OPEN_READWRITE);
    }
    ~CurrentState() {
        sqlite3_close(db_);
        if (!scratch_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(scratch_, ec);
        }
    }
    sqlite3* db() const { return db_; }

private:
    void open(const std::string& uri, int flags) {
        if (sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        // A copy cut short (a pull that ended early) counts fewer pages than its header says.
        // SQLite refuses such a file as a whole unless the schema is writable; with it, every
        // row before the first missing page is read and a query stops there. Nothing is
        // written: the connection only reads.
        sqlite3_exec(db_, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr);
    }
    static bool copyFile(const std::string& from, const std::string& to) {
        std::error_code ec;
        return std::filesystem::copy_file(from, to, ec) && !ec;
    }
    sqlite3* db_ = nullptr;
    std::string scratch_;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int
ostrany_read_or_give_up(const char* path, void** firstList, ContactRecord** contacts,
                        DataRow** dataRows, MimetypeEntry** mimetypes, OstranyGiveUpFn giveUp,
                        void* context) {
    std::lock_guard<std::mutex> lock(gLock);
    // The previous call's lists go first, so that a second call on a big phone reuses their
    // memory instead of holding two generations at once.
    gCurrent.reset();
    auto g = std::make_unique<Generation>();
    bool gaveUp = false;
    if (path) {
        const CurrentState state(path);
        if (state.db()) {
            struct Ask {
                OstranyGiveUpFn fn;
                void* context;
                bool* gaveUp;
            } ask{giveUp, context, &gaveUp};
            if (giveUp) {
                // Every few thousand steps of the statement: well under a millisecond apart.
                sqlite3_progress_handler(
                    state.db(), 10000,
                    [](void* p) {
                        auto* a = static_cast<Ask*>(p);
                        if (a->fn(a->context) != 0)
                            *a->gaveUp = true;
                        return *a->gaveUp ? 1 : 0;
                    },
                    &ask);
            }
            readAll(state.db(), *g);
            if (giveUp)
                sqlite3_progress_handler(state.db(), 0, nullptr, nullptr);
        }
    }
    if (gaveUp)
        g = std::make_unique<Generation>(); // nothing half-read is handed out
    if (firstList)
        *firstList = g->firstList.head();
    if (contacts)
        *contacts = g->contacts.head();
    if (dataRows)
        *dataRows = g->rows.head();
    if (mimetypes)
        *mimetypes = g->mimetypes.head();
    const int found = int(g->contacts.size());
    gCurrent = std::move(g);
    return found;
}

extern "C" __attribute__((visibility("default"))) int
ostrany_read(const char* path, void** firstList, ContactRecord** contacts, DataRow** dataRows,
             MimetypeEntry** mimetypes) {
    return ostrany_read_or_give_up(path, firstList, contacts, dataRows, mimetypes, nullptr,
                                   nullptr);
}
