// Decodes the table rows a page image still holds: the live cells of a table leaf page, the
// freed cells in its freeblock chain and the old cells in its unallocated gap (between the
// cell pointer array and the cell content area), and intact cells anywhere in a byte range.
//
// A table leaf cell is: payload length (varint), rowid (varint), the record header (its own
// length as a varint, then one serial type per column), the record body, and a 4-byte first
// overflow page when the payload does not fit in the page.
//
// Freeing a cell writes a 4-byte freeblock header (next freeblock, size) over the start of
// the cell: the payload length, the rowid and often the record header's length are lost.
// The rest of the header survives, so the record is rebuilt from each table's schema: the
// header is tried at every place the two lost varints can have left it, the rowid alias
// column (always stored as NULL) fills a serial type the freeblock header overwrote, and a
// hypothesis counts only when every serial type fits the table and the body ends inside
// the freeblock. A freeblock that merged several neighbouring cells holds the later ones
// intact after the first.
//
// A new cell is taken from the end of a freeblock (or from the top of the gap), so the tail
// of an old cell there is often overwritten by a live cell that starts right where the free
// space ends. When no whole record fits whose end the page confirms, a record whose header
// lies whole in the free space, fitting every column of its table (or as many as its
// surviving length byte says), and whose body runs into such a live cell is kept with the
// columns that lie before that cell; the `plausible` check sees which column was the first
// lost (Record::cutAt) and says whether what is left is enough.
//
// Every length read from the page is checked against the page: a damaged page gives fewer
// rows, never a read outside it.
#pragma once

#include "engine/recover/TableMatch.h"
#include "engine/recover/Values.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::recover {

// Where in a page a record lay.
enum class Spot : uint8_t { Live, Freeblock, Unallocated };

class CellReader {
public:
    using Sink = std::function<void(int table, const Record& record, Spot spot)>;
    // Copies page `pageNo` (pageSize bytes) into `out`; false when there is no such page.
    using PageFetch = std::function<bool(uint32_t pageNo, std::vector<uint8_t>& out)>;

    // `wanted[t]`: records of table t are delivered; others are only matched, so that a row
    // of another table is not taken for one of the wanted tables.
    CellReader(const TableSet& tables, std::vector<bool> wanted, int usableSize);

    // Overflow pages of live cells are read through `fetch`, at most `budget` of them in all (a
    // chain that loops, or many cells sharing one, cannot make the reader read forever);
    // without it, or past the budget, the columns past a cell's local part stay NULL.
    void setOverflowFetch(PageFetch fetch, int64_t budget) {
        fetch_ = std::move(fetch);
        overflowBudget_ = budget;
    }

    // A check of a decoded row's values (an id that must exist, a flag that must be 0 or
    // 1): a rebuilt cell start whose values fail it was a wrong guess. It also says whether a
    // record that lost its tail (cutAt >= 0) kept the columns that matter.
    using Plausible = std::function<bool(int table, const Record& record)>;
    void setPlausible(Plausible check) { plausible_ = std::move(check); }

    // A page image numbered `pageNo` (page 1 has the database header first). Pages that are
    // not table leaf pages give nothing. Live cells are delivered only when `liveCells`, and
    // not those whose key is in `skip` (sorted: cells of a newer version of the page).
    void scanLeafPage(const uint8_t* page, uint32_t pageNo, bool liveCells, const Sink& sink,
                      const std::vector<uint64_t>* skip = nullptr);

    // The keys of the live cells of a table leaf page, sorted: the same rowid and local
    // payload bytes give the same key.
    void cellKeys(const uint8_t* page, uint32_t pageNo, std::vector<uint64_t>& out) const;

    // The live cells of a table leaf page (the rest of the page is not looked at). A cell
    // whose serial types fit `table` is a row of it (the page's place in that table's tree
    // says so); otherwise, and for a table of -1, the best-matching table is taken.
    void scanLiveCells(const uint8_t* page, uint32_t pageNo, int table, const Sink& sink);

    // Intact cells anywhere in [from, to) of a page, e.g. the part of a freelist trunk page
    // past its list of leaves, and (`rebuildStarts`) cells whose start a freeblock header
    // overwrote.
    void scanRegion(const uint8_t* page, int from, int to, Spot spot, const Sink& sink,
                    bool rebuildStarts = true);

private:
    bool parseCell(const uint8_t* page, int at, int end, bool live, Record& rec, int& table,
                   int& cellEnd);
    // True when no carved cell can start at `p`, `room` bytes before the end of its region.
    bool cannotStartCell(const uint8_t* p, int room) const;
    // Rebuilds the record of a freed cell at f whose start a freeblock header overwrote, in
    // [f, e), preferring one that ends at `target`, else one followed by the overwritten
    // start of another freed cell, whose size may take it up to `nextLimit`.
    bool rebuild(const uint8_t* page, int f, int e, int target, int nextLimit, Record& rec,
                 int& table, int& recEnd, int* score = nullptr);
    void scanFreeblock(const uint8_t* page, int f, int e, const Sink& sink);
    // Decodes the body of types_; the columns past `available` read NULL, and with
    // `tailLost` the first of them is the record's cutAt.
    bool decodeBody(const uint8_t* body, int64_t available, Record& rec,
                    bool tailLost = false) const;
    bool acceptable(int table, const Record& rec) const;
    uint64_t cellKey(const uint8_t* page, int off) const;
    // Whether a live cell of the page being scanned starts at `off`.
    bool liveCellAt(int off) const;

    const TableSet& tables_;
    std::vector<bool> wanted_;
    std::vector<int> wantedList_; // the wanted tables that have columns
    // rivals_[t]: for a wanted table t, the tables that win over it when they fit too
    std::vector<std::vector<int>> rivals_;
    // Whether types_, which fit table t, go to t and not to a table that fits them better.
    bool bestFit(int t) const;
    int usable_;
    int maxCols_;
    PageFetch fetch_;
    int64_t overflowBudget_ = 0;
    Plausible plausible_;
    std::vector<uint64_t> types_;
    std::vector<uint64_t> walked_; // scratch of rebuild(), sized for the widest table
    std::vector<int> ends_;
    std::vector<int64_t> sums_;
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> overflow_;
    // Records being decoded, kept so that their buffers serve the next cell.
    Record trial_;   // a rebuilt record being checked
    Record cell_;    // a cell of a page or a region
    Record best_;    // the best start of a cell in a freeblock so far
    Record attempt_; // another start tried
    Record cut_;     // a rebuilt record that lost its tail, kept as a last resort
    // The cell pointer array of the table leaf page scanLeafPage() is on (none otherwise).
    const uint8_t* ptrs_ = nullptr;
    int ptrCount_ = 0;
    int forced_ = -1;            // the table live cells belong to when they fit it
    bool firstTypeOk_[256] = {}; // by the first byte of a record's first serial type
};

} // namespace kestrova::recover
