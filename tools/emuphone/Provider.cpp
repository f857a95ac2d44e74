/*
 * Answers `content query` argument lists from private SQLite copies of the served databases. open
 * copies each given file, with its -wal and -journal, into the scratch folder and opens the copy.
 * Every Db it allocates is kept in dbs_, so the destructor frees it even when open stops half-way.
 * query reads the --key value pairs, maps the URI to an authority and a subquery over one
 * database, checks the projection, adds where and sort as given, and prints each row as the
 * phone's tool does. Every outcome, errors included, comes back as text.
 */
#include "tools/emuphone/Provider.h"

#include <sqlite3.h>

#include <filesystem>
#include <set>

namespace emuphone {
namespace fs = std::filesystem;

// Owns one connection; sqlite3_close accepts a null handle, so a Db whose open never ran is still
// destroyed without harm.
struct Providers::Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }

    std::set<std::string> columnsOf(const std::string& table) const {
        std::set<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").c_str(), -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
        return out;
    }
};

namespace {

// Only the main file's copy decides the result; a side file is copied when present and its own
// failure is not reported.
bool copyWithSides(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return false;
    for (const char* side : {"-wal", "-journal"})
        if (fs::exists(from + side))
            fs::copy_file(from + side, to + side, fs::copy_options::overwrite_existing, ec);
    return true;
}

// The text the phone's content tool prints when a provider throws: a header naming the authority,
// the exception line, then a fixed two-frame stack trace.
std::string failure(const std::string& authority, const std::string& exception) {
    return "Error while accessing provider:" + authority + "\n" + exception +
           "\n\tat android.os.Parcel.createExceptionOrNull(Parcel.java:3011)\n"
           "\tat com.android.commands.content.Content$QueryCommand.onExecute(Content.java:631)\n";
}

std::string permissionDenial(const std::string& authority, const std::string& permission) {
    return failure(authority, "java.lang.SecurityException: Permission Denial: opening provider "
                              "from ProcessRecord{shell} (pid=4242, uid=2000) requires " +
                                  permission);
}

} // namespace

bool Providers::open(const ProviderFiles& files, const std::string& scratch, std::string& error) {
    // An empty served path means that provider is absent, not an error. The Db goes into dbs_
    // before sqlite3_open, so a failed open is still cleaned up by the destructor. `into` is set
    // only on success, so query finds a null pointer and reports "no database".
    const auto take = [&](const std::string& served, const char* name, Db*& into) {
        if (served.empty())
            return true;
        const std::string copy = scratch + "/" + name;
        if (!copyWithSides(served, copy)) {
            error = "cannot copy " + served;
            return false;
        }
        auto* d = new Db;
        dbs_.push_back(d);
        if (sqlite3_open(copy.c_str(), &d->db) != SQLITE_OK) {
            error = "cannot open " + copy;
            return false;
        }
        into = d;
        return true;
    };
    // The && chain stops at the first failure, leaving the later pointers null.
    return take(files.contacts, "contacts2.db", contacts_) &&
           take(files.calllog, "calllog.db", calllog_) && take(files.sms, "mmssms.db", sms_);
}

Providers::~Providers() {
    for (Db* d : dbs_)
        delete d;
}

std::string Providers::query(const std::vector<std::string>& args, int sdk) const {
    std::string uri, projection, where, sort;
    // Arguments are taken in pairs. The i + 1 bound leaves a lone trailing key unread: {"--uri",
    // "x", "--sort"} sets uri, then fails the odd-count check below. The value after --user is
    // skipped.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& k = args[i];
        if (k == "--uri")
            uri = args[i + 1];
        else if (k == "--projection")
            projection = args[i + 1];
        else if (k == "--where")
            where = args[i + 1];
        else if (k == "--sort")
            sort = args[i + 1];
        else if (k == "--user")
            continue;
        else
            return "Error: unknown argument " + k + "\n";
    }
    if (args.size() % 2 != 0)
        return "Error: missing argument\n";

    // The provider's view of its tables, as the columns it exposes.
    std::string authority, from;
    const Db* db = nullptr;
    const std::string contactsAuthority = "com.android.contacts";
    if (uri == "content://com.android.contacts/raw_contacts" ||
        uri == "content://com.android.contacts/raw_contact_entities" ||
        uri == "content://com.android.contacts/deleted_contacts") {
        authority = contactsAuthority;
        db = contacts_;
        if (!db)
            return failure(authority, "java.lang.IllegalStateException: no database");
        const auto raw = db->columnsOf("raw_contacts");
        // Two schemas are accepted. When raw_contacts has account_id, the account name and type
        // come from the accounts table through a join; otherwise they come from raw_contacts
        // itself. Either way the output column names are the same.
        const bool accountIds = raw.count("account_id") > 0;
        const std::string account =
            accountIds ? "a.account_name AS account_name, a.account_type AS account_type"
                       : "r.account_name AS account_name, r.account_type AS account_type";
        const std::string accountJoin =
            accountIds ? " LEFT JOIN accounts a ON a._id = r.account_id" : "";
        const std::string rawCols =
            "r._id AS _id, r.contact_id AS contact_id, r.deleted AS deleted, "
            "r.display_name AS display_name, r.display_name_alt AS display_name_alt, "
            "r.display_name_source AS display_name_source, r.starred AS starred, "
            "r.sourceid AS sourceid, r.dirty AS dirty, " +
            account;
        if (uri.ends_with("/raw_contacts")) {
            from = "(SELECT " + rawCols + " FROM raw_contacts r" + accountJoin + ")";
        } else if (uri.ends_with("/raw_contact_entities")) {
            std::string dataCols;
            // Adds data1 through data15, each under its own name.
            for (int k = 1; k <= 15; ++k)
                dataCols += ", d.data" + std::to_string(k) + " AS data" + std::to_string(k);
            from = "(SELECT " + rawCols +
                   ", d._id AS data_id, m.mimetype AS mimetype, d.is_primary AS is_primary, "
                   "d.is_super_primary AS is_super_primary, d.data_version AS data_version" +
                   dataCols + " FROM raw_contacts r" + accountJoin +
                   " LEFT JOIN data d ON d.raw_contact_id = r._id"
                   " LEFT JOIN mimetypes m ON m._id = d.mimetype_id)";
        } else {
            // Without a deleted_contacts table, a subquery with the same two columns and WHERE 0
            // gives no rows, so the query prints "No result found.".
            from = db->columnsOf("deleted_contacts").empty()
                       ? "(SELECT NULL AS contact_id, NULL AS contact_deleted_timestamp "
                         "WHERE 0)"
                       : "(SELECT contact_id, contact_deleted_timestamp FROM deleted_contacts)";
        }
    } else if (uri == "content://sms" || uri == "content://sms/inbox" ||
               uri == "content://sms/sent") {
        authority = "sms";
        if (sdk < 29)
            return permissionDenial(authority, "android.permission.READ_SMS");
        db = sms_;
        if (!db)
            return failure(authority, "java.lang.IllegalStateException: no database");
        // The restricted view the shell user gets: what was received and what was sent.
        const char* types = uri.ends_with("inbox") ? "1" : uri.ends_with("sent") ? "2" : "1, 2";
        from = std::string("(SELECT * FROM sms WHERE type IN (") + types + "))";
    } else if (uri == "content://call_log/calls") {
        authority = "call_log";
        if (sdk < 31)
            return permissionDenial(authority, "android.permission.READ_CALL_LOG");
        // Without a call log file, the calls table is looked up in the contacts database instead.
        db = calllog_ ? calllog_ : contacts_;
        if (!db || db->columnsOf("calls").empty())
            return failure(authority, "java.lang.IllegalStateException: no calls table");
        from = "(SELECT * FROM calls)";
    } else {
        // The authority in this message is everything after "//" in the URI.
        return "Error while accessing provider:" + uri.substr(uri.find("//") + 2) +
               "\njava.lang.IllegalArgumentException: Unknown URL " + uri + "\n";
    }

    std::string columns = "*";
    if (!projection.empty()) {
        // The contacts provider maps each projected name to a column; an expression or an
        // unknown name is refused.
        columns.clear();
        std::size_t start = 0;
        for (;;) {
            // Names are separated by colons: "_id:display_name" becomes "_id, display_name". An
            // empty name, as from a trailing colon, and any character outside lowercase letters,
            // digits and underscore is refused.
            const auto colon = projection.find(':', start);
            const std::string col = projection.substr(start, colon - start);
            if (col.empty() ||
                col.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
                return failure(authority,
                               "java.lang.IllegalArgumentException: Invalid column " + col);
            columns += (columns.empty() ? "" : ", ") + col;
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    // where and sort go into the SQL exactly as given.
    std::string sql = "SELECT " + columns + " FROM " + from;
    if (!where.empty())
        sql += " WHERE " + where;
    if (!sort.empty())
        sql += " ORDER BY " + sort;
    sqlite3_stmt* st = nullptr;
    // A statement SQLite cannot prepare, such as a bad where or an unknown column, is reported as
    // the provider's SQLiteException carrying SQLite's own message.
    if (sqlite3_prepare_v2(db->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db->db);
        sqlite3_finalize(st);
        return failure(authority, "android.database.sqlite.SQLiteException: " + why);
    }
    std::string out;
    int row = 0;
    // Rows are numbered from 0. Each column prints as name=value: NULL and BLOB as those words,
    // integers in decimal, and reals and text through SQLite's text form of the value.
    for (int rc; (rc = sqlite3_step(st)) == SQLITE_ROW; ++row) {
        out += "Row: " + std::to_string(row) + " ";
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c > 0)
                out += ", ";
            out += sqlite3_column_name(st, c);
            out += "=";
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL:
                out += "NULL";
                break;
            case SQLITE_BLOB:
                out += "BLOB";
                break;
            case SQLITE_INTEGER:
                out += std::to_string(sqlite3_column_int64(st, c));
                break;
            default:
                out.append(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                           std::size_t(sqlite3_column_bytes(st, c)));
            }
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    // A query that returns no rows prints "No result found." instead of an empty string.
    return row == 0 ? "No result found.\n" : out;
}

} // namespace emuphone
