#include "engine/recover/CellReader.h"

#include "engine/FormatRead.h"

#include <algorithm>
#include <cstring>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

constexpr int kFreeblockHeader = layout::kFreeblockHeaderSize;
// Free space of up to 3 bytes is counted as fragment instead of a freeblock, so sizes that
// neighbouring freed cells record can be off by that much.
constexpr int kMaxFragment = 3;
// The record header of a rebuilt cell starts at most 10 bytes after its freeblock header, and a
// whole cell's payload length and rowid take at least two bytes before its record header: a
// whole cell holding the same record starts at most this far after the freeblock header.
constexpr int kLongestCellStart = 8;
// A payload larger than this is no cell of a contacts or message table (nor a sane one).
constexpr uint64_t kMaxPayload = layout::kMaxCellPayload;

// Calls `cell(offset)` for each live cell of a table leaf page; false when it is no table leaf
// page or its cell count runs past the page (its pointers are then not to be trusted).
template <typename Cell>
bool forEachLiveCell(const uint8_t* page, uint32_t pageNo, int usable, const Cell& cell) {
    layout::PageHeader h;
    if (!layout::decodePageHeader(page, pageNo, usable, h) || h.type != layout::kLeafTablePage ||
        !h.pointersFit())
        return false;
    const int ptrEnd = static_cast<int>(h.pointersEnd());
    for (int k = 0; k < h.cellCount; ++k) {
        const int off = h.cellOffset(page, k);
        if (off >= ptrEnd && off < usable)
            cell(off);
    }
    return true;
}

} // namespace

CellReader::CellReader(const TableSet& tables, std::vector<bool> wanted, int usableSize)
    : tables_(tables), wanted_(std::move(wanted)), usable_(usableSize),
      maxCols_(tables.maxColumns()) {
    wanted_.resize(tables_.tables().size(), false);
    // A record of a wanted table starts with a serial type its first column can hold. A
    // first byte of 0x80 or more starts a longer varint: a serial type of 128 or more, a
    // text or blob of 58 bytes or more.
    for (size_t t = 0; t < tables_.tables().size(); ++t) {
        const TableDef& def = tables_.tables()[t];
        if (!wanted_[t] || def.columns.empty())
            continue;
        for (uint64_t b = 0; b < 0x80; ++b)
            firstTypeOk_[b] = firstTypeOk_[b] || TableSet::columnFits(def.columns[0], b);
        const bool longOk =
            TableSet::columnFits(def.columns[0], 128) || TableSet::columnFits(def.columns[0], 129);
        for (size_t b = 0x80; b < 0x100; ++b)
            firstTypeOk_[b] = firstTypeOk_[b] || longOk;
    }
    rivals_.resize(wanted_.size());
    for (size_t t = 0; t < wanted_.size(); ++t) {
        if (!wanted_[t] || tables_.tables()[t].columns.empty())
            continue;
        wantedList_.push_back(static_cast<int>(t));
        rivals_[t] = tables_.rivals(static_cast<int>(t));
    }
    walked_.resize(static_cast<size_t>(maxCols_) + 1);
    ends_.resize(static_cast<size_t>(maxCols_) + 2);
    sums_.resize(static_cast<size_t>(maxCols_) + 2);
}

bool CellReader::decodeBody(const uint8_t* body, int64_t available, Record& rec,
                            bool tailLost) const {
    // The columns' buffers are reused from the record's last use.
    rec.cols.resize(types_.size());
    rec.cutAt = -1;
    int64_t at = 0;
    for (size_t c = 0; c < types_.size(); ++c) {
        const uint64_t t = types_[c];
        const int64_t w = layout::serialWidth(t);
        if (w < 0)
            return false;
        if (at + w <= available) {
            decodeValue(t, body + at, rec.cols[c]);
        } else {
            // In an overflow page that could not be read, or lost with the cell's tail.
            decodeValue(0, nullptr, rec.cols[c]);
            if (tailLost && rec.cutAt < 0)
                rec.cutAt = static_cast<int>(c);
        }
        at += w;
    }
    return true;
}

bool CellReader::acceptable(int table, const Record& rec) const {
    if (table < 0 || !wanted_[static_cast<size_t>(table)])
        return false;
    const TableDef& def = tables_.tables()[static_cast<size_t>(table)];
    bool any = false;
    for (size_t k = 0; k < rec.cols.size(); ++k) {
        const Value& v = rec.cols[k];
        if (v.type == Value::Type::Text && !validUtf8(v.s))
            return false;
        if (!v.isNull() && static_cast<int>(k) != def.rowidAlias)
            any = true;
    }
    // Whether what a record that lost its tail kept is enough, only the caller can say.
    return any && (plausible_ ? plausible_(table, rec) : rec.cutAt < 0);
}

bool CellReader::parseCell(const uint8_t* page, int at, int end, bool live, Record& rec, int& table,
                           int& cellEnd) {
    layout::TableLeafCell cell;
    if (!layout::readTableLeafCell(page, at, end, usable_, cell) || cell.payload < 2 ||
        cell.payload > kMaxPayload)
        return false;
    const uint64_t payload = cell.payload;
    const uint8_t* hdr = page + cell.payloadAt;
    // The part of the payload kept in the page; the rest lies in overflow pages.
    const int64_t u = usable_;
    const int64_t local = cell.local;
    const bool overflow = cell.overflows();
    if (overflow && !live)
        return false; // a carved cell's overflow pages are long reused
    if (cell.end() > end)
        return false;
    uint64_t hdrLen = 0;
    const int n3 = layout::readVarint(hdr, hdr + local, hdrLen);
    if (n3 == 0 || hdrLen < static_cast<uint64_t>(n3) + 1 ||
        hdrLen > static_cast<uint64_t>(local) || !firstTypeOk_[hdr[n3]])
        return false;
    types_.clear();
    const uint8_t* q = hdr + n3;
    const uint8_t* hdrEnd = hdr + hdrLen;
    uint64_t bodyBytes = 0;
    while (q < hdrEnd) {
        uint64_t t = 0;
        const int n = layout::readVarint(q, hdrEnd, t);
        if (n == 0 || static_cast<int>(types_.size()) >= maxCols_)
            return false;
        const int64_t w = layout::serialWidth(t);
        if (w < 0)
            return false;
        bodyBytes += static_cast<uint64_t>(w);
        if (hdrLen + bodyBytes > payload)
            return false; // the columns would not fit in the payload
        types_.push_back(t);
        q += n;
    }
    if (hdrLen + bodyBytes != payload)
        return false;
    table = forced_ >= 0 && tables_.fits(forced_, types_) ? forced_ : tables_.match(types_);
    if (table < 0 || !wanted_[static_cast<size_t>(table)])
        return false;

    const uint8_t* body = hdr + hdrLen;
    int64_t available = local - static_cast<int64_t>(hdrLen);
    if (overflow) {
        // Gather the payload from the overflow chain as far as it can be read.
        layout::gatherPayload(
            hdr, local, layout::loadU32(hdr + local), static_cast<int64_t>(payload), u,
            overflowBudget_,
            [&](uint32_t pageNo, std::vector<uint8_t>& out) {
                return fetch_ && fetch_(pageNo, out);
            },
            payload_, overflow_);
        body = payload_.data() + hdrLen;
        available = static_cast<int64_t>(payload_.size()) - static_cast<int64_t>(hdrLen);
    }
    if (!decodeBody(body, available, rec))
        return false;
    rec.rowid = static_cast<int64_t>(cell.rowid);
    cellEnd = static_cast<int>(cell.end());
    return acceptable(table, rec);
}

bool CellReader::bestFit(int t) const {
    for (int r : rivals_[static_cast<size_t>(t)]) {
        if (tables_.tables()[static_cast<size_t>(r)].columns.size() < types_.size())
            break; // too few columns, and so are the rest
        if (tables_.fits(r, types_))
            return false;
    }
    return true;
}

inline bool CellReader::cannotStartCell(const uint8_t* p, int room) const {
    // The first checks of parseCell() for a carved cell, made without bounds checks where the
    // room allows: its payload has no overflow, so its length is a varint of at most 3 bytes
    // and at most the page's largest local payload; the payload fits the room after the
    // rowid; the header length counts at least itself and one serial type, and the first
    // serial type fits a wanted table.
    constexpr int kLongest = 3 + 9 + 2;
    if (room < kLongest)
        return false; // near the end: left to the full parse
    uint64_t payload = p[0];
    int n = 1;
    if (payload >= 0x80) {
        if (p[1] >= 0x80)
            return p[2] >= 0x80 || ((payload & 0x7f) << 14 | uint64_t{p[1] & 0x7fu} << 7 | p[2]) >
                                       static_cast<uint64_t>(layout::tableMaxLocal(usable_));
        payload = (payload & 0x7f) << 7 | p[1];
        n = 2;
    }
    if (payload < 2 || payload > static_cast<uint64_t>(layout::tableMaxLocal(usable_)))
        return true;
    int rowidBytes = 1;
    while (rowidBytes < 9 && p[n + rowidBytes - 1] >= 0x80)
        ++rowidBytes;
    n += rowidBytes;
    if (static_cast<uint64_t>(n) + payload > static_cast<uint64_t>(room))
        return true;
    const uint8_t hdrLen = p[n];
    return hdrLen < 0x80 && (hdrLen < 2 || hdrLen > payload || !firstTypeOk_[p[n + 1]]);
}

bool CellReader::rebuild(const uint8_t* page, int f, int e, int target, int nextLimit, Record& rec,
                         int& table, int& recEnd, int* scoreOut) {
    // The freeblock header covers [f, f + 4). The payload-length and rowid varints took at
    // least two bytes, so the record header starts at f + 2 or later.
    const int lost = f + kFreeblockHeader;
    int bestEnd = -1;
    int bestScore = -1;
    std::vector<int>& ends = ends_; // ends[c]: where the header ends after c serial types
    std::vector<uint64_t>& walked = walked_;
    std::vector<int64_t>& sums = sums_; // sums[c]: body bytes of the first c columns
    int cutTable = -1;                  // the table of a record that lost its tail, kept in cut_
    for (size_t w = 0; w < wantedList_.size() && bestScore < 2; ++w) {
        const size_t t = static_cast<size_t>(wantedList_[w]);
        const TableDef& def = tables_.tables()[t];
        const int full = static_cast<int>(def.columns.size());
        const int fewest = std::max(1, full - TableSet::kMaxMissingColumns);
        // Starts whose header length byte survived come first: that byte confirms them and
        // fixes their column count. Then the two starts whose length byte the freeblock
        // header overwrote (f + 2 and f + 3).
        for (int k = 0; k < 9 && bestScore < 2; ++k) {
            const int h = k < 7 ? lost + k : f + 2 + (k - 7);
            if (h >= e)
                continue;
            // The varint before the header must have ended there.
            if (h - 1 >= lost && (page[h - 1] & 0x80) != 0)
                continue;
            // A header length byte that survived fixes where the serial types end: one per
            // column, at least `fewest` of them, in fewer than 0x80 bytes.
            const int knownEnd = h >= lost ? h + page[h] : -1;
            if (h >= lost && (page[h] < fewest + 1 || page[h] >= 0x80 || knownEnd > e))
                continue;
            // The first serial type, when it survived, must fit the first column.
            if (h + 1 >= lost && h + 1 < e && page[h + 1] < 0x80 &&
                !tables_.fits(static_cast<int>(t), 0, page[h + 1]))
                continue;
            // Walk as many serial types as the table has columns (up to the known end).
            int pos = h + 1;
            int n = 0; // serial types walked
            ends[0] = pos;
            sums[0] = 0;
            for (int c = 0; c < full; ++c) {
                uint64_t st = 0;
                int64_t w = 0;
                if (pos < lost) {
                    if (!def.columns[static_cast<size_t>(c)].rowidAlias)
                        break;
                    pos += 1;
                } else {
                    const int len = layout::readVarint(page + pos, page + e, st);
                    w = len == 0 ? -1 : layout::serialWidth(st);
                    // A serial type the column cannot hold ends every hypothesis here.
                    if (w < 0 || !tables_.fits(static_cast<int>(t), c, st))
                        break;
                    pos += len;
                }
                walked[static_cast<size_t>(n)] = st;
                ++n;
                ends[static_cast<size_t>(n)] = pos;
                sums[static_cast<size_t>(n)] = sums[static_cast<size_t>(n) - 1] + w;
                if (pos - h >= 0x80 || (knownEnd >= 0 && pos >= knownEnd))
                    break; // a header this long would have a two-byte length
            }
            const int walkedCols = n;
            for (int cols = std::min(full, walkedCols); cols >= fewest; --cols) {
                const int hdrEnd = ends[static_cast<size_t>(cols)];
                const int hdrLen = hdrEnd - h;
                if (hdrLen >= 0x80 || (h >= lost && page[h] != hdrLen))
                    continue;
                const int64_t bodyBytes = sums[static_cast<size_t>(cols)];
                const int64_t end = hdrEnd + bodyBytes;
                if (end <= lost)
                    continue;
                if (end > e) {
                    // The tail may lie under the live cell that starts at e. The header must
                    // be whole and its column count fixed: by its length byte, or by taking
                    // every column of the table.
                    if (cutTable < 0 && hdrEnd <= e && (h >= lost || cols == full) && e < usable_ &&
                        liveCellAt(e)) {
                        types_.assign(walked.begin(), walked.begin() + cols);
                        Record& r = cut_;
                        if (bestFit(static_cast<int>(t)) &&
                            decodeBody(page + hdrEnd, e - hdrEnd, r, true) &&
                            acceptable(static_cast<int>(t), r))
                            cutTable = static_cast<int>(t);
                    }
                    continue;
                }
                types_.assign(walked.begin(), walked.begin() + cols);
                // Each serial type fit its column on the walk; another table must not fit better.
                if (!bestFit(static_cast<int>(t)))
                    continue;
                Record& r = trial_;
                if (!decodeBody(page + hdrEnd, bodyBytes, r) || !acceptable(static_cast<int>(t), r))
                    continue;
                // Where the record ends tells the true column count from a wrong one: a
                // freed cell that was not merged with a neighbour fills its freeblock
                // exactly; otherwise the next freed cell may follow at once, its start
                // overwritten by a freeblock header: a size that stays inside the limit and
                // a next freeblock further on than its end (or none).
                int score = 0;
                if (end == target) {
                    score = 2;
                } else if (end + kFreeblockHeader <= e) {
                    const auto [next, size] = layout::decodeFreeblock(page + end);
                    if (size >= kFreeblockHeader && end + size <= nextLimit &&
                        (next == 0 || (next >= end + size && next < usable_)))
                        score = 1;
                }
                if (bestEnd < 0 || score > bestScore) {
                    std::swap(rec, r);
                    table = static_cast<int>(t);
                    bestEnd = static_cast<int>(end);
                    bestScore = score;
                }
                if (h >= lost || bestScore == 2)
                    break; // the header's length byte fixed the column count
            }
        }
    }
    if (cutTable >= 0 && bestScore <= 0) {
        // No whole record that its end confirms: the one that lost its tail to the live cell
        // at e, whose header fits the table whole.
        std::swap(rec, cut_);
        table = cutTable;
        bestEnd = e;
        bestScore = 0;
    }
    if (bestEnd < 0)
        return false;
    rec.rowid.reset();
    recEnd = bestEnd;
    if (scoreOut)
        *scoreOut = bestScore;
    return true;
}

void CellReader::scanRegion(const uint8_t* page, int from, int to, Spot spot, const Sink& sink,
                            bool rebuildStarts) {
    from = std::max(from, 0);
    to = std::min(to, usable_);
    int at = from;
    Record& rec = cell_;
    while (at + 3 < to) {
        int table = -1, end = 0;
        if (page[at] != 0 && !cannotStartCell(page + at, to - at) &&
            parseCell(page, at, to, false, rec, table, end) && end > at) {
            sink(table, rec, spot);
            at = end;
            continue;
        }
        // A cell freed on its own got a freeblock header over its start, and kept it when
        // the cell content area later shrank past it: a next-freeblock offset (0 or further
        // on, past this block: freeblocks neither overlap nor go back) and a size that stays
        // in the page mark such a start.
        auto freedStart = [&](int x, int& size) {
            const auto [next, blockSize] = layout::decodeFreeblock(page + x);
            size = blockSize;
            return size > kFreeblockHeader + 2 && x + size <= usable_ &&
                   (next == 0 || (next >= x + size && next < usable_));
        };
        int size = 0;
        if (rebuildStarts && freedStart(at, size)) {
            int score = -1;
            if (rebuild(page, at, std::min(at + size, to), at + size, usable_, rec, table, end,
                        &score) &&
                end > at) {
                // The zeros before a header whose next offset is not 0 read as a header of
                // their own, with that offset for a size: a start up to three bytes on whose
                // record ends where its size says is the true one.
                for (int x = at + 1; score < 2 && x <= at + 3 && x + kFreeblockHeader < to; ++x) {
                    int xSize = 0, xTable = -1, xEnd = 0, xScore = -1;
                    if (freedStart(x, xSize) &&
                        rebuild(page, x, std::min(x + xSize, to), x + xSize, usable_, attempt_,
                                xTable, xEnd, &xScore) &&
                        xScore == 2) {
                        std::swap(rec, attempt_);
                        table = xTable;
                        end = xEnd;
                        at = x;
                        score = xScore;
                    }
                }
                // A whole cell that starts a few bytes on and ends where the rebuilt record
                // does is the same row with its rowid: what looked like a freeblock header
                // was the bytes before it.
                for (int p = at + 1; p <= at + kLongestCellStart && p < end; ++p) {
                    int t = -1, wholeEnd = 0;
                    if (parseCell(page, p, to, false, trial_, t, wholeEnd) && wholeEnd == end) {
                        std::swap(rec, trial_);
                        table = t;
                        break;
                    }
                }
                sink(table, rec, spot);
                at = end;
                continue;
            }
        }
        ++at;
    }
}

void CellReader::scanFreeblock(const uint8_t* page, int f, int e, const Sink& sink) {
    // Neighbouring freed cells merge into one freeblock, and each of them had its start
    // overwritten by a freeblock header when it was freed on its own: the cells are taken
    // one after the other, each rebuilt or read whole, with up to 3 bytes of fragment
    // between them. What follows a cell that cannot be made out is searched for whole cells.
    int x = f;
    bool first = true;
    Record& rec = best_;
    while (x + kFreeblockHeader < e) {
        int table = -1, end = 0;
        bool got = false;
        // The cell starts here or after up to 3 bytes of fragment; a whole cell wins over a
        // rebuilt one at the same start.
        int bestScore = -1;
        for (int skip = 0; skip <= kMaxFragment && x + skip + kFreeblockHeader < e; ++skip) {
            const int at = x + skip;
            Record& r = attempt_;
            int t = -1, rEnd = 0, score = -1;
            if (!first && parseCell(page, at, e, false, r, t, rEnd) && rEnd > at) {
                score = 3;
            } else {
                // The size in an overwritten start, when it is one, tells where the cell ended.
                const int size = layout::decodeFreeblock(page + at).size;
                const int target = first || size < kFreeblockHeader || at + size > e + kMaxFragment
                                       ? e
                                       : std::min(at + size, e);
                if (!rebuild(page, at, e, target, e + kMaxFragment, r, t, rEnd, &score) ||
                    rEnd <= at)
                    score = -1;
            }
            if (score > bestScore) {
                bestScore = score;
                std::swap(rec, r);
                table = t;
                end = rEnd;
                got = true;
            }
            // The nearest start that makes a row wins: a fragment is the rarer case.
            if (first || got)
                break;
        }
        first = false;
        if (!got)
            break;
        sink(table, rec, Spot::Freeblock);
        x = end;
    }
    scanRegion(page, x == f ? f + kFreeblockHeader : x, e, Spot::Freeblock, sink);
}

uint64_t CellReader::cellKey(const uint8_t* page, int off) const {
    // The rowid and the payload bytes kept in the page.
    layout::TableLeafCell cell;
    if (!layout::readTableLeafCell(page, off, usable_, usable_, cell))
        return 0;
    const int64_t from = cell.payloadAt;
    const int64_t to = std::min<int64_t>(from + cell.local, usable_);
    const uint64_t h = hashBytes(0xcbf29ce484222325ull ^ cell.rowid, page + from,
                                 static_cast<size_t>(std::max<int64_t>(to - from, 0)));
    return h ^ (cell.payload << 1);
}

bool CellReader::liveCellAt(int off) const {
    for (int k = 0; k < ptrCount_; ++k) {
        if (static_cast<int>(layout::loadU16(ptrs_ + 2 * k)) == off)
            return true;
    }
    return false;
}

void CellReader::cellKeys(const uint8_t* page, uint32_t pageNo, std::vector<uint64_t>& out) const {
    forEachLiveCell(page, pageNo, usable_, [&](int off) { out.push_back(cellKey(page, off)); });
    std::sort(out.begin(), out.end());
}

void CellReader::scanLiveCells(const uint8_t* page, uint32_t pageNo, int table, const Sink& sink) {
    forced_ = table;
    forEachLiveCell(page, pageNo, usable_, [&](int off) {
        int t = -1, cellEnd = 0;
        if (parseCell(page, off, usable_, true, cell_, t, cellEnd))
            sink(t, cell_, Spot::Live);
    });
    forced_ = -1;
}

void CellReader::scanLeafPage(const uint8_t* page, uint32_t pageNo, bool liveCells,
                              const Sink& sink, const std::vector<uint64_t>* skip) {
    // The page's cell pointers, for the cells that may have taken a freed cell's tail.
    struct OnPage {
        CellReader& r;
        ~OnPage() {
            r.ptrs_ = nullptr;
            r.ptrCount_ = 0;
        }
    } onPage{*this};
    layout::PageHeader h;
    layout::decodePageHeader(page, pageNo, usable_, h);
    if (h.type != layout::kLeafTablePage) {
        // Another b-tree page (an interior page, an index page) may have been a table leaf
        // before: a root page that split, a page taken back from the freelist. Its gap still
        // holds the old cells. Only whole cells are looked for there: the old index records
        // and interior cells in such a gap are full of small numbers that read as freeblock
        // headers, and a start rebuilt from one of them hides the whole cell after it.
        if (!h.isBtree())
            return;
        const int64_t end = h.pointersEnd();
        const int gapEnd = static_cast<int>(std::min<int64_t>(h.contentStart, usable_));
        if (end < gapEnd)
            scanRegion(page, static_cast<int>(end), gapEnd, Spot::Unallocated, sink, false);
        return;
    }
    const int cells = h.cellCount;
    int ptrEnd = static_cast<int>(h.pointersEnd());
    if (!h.pointersFit()) {
        ptrEnd = usable_; // a cell count past the page: the pointers are not to be trusted
        liveCells = false;
    } else {
        ptrs_ = page + h.pointersAt();
        ptrCount_ = cells;
    }

    if (liveCells) {
        for (int k = 0; k < cells; ++k) {
            const int off = h.cellOffset(page, k);
            if (off < ptrEnd || off >= usable_)
                continue;
            if (skip != nullptr &&
                std::binary_search(skip->begin(), skip->end(), cellKey(page, off)))
                continue; // the same cell as in the page's current version
            int table = -1, cellEnd = 0;
            if (parseCell(page, off, usable_, true, cell_, table, cellEnd))
                sink(table, cell_, Spot::Live);
        }
    }

    // The freeblock chain: offsets ascend, so a loop or a step back ends it.
    int f = h.firstFreeblock;
    int prev = 0;
    while (f != 0) {
        if (f <= prev || f < ptrEnd || f + kFreeblockHeader > usable_)
            break;
        const auto [next, size] = layout::decodeFreeblock(page + f);
        if (size < kFreeblockHeader)
            break;
        const int e = std::min(f + size, usable_);
        scanFreeblock(page, f, e, sink);
        prev = f;
        f = next;
    }

    const int gapEnd = static_cast<int>(std::min<int64_t>(h.contentStart, usable_));
    if (gapEnd > ptrEnd)
        scanRegion(page, ptrEnd, gapEnd, Spot::Unallocated, sink);
}

} // namespace kestrova::recover
