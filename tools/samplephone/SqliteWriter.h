// Writing helpers the sample-phone generators share: a deterministic random sequence, a small
// SQLite connection wrapper and the record-format switch of older phones.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace kestrova::samplephone::detail {

// A small deterministic generator (the same sequence on every machine).
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint32_t s_;
};

class Db {
public:
    ~Db() { close(); }
    bool open(const std::string& path) {
        return sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) == SQLITE_OK;
    }
    void close() {
        for (auto* s : stmts_)
            sqlite3_finalize(s);
        stmts_.clear();
        if (db_ != nullptr)
            sqlite3_close(db_);
        db_ = nullptr;
    }
    bool exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            error = msg != nullptr ? msg : "sqlite error";
            sqlite3_free(msg);
            return false;
        }
        return true;
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return nullptr;
        }
        stmts_.push_back(s);
        return s;
    }
    bool run(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }
    std::string error;

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> stmts_;
};

inline void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Older phones wrote schema format 1, in which 0 and 1 are stored as 1-byte integers. The
// format is fixed when the first table is created; rewriting the header field afterwards makes
// SQLite keep writing records in format 1.
inline bool setSchemaFormat(const std::string& path, int format, std::string& error) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) {
        error = "cannot reopen " + path;
        return false;
    }
    const char bytes[4] = {0, 0, 0, static_cast<char>(format)};
    f.seekp(44);
    f.write(bytes, 4);
    return static_cast<bool>(f);
}

} // namespace kestrova::samplephone::detail
