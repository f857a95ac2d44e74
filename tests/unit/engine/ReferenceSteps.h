// The order of a run's steps, written out plainly over a database image held in memory:
//
//   1. walk the table's b-tree from its root (right-most child first, then the left child of
//      each cell in pointer order), listing every leaf page each time it is reached;
//   2. sort the leaf pages;
//   3. read the freeblock chain of every listed page (a page listed twice keeps its first);
//   4. carve every freeblock, page by page in ascending order and each page in chain order;
//   5. carve the unallocated area of every listed leaf page, in the sorted order;
//   6. build the result text.
//
// Each freeblock and area is read into a zeroed 65,535-byte buffer. The engine walks level by
// level and carves each page once while it is at hand; it must give the same rows in the same
// order. Only the byte carvers and the text are shared with the engine.
#pragma once

#include "tests/unit/engine/TestSupport.h"

#include "engine/Carve.h"
#include "engine/ResultText.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

class ReferenceSteps {
public:
    explicit ReferenceSteps(Bytes file) : file_(std::move(file)) {
        const uint32_t field = u16(16);
        pageSize_ = field == 1 ? 65536 : static_cast<int64_t>(field);
    }

    void walk(int64_t page) {
        if (page < 1 || base(page) >= static_cast<int64_t>(file_.size()))
            return;
        const int64_t at = base(page);
        if (file_[at] == 13) {
            leafPages.push_back(static_cast<uint32_t>(page));
            return;
        }
        // A damaged tree may point back at a page already walked: walk each interior page once.
        if (file_[at] != 5 || !walked_.insert(page).second)
            return;
        if (const uint32_t right = u32(at + 8); right != 0)
            walk(right);
        const uint32_t cells = u16(at + 3);
        for (uint32_t k = 0; k < cells && 12 + 2 * k + 2 <= pageSize_; ++k)
            walk(u32(at + u16(at + 12 + 2 * k)));
    }

    // Steps 1 to 3.
    void mapTable(int64_t root) {
        walk(root);
        std::sort(leafPages.begin(), leafPages.end());
        for (uint32_t p : leafPages) {
            std::vector<uint32_t> chain;
            std::set<uint32_t> seen;
            for (uint32_t f = u16(base(p) + 1);
                 f != 0 && f + 4 <= pageSize_ && seen.insert(f).second; f = u16(base(p) + f))
                chain.push_back(f);
            if (!chain.empty())
                freeblocks.emplace(p, chain);
        }
    }

    // Steps 1 to 5 for table `data`: (raw_contact_id, data1) of every carved row.
    PairList contactRows(int64_t root, int P, int Q, int C) {
        mapTable(root);
        kestrova::engine::PairRows rows;
        eachFreeblock([&](auto buf, int64_t L) {
            kestrova::engine::carveContactFreeblock(buf, L, P, Q, C, rows);
        });
        eachArea([&](auto buf, int64_t A) {
            kestrova::engine::carveContactArea(buf, A, P, Q, C, Q, rows);
        });
        return pairsOf(rows);
    }

    // Steps 1 to 5 for table `sms`.
    std::vector<kestrova::engine::CarvedMessage> messageRows(int64_t root, int A, int P, int B,
                                                             int C) {
        mapTable(root);
        std::vector<kestrova::engine::CarvedMessage> rows;
        eachFreeblock([&](auto buf, int64_t L) {
            kestrova::engine::carveSmsFreeblock(buf, L, A, P, B, C, rows);
        });
        eachArea([&](auto buf, int64_t S) {
            kestrova::engine::carveSmsArea(buf, S, A, P, B, C, B, rows);
        });
        return rows;
    }

    std::vector<uint32_t> leafPages;
    std::map<uint32_t, std::vector<uint32_t>> freeblocks;

private:
    int64_t base(int64_t page) const { return (page - 1) * pageSize_; }
    uint8_t u8(int64_t pos) const {
        return pos >= 0 && pos < static_cast<int64_t>(file_.size()) ? file_[pos] : 0;
    }
    uint32_t u16(int64_t pos) const { return (uint32_t{u8(pos)} << 8) | u8(pos + 1); }
    uint32_t u32(int64_t pos) const { return (u16(pos) << 16) | u16(pos + 2); }

    // The zeroed buffer with `len` bytes from `pos`.
    kestrova::engine::ByteView load(int64_t pos, int64_t len) {
        buffer_.assign(65535, 0);
        for (int64_t i = 0; i < len && i < 65535; ++i)
            buffer_[i] = u8(pos + i);
        return {buffer_.data(), 65535};
    }

    template <typename Carve> void eachFreeblock(Carve carve) {
        for (const auto& [page, chain] : freeblocks) {
            for (uint32_t f : chain) {
                const int64_t size = u16(base(page) + f + 2);
                const bool typeFirst = u8(base(page) + f + 4) < 7;
                const int64_t L = typeFirst ? size - 4 : size - 5;
                if (L > 0)
                    carve(load(base(page) + f + (typeFirst ? 4 : 5), L), L);
            }
        }
    }

    template <typename Carve> void eachArea(Carve carve) {
        for (uint32_t page : leafPages) {
            const int64_t n = u16(base(page) + 3);
            const int64_t s = u16(base(page) + 5) == 0 ? 65536 : u16(base(page) + 5);
            const int64_t A = s - 2 * n - 8;
            if (A > 0)
                carve(load(base(page) + 8 + 2 * n, A), A);
        }
    }

    Bytes file_;
    int64_t pageSize_ = 0;
    std::set<int64_t> walked_;
    Bytes buffer_;
};

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of a whole run by the steps above, with the initialisation's queries asked of
// SQLite here: the root page and column positions of the table, and for messages the live
// contact rows.
inline std::string referenceRun(const std::string& contactsPath, const std::string& smsPath,
                                bool contacts) {
    auto query = [](const std::string& path, const std::string& sql, auto onRow) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW && onRow(st)) {
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    };
    auto columnsOf = [&](const std::string& path, const std::string& table,
                         std::vector<std::string> names) {
        std::vector<int> at(names.size(), -1);
        int count = 0;
        query(path, "SELECT * from " + table, [&](sqlite3_stmt* st) {
            count = sqlite3_column_count(st);
            for (int i = 0; i < count; ++i) {
                for (size_t k = 0; k < names.size(); ++k) {
                    if (names[k] == sqlite3_column_name(st, i))
                        at[k] = i;
                }
            }
            return false;
        });
        at.push_back(count);
        return at;
    };
    const std::string& path = contacts ? contactsPath : smsPath;
    int64_t root = 0;
    query(path,
          std::string("SELECT rootpage from sqlite_master where type='table' and name='") +
              (contacts ? "data" : "sms") + "'",
          [&](sqlite3_stmt* st) {
              root = sqlite3_column_int64(st, 0);
              return true;
          });
    ReferenceSteps steps(readFile(path));
    if (contacts) {
        const auto c = columnsOf(path, "data", {"raw_contact_id", "data1"});
        return kestrova::engine::buildContactText(
            kestrova::engine::PairRows(steps.contactRows(root, c[0], c[1], c[2])));
    }
    const auto c = columnsOf(path, "sms", {"address", "person", "body"});
    std::vector<std::pair<std::string, std::string>> live;
    query(contactsPath, "SELECT raw_contact_id, data1 from data ", [&](sqlite3_stmt* st) {
        auto text = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        live.emplace_back(text(0), text(1));
        return true;
    });
    return kestrova::engine::buildSmsText(steps.messageRows(root, c[0], c[1], c[2], c[3]),
                                          kestrova::engine::PairRows(live));
}
