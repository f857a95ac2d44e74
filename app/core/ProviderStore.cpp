/*
 * Writes tables read from the phone's content providers into SQLite files, and recognizes those
 * files later. A StoreWriter deletes any old file and its side files, opens a fresh one with the
 * journal off and one open transaction, inserts rows through prepared statements and commits; any
 * failure leaves SQLite's message in `error`. writeContactsStore rebuilds a contacts layout of
 * five tables and stamps it with kProviderStoreId as the SQLite application id, which
 * isProviderStore reads back from the file header. writeTableStore copies one provider table as it
 * is and sets no application id.
 */
#include "app/core/ProviderStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <unistd.h>

namespace core {
namespace {

// One store being written: no journal beside it, everything in one transaction.
class StoreWriter {
public:
    // Removing the old file and its journal, WAL and shared-memory files first means the new store
    // never sits beside side files left by an earlier one. Unlinking a missing file is ignored.
    bool open(const std::string& path, std::string& error) {
        for (const char* side : {"", "-journal", "-wal", "-shm"})
            ::unlink((path + side).c_str());
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            return fail(error);
        // Every later insert runs inside this one transaction until commit.
        return exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", error);
    }
    ~StoreWriter() { sqlite3_close(db_); }
    bool exec(const std::string& sql, std::string& error) {
        // On failure, fail fills error and returns false, so the whole expression yields false.
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
               fail(error);
    }
    // Inserts rows of values (nothing: NULL; integer columns as integers).
    bool insert(const std::string& table, const std::vector<std::string>& columns,
                const std::vector<bool>& integer,
                const std::vector<std::vector<std::optional<std::string>>>& rows,
                std::string& error) {
        // For table t and columns a, b this builds "INSERT INTO t (a, b) VALUES (?, ?)".
        std::string sql = "INSERT INTO " + table + " (";
        std::string marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sql += (i ? ", " : "") + columns[i];
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return fail(error);
        bool ok = true;
        for (const auto& row : rows) {
            // The one prepared statement is reset and rebound for each row. Each row must hold one
            // value per column, in column order.
            sqlite3_reset(st);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const int at = int(i) + 1;
                if (!row[i])
                    sqlite3_bind_null(st, at);
                else if (integer[i])
                    sqlite3_bind_int64(st, at, std::stoll(*row[i]));
                else
                    sqlite3_bind_text(st, at, row[i]->data(), int(row[i]->size()),
                                      SQLITE_TRANSIENT);
            }
            // The first row that fails stops the insert. Rows before it stay in the open
            // transaction, and error holds SQLite's message.
            if (sqlite3_step(st) != SQLITE_DONE) {
                ok = fail(error);
                break;
            }
        }
        sqlite3_finalize(st);
        return ok;
    }
    bool commit(std::string& error) {
        if (!exec("COMMIT", error))
            return false;
        // The connection is closed here and db_ cleared, so the destructor then closes a null
        // handle, which SQLite treats as a no-op.
        const bool ok = sqlite3_close(db_) == SQLITE_OK;
        db_ = nullptr;
        // The comma expression sets the message and yields false.
        return ok || (error = "cannot close the store", false);
    }

private:
    bool fail(std::string& error) {
        // Without a handle there is no SQLite message to read, so fixed text is used.
        error = db_ ? sqlite3_errmsg(db_) : "cannot open the store";
        return false;
    }
    sqlite3* db_ = nullptr;
};

std::vector<std::string> dataColumns() {
    std::vector<std::string> out;
    // The fifteen names data1 to data15, in order.
    for (int k = 1; k <= 15; ++k)
        out.push_back("data" + std::to_string(k));
    return out;
}

std::optional<std::string>
at(const ProviderTable& t, const std::vector<std::optional<std::string>>& row, const char* column) {
    const int c = t.column(column);
    // A column the provider did not return reads as missing, the same as a NULL value.
    return c < 0 ? std::nullopt : row[std::size_t(c)];
}

} // namespace

ProviderTableSpec rawContactsSpec() {
    return {"content://com.android.contacts/raw_contacts",
            {"_id", "contact_id", "deleted", "display_name_source"},
            {"display_name", "display_name_alt", "account_name", "account_type"},
            "_id"};
}

ProviderTableSpec rawContactEntitiesSpec() {
    std::vector<std::string> texts = {"mimetype"};
    // The entities' text columns are mimetype followed by data1 to data15.
    for (const std::string& d : dataColumns())
        texts.push_back(d);
    return {"content://com.android.contacts/raw_contact_entities",
            {"_id", "data_id", "is_primary", "is_super_primary"},
            texts,
            "_id,data_id"};
}

ProviderTableSpec deletedContactsSpec() {
    return {"content://com.android.contacts/deleted_contacts",
            {"contact_id", "contact_deleted_timestamp"},
            {},
            "contact_id"};
}

ProviderTableSpec smsSpec() {
    return {"content://sms",
            {"_id", "thread_id", "date", "date_sent", "type", "read"},
            {"address", "body"},
            "_id"};
}

ProviderTableSpec callsSpec() {
    return {
        "content://call_log/calls", {"_id", "date", "duration", "type"}, {"number", "name"}, "_id"};
}

bool writeContactsStore(const std::string& path, const ProviderTable& raw,
                        const ProviderTable& entities, const ProviderTable& deleted,
                        std::string& error) {
    StoreWriter w;
    std::string data;
    for (const std::string& d : dataColumns())
        data += ", " + d + " TEXT";
    // The application id written here is the value isProviderStore looks for at header offset 68.
    if (!w.open(path, error) ||
        !w.exec("PRAGMA application_id=" + std::to_string(kProviderStoreId) +
                    ";"
                    "CREATE TABLE accounts (_id INTEGER PRIMARY KEY AUTOINCREMENT, account_name "
                    "TEXT, account_type TEXT, data_set TEXT);"
                    "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype "
                    "TEXT NOT NULL);"
                    "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "account_id INTEGER REFERENCES accounts(_id), contact_id INTEGER, deleted "
                    "INTEGER NOT NULL DEFAULT 0, display_name TEXT, display_name_alt TEXT, "
                    "display_name_source INTEGER NOT NULL DEFAULT 0, account_name TEXT, "
                    "account_type TEXT);"
                    "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype_id "
                    "INTEGER REFERENCES mimetypes(_id) NOT NULL, raw_contact_id INTEGER "
                    "REFERENCES raw_contacts(_id) NOT NULL, is_primary INTEGER NOT NULL "
                    "DEFAULT 0, is_super_primary INTEGER NOT NULL DEFAULT 0" +
                    data +
                    ");"
                    "CREATE INDEX data_raw_contact_id ON data (raw_contact_id);"
                    "CREATE TABLE deleted_contacts (contact_id INTEGER PRIMARY KEY, "
                    "contact_deleted_timestamp INTEGER NOT NULL DEFAULT 0);",
                error))
        return false;

    // Accounts and mimetypes get ids of the store's own, as a phone assigns its own.
    std::map<std::pair<std::string, std::string>, int64_t> accounts;
    std::vector<std::vector<std::optional<std::string>>> accountRows, rawRows, mimeRows, dataRows;
    for (const auto& row : raw.rows) {
        const auto name = at(raw, row, "account_name"), type = at(raw, row, "account_type");
        std::optional<std::string> accountId;
        // A raw contact with neither an account name nor a type gets a NULL account_id.
        if (name || type) {
            // Accounts are keyed by (name, type), with a missing value read as empty. The first
            // new pair gets id 1, the next id 2, and a repeated pair reuses its id.
            auto [it, added] = accounts.emplace(std::pair{name.value_or(""), type.value_or("")},
                                                int64_t(accounts.size() + 1));
            if (added)
                accountRows.push_back({std::to_string(it->second), name, type});
            accountId = std::to_string(it->second);
        }
        const auto source = at(raw, row, "display_name_source");
        const auto deletedFlag = at(raw, row, "deleted");
        // deleted and display_name_source default to "0" when missing, to fill their NOT NULL
        // columns. The account's name and type are also kept on the raw contact itself.
        rawRows.push_back({at(raw, row, "_id"), accountId, at(raw, row, "contact_id"),
                           deletedFlag.value_or("0"), at(raw, row, "display_name"),
                           at(raw, row, "display_name_alt"), source.value_or("0"), name, type});
    }
    std::map<std::string, int64_t> mimetypes;
    const std::vector<std::string> dataCols = dataColumns();
    for (const auto& row : entities.rows) {
        const auto dataId = at(entities, row, "data_id");
        const auto mimetype = at(entities, row, "mimetype");
        if (!dataId || !mimetype)
            continue; // a raw contact without data rows
        // Mimetypes are numbered 1, 2, ... in the order they are first seen.
        auto [it, added] = mimetypes.emplace(*mimetype, int64_t(mimetypes.size() + 1));
        if (added)
            mimeRows.push_back({std::to_string(it->second), *mimetype});
        // The data row's _id is the entity's data_id, and its raw_contact_id is the entity's _id.
        // The mimetype text is replaced by its number.
        std::vector<std::optional<std::string>> d = {
            dataId, std::to_string(it->second), at(entities, row, "_id"),
            at(entities, row, "is_primary").value_or("0"),
            at(entities, row, "is_super_primary").value_or("0")};
        for (const std::string& c : dataCols)
            d.push_back(at(entities, row, c.c_str()));
        dataRows.push_back(std::move(d));
    }
    std::vector<std::string> dataNames = {"_id", "mimetype_id", "raw_contact_id", "is_primary",
                                          "is_super_primary"};
    // The five leading columns are bound as integers and data1 to data15 as text.
    std::vector<bool> dataInts(dataNames.size(), true);
    dataNames.insert(dataNames.end(), dataCols.begin(), dataCols.end());
    dataInts.resize(dataNames.size(), false);
    std::vector<std::vector<std::optional<std::string>>> deletedRows;
    for (const auto& row : deleted.rows)
        if (at(deleted, row, "contact_id"))
            deletedRows.push_back({at(deleted, row, "contact_id"),
                                   at(deleted, row, "contact_deleted_timestamp").value_or("0")});
    // The tables are filled in the order their references need, and the chain stops at the first
    // failure, so commit is then never reached.
    return w.insert("accounts", {"_id", "account_name", "account_type"}, {true, false, false},
                    accountRows, error) &&
           w.insert("mimetypes", {"_id", "mimetype"}, {true, false}, mimeRows, error) &&
           w.insert("raw_contacts",
                    {"_id", "account_id", "contact_id", "deleted", "display_name",
                     "display_name_alt", "display_name_source", "account_name", "account_type"},
                    {true, true, true, true, false, false, true, false, false}, rawRows, error) &&
           w.insert("data", dataNames, dataInts, dataRows, error) &&
           w.insert("deleted_contacts", {"contact_id", "contact_deleted_timestamp"}, {true, true},
                    deletedRows, error) &&
           w.commit(error);
}

bool writeTableStore(const std::string& path, const std::string& table, const ProviderTable& rows,
                     std::string& error) {
    StoreWriter w;
    std::string sql = "CREATE TABLE " + table + " (";
    std::vector<bool> integer;
    for (std::size_t i = 0; i < rows.columns.size(); ++i) {
        const std::string& c = rows.columns[i];
        // The keys come first and are integers; the free-text columns follow.
        const bool isKey = i < rows.keyCount;
        integer.push_back(isKey);
        sql += (i ? ", " : "") + c +
               (c == "_id" ? " INTEGER PRIMARY KEY"
                : isKey    ? " INTEGER"
                           : " TEXT");
    }
    sql += ")";
    return w.open(path, error) && w.exec(sql, error) &&
           w.insert(table, rows.columns, integer, rows.rows, error) && w.commit(error);
}

bool isProviderStore(const std::string& path) {
    // The application id is the big-endian integer at offset 68 of the header.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char b[4] = {};
    // A file shorter than 72 bytes, or one that cannot be read, is not a store.
    const bool read = std::fseek(f, 68, SEEK_SET) == 0 && std::fread(b, 1, 4, f) == 4;
    std::fclose(f);
    // The four bytes are put together most significant first and compared as a signed 32-bit
    // value, the type SQLite keeps the application id in.
    return read && int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 |
                           uint32_t(b[3])) == kProviderStoreId;
}

// Every foundIn entry that reads "marked" becomes kFoundInProvider, and other entries stay as they
// are.
void markFoundInProvider(kestrova::recover::RecoveredContacts& contacts) {
    for (auto& c : contacts.contacts)
        for (std::string& place : c.foundIn)
            if (place == "marked")
                place = kFoundInProvider;
}

int deletedSince(const ProviderTable& deleted, int64_t sinceMs) {
    const int c = deleted.column("contact_deleted_timestamp");
    // Without the timestamp column, the count is 0.
    if (c < 0)
        return 0;
    return int(std::count_if(deleted.rows.begin(), deleted.rows.end(), [&](const auto& row) {
        // A NULL timestamp is not counted, while one equal to sinceMs is.
        return row[std::size_t(c)] && std::stoll(*row[std::size_t(c)]) >= sinceMs;
    }));
}

} // namespace core
