// The decoders of the file format's structures (offsets in PageLayout.h), one of each for the
// carving engine and the whole-record recovery: varints, serial types, the database header,
// a b-tree page's header and cell pointers, a table leaf cell and its overflow chain, the WAL
// header and frame header, and the rollback journal's header.
//
// Each decoder reads only the bytes it is given: a length, offset or count read from a file
// is checked against them before it is used, and what does not fit gives a clear false (or a
// -1), never a read outside them. Reads from a file go through DbFile, where bytes past the
// end read as zero.
#pragma once

#include "engine/PageLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrova::engine {

class DbFile;

namespace layout {

// Decodes a varint of up to nine bytes at `p` (most significant group first; eight 7-bit
// groups, a ninth byte gives all 8 bits), not reading at or past `end`. Returns its length,
// or 0 when it runs past `end`.
inline int readVarint(const uint8_t* p, const uint8_t* end, uint64_t& v) {
    v = 0;
    for (int n = 0; n < 8; ++n) {
        if (p + n >= end)
            return 0;
        v = (v << 7) | (p[n] & 0x7F);
        if ((p[n] & 0x80) == 0)
            return n + 1;
    }
    if (p + 8 >= end)
        return 0;
    v = (v << 8) | p[8];
    return 9;
}

// The largest value a record can hold (SQLite's limit on a string or blob is below it).
inline constexpr int64_t kMaxValueBytes = int64_t{1} << 30;

// Bytes a value of `serialType` takes in a record body as the format counts them: fixed for
// the types below 12 (the reserved types 10 and 11 take none), then (N - 12) / 2 for a BLOB
// (even N) and (N - 13) / 2 for a TEXT (odd N).
constexpr int64_t rawSerialWidth(uint64_t serialType) {
    constexpr int8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    if (serialType < 12)
        return kFixed[serialType];
    return static_cast<int64_t>((serialType - 12) / 2);
}

// The same for a record to be decoded: -1 for the reserved types 10 and 11 and for a length
// no record can have, so that sums of widths cannot overflow.
constexpr int64_t serialWidth(uint64_t serialType) {
    if (serialType == 10 || serialType == 11)
        return -1;
    const int64_t w = rawSerialWidth(serialType);
    return w > kMaxValueBytes ? -1 : w;
}

// The integer of `width` bytes (1 to 8) at `p` as a record body stores it: big-endian two's
// complement. A float (serial type 7) is the same 8 bytes taken as an IEEE double.
inline int64_t recordInt(const uint8_t* p, int width) {
    if (width <= 0)
        return 0;
    uint64_t u = 0;
    for (int k = 0; k < width; ++k)
        u = (u << 8) | p[k];
    const int shift = 64 - 8 * width; // sign-extended from its top bit
    return static_cast<int64_t>(u << shift) >> shift;
}

// The longest payload a table leaf cell keeps whole in a page of `usable` bytes.
constexpr int64_t tableMaxLocal(int64_t usable) {
    return usable - 35;
}

// The bytes of a table leaf cell's payload kept in its page when the payload is `payload`
// bytes long and the page has `usable` bytes; the rest lies in a chain of overflow pages.
constexpr int64_t tableLocalPayload(int64_t payload, int64_t usable) {
    const int64_t maxLocal = tableMaxLocal(usable);
    if (payload <= maxLocal)
        return payload;
    const int64_t minLocal = (usable - 12) * 32 / 255 - 23;
    const int64_t k = minLocal + (payload - minLocal) % (usable - 4);
    return k <= maxLocal ? k : minLocal;
}

// The longest payload an index cell keeps in a page of `usable` bytes.
constexpr int64_t indexMaxLocal(int64_t usable) {
    return (usable - 12) * 64 / 255 - 23;
}

// The database header's fields.
struct DatabaseHeader {
    bool magic = false; // starts with "SQLite format 3\0"
    int32_t pageSize = 0;
    uint8_t writeVersion = 0;
    uint8_t readVersion = 0;
    uint8_t reservedBytes = 0;
    uint32_t changeCounter = 0;
    uint32_t pageCount = 0;
    uint32_t firstTrunk = 0;
    uint32_t freePages = 0;
    uint32_t versionValidFor = 0;

    int32_t usableSize() const { return pageSize - reservedBytes; }
    // The page count is to be trusted: it was set at the current change counter.
    bool pageCountValid() const { return changeCounter == versionValidFor; }
};

// Decodes the 100 bytes of a database header at `h`.
inline DatabaseHeader decodeDatabaseHeader(const uint8_t* h) {
    DatabaseHeader d;
    d.magic = std::memcmp(h, kMagic, kMagicSize) == 0;
    d.pageSize = pageSizeFromField(loadU16(h + kPageSizeField));
    d.writeVersion = h[kWriteVersionField];
    d.readVersion = h[kReadVersionField];
    d.reservedBytes = h[kReservedBytesField];
    d.changeCounter = loadU32(h + kChangeCounterField);
    d.pageCount = loadU32(h + kPageCountField);
    d.firstTrunk = loadU32(h + kFirstTrunkField);
    d.freePages = loadU32(h + kFreePageCountField);
    d.versionValidFor = loadU32(h + kVersionValidForField);
    return d;
}

// Reads the database header of `file` (bytes past its end read as zero). False when the file
// is shorter than a header.
bool readDatabaseHeader(const DbFile& file, DatabaseHeader& out);

// A freeblock's header: the next freeblock's offset (0 ends the chain) and this block's size,
// its header included.
struct Freeblock {
    int next = 0;
    int size = 0;
};

// Decodes the freeblock header at `p` (4 bytes).
inline Freeblock decodeFreeblock(const uint8_t* p) {
    return {static_cast<int>(loadU16(p + kFreeblockNext)),
            static_cast<int>(loadU16(p + kFreeblockSize))};
}

// A b-tree page's header, decoded once, and its cell pointers.
struct PageHeader {
    int at = 0; // where the header starts in the page: 100 on page 1
    uint8_t type = 0;
    int firstFreeblock = 0;
    int cellCount = 0;
    int64_t contentStart = 0; // a field of 0 reads as 65536
    int fragmentedBytes = 0;
    uint32_t rightChild = 0; // interior pages only
    int size = 0;            // 8 on a leaf page, 12 on an interior page
    int usable = 0;          // the page's usable size the header was checked against

    bool isLeaf() const { return type == kLeafTablePage || type == kLeafIndexPage; }
    bool isInterior() const { return isInteriorPage(type); }
    bool isIndex() const { return isIndexPage(type); }
    bool isBtree() const { return isBtreePage(type); }
    // Where the cell pointer array starts and where it ends (past the usable size when the
    // cell count is damaged).
    int pointersAt() const { return at + size; }
    int64_t pointersEnd() const { return pointersAt() + int64_t{kCellPointerSize} * cellCount; }
    bool pointersFit() const { return pointersEnd() <= usable; }
    // The offset cell `k` has in the page, read from its pointer; -1 when the pointer lies
    // past the usable size (the pointers after it do as well).
    int cellOffset(const uint8_t* page, int k) const {
        const int64_t p = pointersAt() + int64_t{kCellPointerSize} * k;
        if (k < 0 || k >= cellCount || p + kCellPointerSize > usable)
            return -1;
        return static_cast<int>(loadU16(page + p));
    }
};

// Decodes the header that starts `at` bytes into `page`, a page of `usable` bytes. False when
// the header does not lie inside them. A page of another type than the four b-tree types is
// decoded as a leaf page; its type tells it apart.
inline bool decodePageHeaderAt(const uint8_t* page, int at, int usable, PageHeader& h) {
    h.at = at;
    h.usable = usable;
    h.type = at >= 0 && at < usable ? page[at + kPageType] : 0;
    h.size = isInteriorPage(h.type) ? kInteriorHeaderSize : kLeafHeaderSize;
    if (at < 0 || at + h.size > usable) {
        h.cellCount = h.firstFreeblock = h.fragmentedBytes = 0;
        h.contentStart = 0;
        h.rightChild = 0;
        return false;
    }
    const uint8_t* p = page + at;
    h.firstFreeblock = static_cast<int>(loadU16(p + kFirstFreeblock));
    h.cellCount = static_cast<int>(loadU16(p + kCellCount));
    h.contentStart = contentStartFromField(loadU16(p + kContentStart));
    h.fragmentedBytes = p[kFragmentedBytes];
    h.rightChild = h.size == kInteriorHeaderSize ? loadU32(p + kRightChild) : 0;
    return true;
}

// The header of page `pageNo` in a page image of `usable` bytes.
inline bool decodePageHeader(const uint8_t* page, uint32_t pageNo, int usable, PageHeader& h) {
    return decodePageHeaderAt(page, pageHeaderOffset(pageNo), usable, h);
}

// The header `at` bytes into the page at file position `pagePos` of `file`, a page of
// `usable` bytes (bytes past the end of the file read as zero).
bool readPageHeader(const DbFile& file, int64_t pagePos, int at, int usable, PageHeader& h);

// The longest payload a table cell of the tables read here can have (larger is damage).
inline constexpr int64_t kMaxCellPayload = int64_t{1} << 26;

// The start of a table leaf cell: its two varints and where its payload lies.
struct TableLeafCell {
    uint64_t payload = 0; // the payload's whole length
    uint64_t rowid = 0;
    int payloadAt = 0; // where the payload starts in the page
    int64_t local = 0; // its bytes kept in the page, for a payload of at most kMaxCellPayload
    bool overflows() const { return local < static_cast<int64_t>(payload); }
    // Where the cell ends: after its local payload and, when it overflows, the first overflow
    // page's number.
    int64_t end() const { return payloadAt + local + (overflows() ? kOverflowPointerSize : 0); }
};

// Decodes the payload length and rowid of the table leaf cell `at` bytes into `page`, not
// reading at or past `end`, for a page of `usable` bytes. False when a varint runs past `end`.
inline bool readTableLeafCell(const uint8_t* page, int at, int end, int64_t usable,
                              TableLeafCell& c) {
    const uint8_t* lim = page + end;
    const uint8_t* p = page + at;
    const int n1 = p < lim ? readVarint(p, lim, c.payload) : 0;
    const int n2 = n1 != 0 ? readVarint(p + n1, lim, c.rowid) : 0;
    if (n2 == 0)
        return false;
    c.payloadAt = at + n1 + n2;
    c.local = tableLocalPayload(
        static_cast<int64_t>(std::min<uint64_t>(c.payload, kMaxCellPayload)), usable);
    return true;
}

// Gathers a payload of `payload` bytes into `out`: its `local` bytes at `first`, then the
// rest along the overflow chain from page `next`, as far as it can be read. An overflow page
// holds the next page's number and usable - 4 bytes of the payload; `fetch(pageNo, buffer)`
// reads one, and a page it cannot give, or gives shorter than the usable size, ends the walk.
// `budget` counts down the pages read, across calls: a chain that loops, or many cells
// sharing one, cannot make a reader read forever.
template <typename Fetch>
void gatherPayload(const uint8_t* first, int64_t local, uint32_t next, int64_t payload,
                   int64_t usable, int64_t& budget, const Fetch& fetch, std::vector<uint8_t>& out,
                   std::vector<uint8_t>& page) {
    out.assign(first, first + local);
    const int64_t perPage = usable - kOverflowPointerSize;
    while (next != 0 && static_cast<int64_t>(out.size()) < payload && budget-- > 0 &&
           fetch(next, page) && static_cast<int64_t>(page.size()) >= usable) {
        const int64_t take = std::min<int64_t>(perPage, payload - static_cast<int64_t>(out.size()));
        out.insert(out.end(), page.begin() + kOverflowPointerSize,
                   page.begin() + kOverflowPointerSize + take);
        next = loadU32(page.data() + kOverflowNext);
    }
}

// The WAL header's fields.
struct WalHeader {
    uint32_t magic = 0;
    uint32_t format = 0;
    uint32_t pageSize = 0;
    uint32_t checkpoint = 0;
    uint32_t salt1 = 0, salt2 = 0;
    uint32_t checksum1 = 0, checksum2 = 0;
    bool magicOk() const { return (magic & ~uint32_t{1}) == kWalMagic; }
    bool bigEndianChecksums() const { return (magic & 1) != 0; }
};

inline WalHeader decodeWalHeader(const uint8_t* h) {
    WalHeader w;
    w.magic = loadU32(h + kWalMagicField);
    w.format = loadU32(h + kWalFormatField);
    w.pageSize = loadU32(h + kWalPageSizeField);
    w.checkpoint = loadU32(h + kWalCheckpointField);
    w.salt1 = loadU32(h + kWalSalt1Field);
    w.salt2 = loadU32(h + kWalSalt2Field);
    w.checksum1 = loadU32(h + kWalChecksum1Field);
    w.checksum2 = loadU32(h + kWalChecksum2Field);
    return w;
}

// A WAL frame header's fields.
struct WalFrameHeader {
    uint32_t pageNo = 0;
    uint32_t commitSize = 0; // the database's size in pages after a commit frame, else 0
    uint32_t salt1 = 0, salt2 = 0;
    uint32_t checksum1 = 0, checksum2 = 0;
};

inline WalFrameHeader decodeFrameHeader(const uint8_t* h) {
    WalFrameHeader f;
    f.pageNo = loadU32(h + kFramePageNo);
    f.commitSize = loadU32(h + kFrameCommitSize);
    f.salt1 = loadU32(h + kFrameSalt1);
    f.salt2 = loadU32(h + kFrameSalt2);
    f.checksum1 = loadU32(h + kFrameChecksum1);
    f.checksum2 = loadU32(h + kFrameChecksum2);
    return f;
}

// The rollback journal header's fields (its first kJournalHeaderFields bytes).
struct JournalHeader {
    bool magic = false;
    uint32_t recordCount = 0;
    uint32_t nonce = 0;
    uint32_t dbPages = 0;
    uint32_t sectorSize = 0;
    uint32_t pageSize = 0;
};

inline JournalHeader decodeJournalHeader(const uint8_t* h) {
    JournalHeader j;
    j.magic = std::memcmp(h, kJournalMagic, kJournalMagicSize) == 0;
    j.recordCount = loadU32(h + kJournalRecordCount);
    j.nonce = loadU32(h + kJournalNonce);
    j.dbPages = loadU32(h + kJournalDbPages);
    j.sectorSize = loadU32(h + kJournalSectorSize);
    j.pageSize = loadU32(h + kJournalPageSize);
    return j;
}

} // namespace layout
} // namespace kestrova::engine
