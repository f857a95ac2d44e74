#include "engine/recover/IndexCells.h"

#include "engine/FormatRead.h"

#include <algorithm>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

constexpr int kFreeblockHeader = layout::kFreeblockHeaderSize;

bool isInt(uint64_t st) {
    return (st >= 1 && st <= 6) || st == 8 || st == 9;
}
bool isText(uint64_t st) {
    return st >= 13 && (st & 1) == 1;
}

// Names, numbers and addresses hold no control characters; a rebuilt text that runs over
// the start of the next cell does.
bool plainText(const std::string& t) {
    return readableText(t) &&
           std::none_of(t.begin(), t.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; });
}

// Widths an integer serial type can give.
constexpr int kIntWidths[] = {1, 2, 3, 4, 6, 8};

} // namespace

void IndexCells::wholeRecord(const uint8_t* rec, const uint8_t* end, uint64_t payload) {
    if (payload == 0 || static_cast<int64_t>(payload) > end - rec)
        return;
    const uint8_t* recEnd = rec + payload;
    uint64_t hlen = 0;
    const int n = layout::readVarint(rec, recEnd, hlen);
    if (n == 0 || hlen < 3 || hlen > 8 || static_cast<int64_t>(hlen) > recEnd - rec)
        return;
    uint64_t st[3] = {0, 0, 0};
    int cols = 0;
    const uint8_t* p = rec + n;
    while (p < rec + hlen && cols < 3) {
        const int m = layout::readVarint(p, rec + hlen, st[cols]);
        if (m == 0)
            return;
        p += m;
        ++cols;
    }
    if (p != rec + hlen)
        return;
    const uint8_t* body = rec + hlen;
    int64_t total = 0;
    for (int k = 0; k < cols; ++k) {
        const int64_t w = layout::serialWidth(st[k]);
        if (w < 0)
            return;
        total += w;
    }
    if (total != recEnd - body)
        return;
    if (cols == 3 && isInt(st[0]) && isText(st[1]) && isInt(st[2])) {
        const Value key = decodeValue(st[0], body);
        if (!wantedKey(key.i))
            return;
        const int64_t tw = layout::serialWidth(st[1]);
        const Value rowid = decodeValue(st[2], body + layout::serialWidth(st[0]) + tw);
        IndexKeyText t{key.i,
                       std::string(reinterpret_cast<const char*>(body) + layout::serialWidth(st[0]),
                                   static_cast<size_t>(tw)),
                       rowid.i};
        if (plainText(t.text))
            texts_(t);
    } else if (cols == 2 && isInt(st[0]) && isInt(st[1])) {
        const Value key = decodeValue(st[0], body);
        const Value rowid = decodeValue(st[1], body + layout::serialWidth(st[0]));
        scratch_.assign(1, IndexKeyPair{key.i, rowid.i});
        pairs_(scratch_);
    }
}

void IndexCells::freedCell(const uint8_t* cell, int size) {
    // A cell of one byte of payload length, then the record. Lost: that byte, the header's
    // length and the first two serial types (one of them, with a two-byte text type).
    const uint8_t* end = cell + size;
    // (small integer, text, rowid): the rowid's serial type survives after the text's.
    for (int textTypeBytes = 1; textTypeBytes <= 2; ++textTypeBytes) {
        const int hlen = 2 + textTypeBytes + 1;
        const uint8_t* rowidType = cell + 1 + hlen - 1;
        if (rowidType >= end || !isInt(*rowidType))
            continue;
        const int64_t rw = layout::serialWidth(*rowidType);
        const uint8_t* body = cell + 1 + hlen;
        for (int kw : {1, 2}) {
            const int64_t tl = end - body - kw - rw;
            if (tl < 1 || (textTypeBytes == 1) != (tl * 2 + 13 < 128) ||
                !wantedKey(layout::recordInt(body, kw)))
                continue;
            IndexKeyText t{
                layout::recordInt(body, kw),
                std::string(reinterpret_cast<const char*>(body) + kw, static_cast<size_t>(tl)),
                // The constants 0 and 1 (types 8 and 9) take no byte of the body.
                decodeValue(*rowidType, body + kw + tl).i};
            if (t.key > 0 && t.rowid > 0 && plainText(t.text))
                texts_(t);
        }
    }
    // (integer, rowid): both serial types lost; every split of the body.
    const int bodyBytes = size - kFreeblockHeader;
    scratch_.clear();
    for (int a : kIntWidths) {
        for (int b : kIntWidths) {
            if (a + b != bodyBytes)
                continue;
            const uint8_t* body = cell + kFreeblockHeader;
            const IndexKeyPair pair{layout::recordInt(body, a), layout::recordInt(body + a, b)};
            if (pair.key > 0 && pair.rowid > 0)
                scratch_.push_back(pair);
        }
    }
    if (!scratch_.empty())
        pairs_(scratch_);
}

void IndexCells::freedBlock(const uint8_t* page, int from, int to) {
    // Neighbouring freed cells merge into one freeblock; each but the first keeps the header
    // written when it was freed, whose size reaches the end of the block it then started: the
    // end of a later cell or of the whole block. The cells are found from the end, the nearest
    // such header first.
    int end = to;
    if (ends_.size() < static_cast<size_t>(usable_) + 1)
        ends_.assign(static_cast<size_t>(usable_) + 1, 0);
    ends_[static_cast<size_t>(to)] = 1;
    while (end - from > kFreeblockHeader) {
        // A cell freed next to a freeblock joined it at once and kept its own start whole.
        int start = from;
        bool whole = false;
        for (int y = end - kFreeblockHeader; y > from + kFreeblockHeader; --y) {
            const int reach = y + layout::decodeFreeblock(page + y).size;
            if (reach >= end && reach <= to && ends_[static_cast<size_t>(reach)] != 0) {
                start = y;
                break;
            }
            if (page[y] + 1 == end - y && page[y + 1] >= 3 && page[y + 1] <= 5 &&
                isInt(page[y + 2])) {
                start = y;
                whole = true;
                break;
            }
        }
        if (whole)
            wholeRecord(page + start + 1, page + end, page[start]);
        else
            freedCell(page + start, end - start);
        end = start;
        ends_[static_cast<size_t>(end)] = 1;
    }
    // The marks go with the block.
    for (int k = from; k <= to; ++k)
        ends_[static_cast<size_t>(k)] = 0;
}

void IndexCells::gap(const uint8_t* page, int from, int to) {
    // Whole cells that a deletion at the top of the cell content area left behind: each
    // place that starts a short record of one of the two shapes.
    for (int at = from; at + 4 <= to; ++at) {
        const uint8_t payload = page[at];
        if (payload >= 0x80 || payload < 3 || at + 1 + payload > to)
            continue;
        const uint8_t hlen = page[at + 1];
        if (hlen != 3 && hlen != 4 && hlen != 5)
            continue;
        if (!isInt(page[at + 2]))
            continue;
        wholeRecord(page + at + 1, page + to, payload);
    }
}

bool IndexCells::isIndexPage(const uint8_t* page, uint32_t pageNo) {
    return layout::isIndexPage(page[layout::pageHeaderOffset(pageNo)]);
}

namespace {

// Calls each(record, payload) for every live cell of an index page that lies whole in it.
template <typename Each>
void forLiveCells(const uint8_t* page, uint32_t pageNo, int usable, const Each& each) {
    layout::PageHeader h;
    if (!layout::decodePageHeader(page, pageNo, usable, h) || !h.isIndex() || !h.pointersFit())
        return;
    const int ptrEnd = static_cast<int>(h.pointersEnd());
    const int64_t maxLocal = layout::indexMaxLocal(usable);
    const uint8_t* end = page + usable;
    for (int k = 0; k < h.cellCount; ++k) {
        const int off = h.cellOffset(page, k);
        if (off < ptrEnd || off >= usable)
            continue;
        // An interior cell's left child comes before its payload.
        const uint8_t* cell = page + off + (h.isInterior() ? layout::kChildPageSize : 0);
        if (cell >= end)
            continue;
        uint64_t payload = 0;
        const int n = layout::readVarint(cell, end, payload);
        if (n == 0 || static_cast<int64_t>(payload) > maxLocal ||
            static_cast<int64_t>(payload) > end - (cell + n))
            continue;
        each(cell + n, payload);
    }
}

} // namespace

void IndexCells::cellHashes(const uint8_t* page, uint32_t pageNo, int usableSize,
                            std::vector<uint64_t>& out) {
    out.clear();
    if (usableSize < layout::kMinUsableSize || !isIndexPage(page, pageNo))
        return;
    forLiveCells(page, pageNo, usableSize, [&](const uint8_t* rec, uint64_t payload) {
        out.push_back(hashBytes(0, rec, static_cast<size_t>(payload)));
    });
    std::sort(out.begin(), out.end());
}

void IndexCells::scan(const uint8_t* page, uint32_t pageNo, bool liveCells,
                      const std::vector<uint64_t>* skip) {
    if (usable_ < layout::kMinUsableSize || usable_ > pageSize_)
        return;
    layout::PageHeader h;
    if (!layout::decodePageHeader(page, pageNo, usable_, h) || !h.isIndex() || !h.pointersFit())
        return;
    const int64_t contentStart = h.contentStart;
    const int ptrEnd = static_cast<int>(h.pointersEnd());
    const uint8_t* end = page + usable_;
    if (liveCells) {
        forLiveCells(page, pageNo, usable_, [&](const uint8_t* rec, uint64_t payload) {
            if (skip != nullptr &&
                std::binary_search(skip->begin(), skip->end(),
                                   hashBytes(0, rec, static_cast<size_t>(payload))))
                return; // the same record as in the page's current version
            wholeRecord(rec, end, payload);
        });
    }
    if (h.type != layout::kLeafIndexPage)
        return;
    // The freeblock chain: ascending offsets, each block inside the page.
    int fb = h.firstFreeblock;
    int steps = 0;
    while (fb != 0 && steps++ < usable_ / 4) {
        if (fb < ptrEnd || fb + kFreeblockHeader > usable_)
            break;
        const auto [next, size] = layout::decodeFreeblock(page + fb);
        if (size < kFreeblockHeader || fb + size > usable_)
            break;
        // A block zeroed on freeing (secure delete) holds nothing: a freed record's bytes
        // after the freeblock header start with a serial type or a value.
        if (size >= 8 && (page[fb + 4] | page[fb + 5] | page[fb + 6] | page[fb + 7]) != 0)
            freedBlock(page, fb, fb + size);
        if (next != 0 && next <= fb + size)
            break;
        fb = next;
    }
    if (ptrEnd < contentStart && contentStart <= usable_)
        gap(page, ptrEnd, static_cast<int>(contentStart));
}

} // namespace kestrova::recover
