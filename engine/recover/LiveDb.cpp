#include "engine/recover/LiveDb.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::recover {

namespace {

std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + "\"";
}

// Copies a whole file; the copy is private to the user (0600).
bool copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    bool kernelCopy = true;
    std::vector<char> buf;
    for (;;) {
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (buf.empty())
                buf.resize(size_t{1} << 20);
            n = ::read(in, buf.data(), buf.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0 || !ok)
            break;
    }
    ::close(in);
    return ::close(out) == 0 && ok;
}

} // namespace

std::string fileUri(const std::string& path) {
    std::string uri = "file:";
    for (char c : path) {
        switch (c) {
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
            uri += c;
        }
    }
    return uri;
}

Statement::Statement(sqlite3* db, const std::string& sql) {
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

bool Statement::step() {
    if (stmt_ == nullptr)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        failed_ = true;
    return rc == SQLITE_ROW;
}

int Statement::columns() const {
    return sqlite3_column_count(stmt_);
}

Value Statement::value(int column) const {
    Value v;
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        v.type = Value::Type::Int;
        v.i = sqlite3_column_int64(stmt_, column);
        break;
    case SQLITE_FLOAT:
        v.type = Value::Type::Real;
        v.r = sqlite3_column_double(stmt_, column);
        break;
    case SQLITE_TEXT: {
        v.type = Value::Type::Text;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
        break;
    }
    case SQLITE_BLOB: {
        v.type = Value::Type::Blob;
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
        break;
    }
    default:
        break;
    }
    return v;
}

LiveDb::~LiveDb() {
    byRowid_.clear();
    sqlite3_close(db_);
    removeScratch();
}

void LiveDb::removeScratch() {
    if (!scratch_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
        scratch_.clear();
    }
}

bool LiveDb::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        sqlite3_close(db_);
        db_ = nullptr;
        removeScratch();
        return false;
    };
    struct stat st {};
    const std::string wal = path + "-wal";
    std::string uri;
    int flags = SQLITE_OPEN_URI;
    if (::stat(wal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir =
            std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kestrova-recover-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr)
            return fail("cannot make a scratch folder: " + std::string(std::strerror(errno)));
        scratch_ = dir;
        const std::string copy = scratch_ + "/db";
        if (!copyFile(path, copy) || !copyFile(wal, copy + "-wal"))
            return fail("cannot copy the database to a scratch folder");
        uri = fileUri(copy);
        flags |= SQLITE_OPEN_READWRITE;
    } else {
        uri = fileUri(path) + "?immutable=1";
        flags |= SQLITE_OPEN_READONLY;
    }
    if (sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr) != SQLITE_OK)
        return fail("cannot open the database");
    // The scratch copy is thrown away: folding the log into it at close is wasted work.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    return readSchema(error) || fail(error ? *error : std::string());
}

bool LiveDb::readSchema(std::string* error) {
    Statement list(db_, "SELECT name, sql FROM sqlite_master WHERE type='table'");
    if (!list.ok()) {
        if (error)
            *error = std::string("not a readable SQLite database (") + sqlite3_errmsg(db_) + ")";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> names;
    while (list.step()) {
        const Value n = list.value(0), sql = list.value(1);
        if (n.type == Value::Type::Text)
            names.emplace_back(n.s, sql.type == Value::Type::Text ? sql.s : std::string());
    }
    for (const auto& [name, sql] : names) {
        std::string upperSql = sql;
        for (char& c : upperSql)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upperSql.find("WITHOUT ROWID") != std::string::npos ||
            upperSql.rfind("CREATE VIRTUAL", 0) == 0)
            continue;
        Statement info(db_, "PRAGMA table_info(" + quoted(name) + ")");
        if (!info.ok())
            continue;
        TableDef def;
        def.name = name;
        int pkCount = 0, pkColumn = -1;
        while (info.step()) {
            ColumnDef c;
            c.name = info.value(1).text().value_or("");
            const std::string type = info.value(2).text().value_or("");
            c.affinity = affinityOf(type);
            c.notNull = info.value(3).integer().value_or(0) != 0;
            const int64_t pk = info.value(5).integer().value_or(0);
            if (pk > 0) {
                ++pkCount;
                std::string u = type;
                for (char& ch : u)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (u == "INTEGER")
                    pkColumn = static_cast<int>(def.columns.size());
            }
            def.columns.push_back(std::move(c));
        }
        if (def.columns.empty())
            continue;
        if (pkCount == 1 && pkColumn >= 0) {
            def.rowidAlias = pkColumn;
            def.columns[static_cast<size_t>(pkColumn)].rowidAlias = true;
        }
        tables_.add(std::move(def));
    }
    return true;
}

bool LiveDb::rowByRowid(int table, int64_t rowid, Record& out) {
    auto& stmt = byRowid_[table];
    if (!stmt) {
        const TableDef& def = tables_.tables()[static_cast<size_t>(table)];
        stmt = std::make_unique<Statement>(db_,
                                           "SELECT * FROM " + quoted(def.name) + " WHERE rowid=?");
    }
    if (!stmt->ok())
        return false;
    stmt->reset();
    stmt->bind(1, rowid);
    if (!stmt->step()) {
        noteFailure(*stmt);
        return false;
    }
    out.cols.clear();
    for (int k = 0; k < stmt->columns(); ++k)
        out.cols.push_back(stmt->value(k));
    out.rowid = rowid;
    return true;
}

} // namespace kestrova::recover
