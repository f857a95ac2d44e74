// The records of index b-tree pages (types 2 and 10): the indexed columns, then the rowid of
// the row they index. After a row is deleted its table cell may be gone (secure delete, a
// reused page) while its index records survive: as live cells of older page versions (-wal
// frames, -journal images, freelist pages), as cells left whole in a page's unallocated gap,
// and as freed cells in the freeblock chain.
//
// Freeing an index leaf cell writes the 4-byte freeblock header over its payload length and
// the start of its record header, so a freed record is rebuilt for a known shape from the
// freeblock's size: the two shapes read here are (small integer, text, rowid), as an index
// on (mimetype_id, data1) holds, and (integer, rowid), as an index on one integer column
// holds. A freed (integer, rowid) record lost both serial types: every split of its bytes is
// given, and the caller keeps the one its other traces confirm.
#pragma once

#include "engine/recover/Values.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::recover {

struct IndexKeyText {
    int64_t key = 0; // the first column (a small integer)
    std::string text;
    int64_t rowid = 0;
};

struct IndexKeyPair {
    int64_t key = 0; // the indexed integer
    int64_t rowid = 0;
};

class IndexCells {
public:
    using TextSink = std::function<void(const IndexKeyText&)>;
    // The candidates of one record: one when the record was whole, every split otherwise.
    using PairSink = std::function<void(const std::vector<IndexKeyPair>&)>;

    IndexCells(int pageSize, int usableSize, TextSink texts, PairSink pairs)
        : pageSize_(pageSize), usable_(usableSize), texts_(std::move(texts)),
          pairs_(std::move(pairs)) {}

    // A page image numbered `pageNo`; pages other than index pages give nothing. Live cells
    // are read only when `liveCells` (an older version of a page, or a free one).
    // Only (key, text, rowid) records whose key is one of these are given (all without it).
    void setTextKeys(std::vector<int64_t> keys) { textKeys_ = std::move(keys); }

    // Live cells whose hash is in `skip` (sorted; those of the page's current version) are
    // passed over.
    void scan(const uint8_t* page, uint32_t pageNo, bool liveCells,
              const std::vector<uint64_t>* skip = nullptr);

    // Whether a page image numbered `pageNo` is an index b-tree page.
    static bool isIndexPage(const uint8_t* page, uint32_t pageNo);
    // The hashes of the live cells of an index page, sorted.
    static void cellHashes(const uint8_t* page, uint32_t pageNo, int usableSize,
                           std::vector<uint64_t>& out);

private:
    // A whole record of payload length `payload` at `rec` (within [rec, end)).
    void wholeRecord(const uint8_t* rec, const uint8_t* end, uint64_t payload);
    void freedCell(const uint8_t* cell, int size);
    void freedBlock(const uint8_t* page, int from, int to);
    void gap(const uint8_t* page, int from, int to);

    int pageSize_;
    int usable_;
    TextSink texts_;
    PairSink pairs_;
    std::vector<IndexKeyPair> scratch_;
    bool wantedKey(int64_t key) const {
        return textKeys_.empty() ||
               std::find(textKeys_.begin(), textKeys_.end(), key) != textKeys_.end();
    }
    std::vector<int64_t> textKeys_;
    std::vector<uint8_t> ends_; // by offset: a cell end found in the freeblock being read
};

} // namespace kestrova::recover
