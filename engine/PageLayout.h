// The layout of an SQLite 3 database file as far as the engine reads it. Every multi-byte
// integer is big-endian. Pages are numbered from 1; page n starts at file offset
// (n - 1) * page size. Offsets below are from the start of the file (database header), of
// the page (page header) or of the structure named.
//
//   Database header (first 100 bytes of page 1)
//      0  16  the magic "SQLite format 3" and its NUL
//     16   2  page size in bytes; the value 1 stands for 65536
//
//   B-tree page header (at the start of every b-tree page but page 1)
//      0   1  page type: 5 interior table page, 13 leaf table page
//      1   2  offset of the first freeblock, 0 when there is none
//      3   2  number of cells
//      5   2  start of the cell content area; 0 stands for 65536
//      7   1  fragmented free bytes (not read)
//      8   4  right-most child page (interior pages only)
//   The header is 8 bytes on a leaf page and 12 on an interior page; the cell pointer array
//   follows it, 2 bytes per cell, each the offset of a cell from the start of the page.
//
//   Interior table cell
//      0   4  left child page, then the key as a varint
//
//   Freeblock (a freed cell linked into the page's chain)
//      0   2  offset of the next freeblock, 0 ends the chain
//      2   2  size of this freeblock, these four bytes included
#pragma once

#include <cstdint>

namespace kestrova::engine::layout {

// Database header.
inline constexpr char kMagic[] = "SQLite format 3"; // 16 bytes with its NUL
inline constexpr int kMagicSize = 16;
static_assert(sizeof kMagic == kMagicSize);
inline constexpr int kPageSizeField = 16;
inline constexpr uint32_t kPageSize65536 = 1; // the page size field's value for 65536
inline constexpr int32_t kMinPageSize = 512;
inline constexpr int32_t kMaxPageSize = 65536;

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
inline constexpr uint8_t kInteriorTablePage = 5;
inline constexpr uint8_t kLeafTablePage = 13;

// Interior table cell.
inline constexpr int kLeftChild = 0;
inline constexpr int kChildPageSize = 4;

// Freeblock header.
inline constexpr int kFreeblockNext = 0;
inline constexpr int kFreeblockSize = 2;
inline constexpr int kFreeblockHeaderSize = 4;

// A record inside a freed cell: the four bytes from the start of a cell (its payload-length
// and rowid varints, as far as they reach) come before the record's header.
inline constexpr int kCellPrefixSize = 4;

// File position of `offset` within page `page`.
constexpr int64_t pagePosition(int64_t page, int32_t pageSize, int64_t offset = 0) {
    return (page - 1) * static_cast<int64_t>(pageSize) + offset;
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

} // namespace kestrova::engine::layout
