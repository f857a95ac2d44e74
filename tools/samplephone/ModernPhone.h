// Sample phones as recent Android builds leave them, one kind per way a deleted row survives:
// a write-ahead log whose frames were never checkpointed, an older WAL generation under a
// newer one, secure delete on or off, contacts of a synced account only marked deleted,
// deletions that free whole pages, a leftover rollback journal, and edited live contacts. Each
// kind also has deleted messages in mmssms.db.
//
// Every kind comes with its truth: each deleted contact, each deleted message and each live
// contact's removed details, as recovery should report them, and per field whether the field's
// bytes still lie in the files (database, -wal, -journal). That is decided by searching the raw
// bytes for the field's text, never by recovery code; generated deleted values are unique so the
// search means something.
//
// The rows are deterministic for a kind and seed. The -wal files are not byte for byte: SQLite
// draws a random salt for each WAL generation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::samplephone {

struct KindInfo {
    std::string name;
    std::string summary;
};

// The kinds in the order --list-kinds prints them.
const std::vector<KindInfo>& phoneKinds();

struct KindOptions {
    std::string outDir; // created if missing; the phone's files in it are replaced
    std::string kind;
    uint32_t seed = 1;
    int contacts = 120; // contacts before the changes
    int messages = 160; // messages before the changes
};

struct TruthPhone {
    std::string number; // as stored
    std::string type;   // "home", "mobile", "work" or the custom label
    bool present = false;
};

struct TruthEmail {
    std::string address;
    std::string type; // "home", "work", "other", "mobile"
    bool present = false;
};

// Company, title and department lie in one row: they survive together.
struct TruthOrganization {
    std::string company, title, department; // empty: not set
    bool present = false;
};

struct TruthNote {
    std::string text;
    bool present = false;
};

struct TruthContact {
    int64_t rawContactId = 0;
    // A deleted contact's name; for removed details the earlier name when the name changed.
    std::optional<std::string> name;
    bool namePresent = false;
    std::vector<TruthPhone> phones;
    std::vector<TruthEmail> emails;
    std::optional<TruthOrganization> organization;
    std::vector<TruthNote> notes;
    std::string state; // "deleted", "marked-deleted" or "removed-details"
    // "marked" for a marked row, then the files that hold its bytes: "db", "wal", "journal".
    std::vector<std::string> foundIn;
};

struct TruthMessage {
    int64_t id = 0;
    int64_t threadId = 0;
    std::string address;
    std::optional<std::string> contact; // the live contact the address belongs to
    int64_t dateMs = 0;
    std::string direction; // "received", "sent", "draft", "outbox", "failed", "queued"
    std::string body;
    // The body is searched for (with the date's bytes for the date); address and direction lie
    // in the same record and count as present with the body.
    bool addressPresent = false, datePresent = false, directionPresent = false, bodyPresent = false;
    std::vector<std::string> foundIn;
};

struct TruthCall {
    int64_t id = 0;
    std::string number;
    std::optional<std::string> contact; // the live contact the number belongs to
    int64_t dateMs = 0;
    int64_t durationSec = 0;
    std::string type; // "incoming", "outgoing", "missed", "voicemail", "rejected", "blocked"
    // A call is searched for by its date's bytes; number, duration and type lie in the same
    // record and count as present with it.
    bool present = false;
    std::vector<std::string> foundIn;
};

struct LiveContact {
    int64_t rawContactId = 0;
    std::string name;
    std::vector<std::string> numbers;
    std::vector<std::string> emails;
};

struct KindResult {
    std::string contactsPath;
    std::string smsPath;
    std::string callLogPath;
    std::vector<TruthContact> contacts;
    std::vector<TruthMessage> messages;
    std::vector<TruthCall> calls;
    std::vector<LiveContact> live;
};

// Returns false and sets `error` for an unknown kind or when a file cannot be written.
bool generateKind(const KindOptions& options, KindResult& result, std::string& error);

// The bytes of one database and the files beside it, searchable for a field's bytes. Index
// b-tree pages are left out: they repeat column values without the row they belong to, so a
// value found only there is not a recoverable field. Headers of the WAL frames and the journal
// records are left out too.
class PhoneFiles {
public:
    // Reads DB and whichever of DB-wal and DB-journal exist. False when DB cannot be read.
    bool load(const std::string& dbPath);
    // The names ("db", "wal", "journal") of the files whose searchable pages hold `bytes`.
    std::vector<std::string> holding(std::string_view bytes) const;

private:
    struct File {
        std::string name;
        std::string bytes;
        std::vector<std::pair<size_t, size_t>> pages; // offset, length of each searchable page
    };
    std::vector<File> files_;
};

// Unix milliseconds as ISO 8601 in UTC with milliseconds: 2023-03-01T08:15:00.000Z.
std::string isoDate(int64_t ms);

} // namespace kestrova::samplephone
