// The layout of an SQLite 3 database file and of the two side files SQLite leaves beside it,
// as far as the engines read them. Every multi-byte integer is big-endian. Pages are numbered
// from 1; page n starts at file offset (n - 1) * page size. Offsets below are from the start
// of the file (database header, WAL header, journal header), of the page (page header) or of
// the structure named. The decoders of these structures are in FormatRead.h.
//
//   Database header (first 100 bytes of page 1)
//      0  16  the magic "SQLite format 3" and its NUL
//     16   2  page size in bytes; the value 1 stands for 65536
//     18   1  write version, 19 1 read version: 1 rollback journal, 2 write-ahead log
//     20   1  bytes reserved at the end of every page; the rest is the usable size
//     24   4  file change counter
//     28   4  database size in pages, valid when the change counter equals offset 92
//     32   4  first freelist trunk page, 0 when the freelist is empty
//     36   4  number of free pages
//     92   4  the change counter the page count was last set at ("version valid for")
//
//   B-tree page header (at the start of every b-tree page; at offset 100 on page 1)
//      0   1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//      1   2  offset of the first freeblock, 0 when there is none
//      3   2  number of cells
//      5   2  start of the cell content area; 0 stands for 65536
//      7   1  fragmented free bytes
//      8   4  right-most child page (interior pages only)
//   The header is 8 bytes on a leaf page and 12 on an interior page; the cell pointer array
//   follows it, 2 bytes per cell, each the offset of a cell from the start of the page.
//
//   Table leaf cell
//      payload length (varint), rowid (varint), the payload's local part, then, when the
//      payload does not fit in the page, the 4-byte number of its first overflow page.
//   Interior table cell
//      0   4  left child page, then the key as a varint
//   Index cell
//      interior pages: 0 4 left child page; then the payload length (varint), the payload's
//      local part and, for a payload too long for the page, the first overflow page.
//   Overflow page
//      0   4  next overflow page, 0 on the last; then usable size - 4 bytes of payload
//
//   Freeblock (a freed cell linked into the page's chain)
//      0   2  offset of the next freeblock, 0 ends the chain
//      2   2  size of this freeblock, these four bytes included
//
//   Freelist trunk page
//      0   4  next trunk page, 0 on the last
//      4   4  number of leaf page numbers that follow
//      8      the leaf page numbers, 4 bytes each
//
//   WAL header (first 32 bytes of the -wal)
//      0   4  magic 0x377f0682 or 0x377f0683; the low bit set: big-endian checksum words
//      4   4  format version
//      8   4  page size
//     12   4  checkpoint sequence
//     16   4  salt-1, 20 4 salt-2
//     24   4  checksum-1, 28 4 checksum-2, over the first 24 bytes
//   WAL frame header (24 bytes before each page image)
//      0   4  page number
//      4   4  for a commit frame the database size in pages after it, else 0
//      8   4  salt-1, 12 4 salt-2, as in the WAL header for a frame of its generation
//     16   4  checksum-1, 20 4 checksum-2: running on from the previous frame's over the
//             first 8 bytes of this header and the page
//
//   Rollback journal header (one sector at the start of the -journal)
//      0   8  magic d9 d5 05 f9 20 a1 63 d7
//      8   4  number of records (-1: up to the end of the file)
//     12   4  nonce of the record checksums
//     16   4  the database's size in pages before the transaction
//     20   4  sector size (the header's length)
//     24   4  page size
//   Journal record
//      0   4  page number, then the page as it was, then a 4-byte checksum
#pragma once

#include <cstdint>

namespace kestrova::engine::layout {

// Big-endian numbers at `p`.
constexpr uint32_t loadU16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
constexpr uint32_t loadU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Database header.
inline constexpr int kDbHeaderSize = 100;
inline constexpr char kMagic[] = "SQLite format 3"; // 16 bytes with its NUL
inline constexpr int kMagicSize = 16;
static_assert(sizeof kMagic == kMagicSize);
inline constexpr int kPageSizeField = 16;
inline constexpr int kWriteVersionField = 18;
inline constexpr int kReadVersionField = 19;
inline constexpr int kReservedBytesField = 20;
inline constexpr int kChangeCounterField = 24;
inline constexpr int kPageCountField = 28;
inline constexpr int kFirstTrunkField = 32;
inline constexpr int kFreePageCountField = 36;
inline constexpr int kVersionValidForField = 92;
inline constexpr uint32_t kPageSize65536 = 1; // the page size field's value for 65536
inline constexpr int32_t kMinPageSize = 512;
inline constexpr int32_t kMaxPageSize = 65536;
inline constexpr int32_t kMinUsableSize = 480;
// The write and read versions of a database in write-ahead log mode.
inline constexpr uint8_t kWalVersion = 2;
inline constexpr uint8_t kLegacyVersion = 1;

// Page header.
inline constexpr int kPageType = 0;
inline constexpr int kFirstFreeblock = 1;
inline constexpr int kCellCount = 3;
inline constexpr int kContentStart = 5;
inline constexpr int kFragmentedBytes = 7;
inline constexpr int kRightChild = 8;
inline constexpr int kLeafHeaderSize = 8;
inline constexpr int kInteriorHeaderSize = 12;
inline constexpr int kCellPointerSize = 2;
inline constexpr int64_t kContentStartZero = 65536; // what a content start of 0 stands for

// Page types.
inline constexpr uint8_t kInteriorIndexPage = 2;
inline constexpr uint8_t kInteriorTablePage = 5;
inline constexpr uint8_t kLeafIndexPage = 10;
inline constexpr uint8_t kLeafTablePage = 13;

// Interior cells (table and index) start with the left child page.
inline constexpr int kLeftChild = 0;
inline constexpr int kChildPageSize = 4;
// An overflow page number after a cell's local payload, and at the start of an overflow page.
inline constexpr int kOverflowPointerSize = 4;
inline constexpr int kOverflowNext = 0;

// Freeblock header.
inline constexpr int kFreeblockNext = 0;
inline constexpr int kFreeblockSize = 2;
inline constexpr int kFreeblockHeaderSize = 4;

// Freelist trunk page.
inline constexpr int kTrunkNext = 0;
inline constexpr int kTrunkLeafCount = 4;
inline constexpr int kTrunkLeaves = 8;
inline constexpr int kTrunkLeafSize = 4;

// A record inside a freed cell: the four bytes from the start of a cell (its payload-length
// and rowid varints, as far as they reach) come before the record's header.
inline constexpr int kCellPrefixSize = 4;

// WAL header.
inline constexpr int kWalHeaderSize = 32;
inline constexpr uint32_t kWalMagic = 0x377f0682; // | 1: big-endian checksum words
inline constexpr int kWalMagicField = 0;
inline constexpr int kWalFormatField = 4;
inline constexpr int kWalPageSizeField = 8;
inline constexpr int kWalCheckpointField = 12;
inline constexpr int kWalSalt1Field = 16;
inline constexpr int kWalSalt2Field = 20;
inline constexpr int kWalChecksum1Field = 24;
inline constexpr int kWalChecksum2Field = 28;
inline constexpr int kWalChecksummedBytes = 24; // the header's bytes its checksum covers

// WAL frame header.
inline constexpr int kFrameHeaderSize = 24;
inline constexpr int kFramePageNo = 0;
inline constexpr int kFrameCommitSize = 4;
inline constexpr int kFrameSalt1 = 8;
inline constexpr int kFrameSalt2 = 12;
inline constexpr int kFrameChecksum1 = 16;
inline constexpr int kFrameChecksum2 = 20;
inline constexpr int kFrameChecksummedBytes = 8; // the frame header's bytes in the checksum

// Rollback journal header.
inline constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
inline constexpr int kJournalMagicSize = 8;
inline constexpr int kJournalRecordCount = 8;
inline constexpr int kJournalNonce = 12;
inline constexpr int kJournalDbPages = 16;
inline constexpr int kJournalSectorSize = 20;
inline constexpr int kJournalPageSize = 24;
inline constexpr int kJournalHeaderFields = 28; // the bytes of the header that are read
inline constexpr int32_t kMinSectorSize = 32;
inline constexpr int32_t kMaxSectorSize = 65536;

// Journal record: page number, page, checksum.
inline constexpr int kJournalRecordPageNo = 0;
inline constexpr int kJournalRecordPage = 4;
inline constexpr int kJournalRecordChecksumSize = 4;
// Bytes a journal record takes besides its page.
inline constexpr int kJournalRecordOverhead = kJournalRecordPage + kJournalRecordChecksumSize;

// File position of `offset` within page `page`.
constexpr int64_t pagePosition(int64_t page, int32_t pageSize, int64_t offset = 0) {
    return (page - 1) * static_cast<int64_t>(pageSize) + offset;
}

// Where page `pageNo`'s b-tree header starts: after the database header on page 1.
constexpr int pageHeaderOffset(uint32_t pageNo) {
    return pageNo == 1 ? kDbHeaderSize : 0;
}

// The page size a header field stands for.
constexpr int32_t pageSizeFromField(uint32_t field) {
    return field == kPageSize65536 ? 65536 : static_cast<int32_t>(field);
}

// A page size the file format allows: a power of two from 512 to 65536.
constexpr bool validPageSize(int32_t size) {
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0;
}

// The cell content start a header field stands for.
constexpr int64_t contentStartFromField(uint32_t field) {
    return field == 0 ? kContentStartZero : static_cast<int64_t>(field);
}

// The b-tree page types.
constexpr bool isBtreePage(uint8_t type) {
    return type == kInteriorIndexPage || type == kInteriorTablePage || type == kLeafIndexPage ||
           type == kLeafTablePage;
}
constexpr bool isIndexPage(uint8_t type) {
    return type == kInteriorIndexPage || type == kLeafIndexPage;
}
constexpr bool isInteriorPage(uint8_t type) {
    return type == kInteriorIndexPage || type == kInteriorTablePage;
}

} // namespace kestrova::engine::layout
