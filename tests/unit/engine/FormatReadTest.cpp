#include "engine/FormatRead.h"

#include "engine/DbFile.h"
#include "engine/RecordDecode.h"
#include "tests/unit/engine/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace kestrova::engine;

namespace {

struct VarintCase {
    const char* name;
    Bytes bytes;
    size_t available; // bytes the decoder may read
    int length;       // 0: runs past them
    uint64_t value;
};

class FormatVarint : public testing::TestWithParam<VarintCase> {};

TEST_P(FormatVarint, DecodesOrStopsAtTheEnd) {
    const VarintCase& c = GetParam();
    uint64_t v = 0;
    EXPECT_EQ(layout::readVarint(c.bytes.data(), c.bytes.data() + c.available, v), c.length);
    if (c.length != 0) {
        EXPECT_EQ(v, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatVarint,
    testing::Values(
        VarintCase{"OneByte", {0x7F}, 1, 1, 127}, VarintCase{"TwoBytes", {0x81, 0x00}, 2, 2, 128},
        VarintCase{"SecondByteMissing", {0x81, 0x00}, 1, 0, 0},
        VarintCase{"NothingToRead", {0x05}, 0, 0, 0},
        VarintCase{"NineBytesAllBitsOfTheLast", Bytes(9, 0xFF), 9, 9, ~uint64_t{0}},
        VarintCase{"NinthByteMissing", Bytes(9, 0xFF), 8, 0, 0},
        VarintCase{
            "LeadingZeroGroups", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 9, 9, 5}),
    [](const testing::TestParamInfo<VarintCase>& i) { return std::string(i.param.name); });

// The carver's 32-bit decoder is a wrapper of the format's: the same length, the value cut to
// 32 bits.
TEST(FormatVarint32, CarverWrapperAgreesWithTheFormatDecoder) {
    std::mt19937 rng(22);
    for (int i = 0; i < 20000; ++i) {
        uint8_t b[9];
        const int high = static_cast<int>(rng() % 10); // leading bytes with the high bit set
        for (int k = 0; k < 9; ++k)
            b[k] = static_cast<uint8_t>(rng() & 0x7F) | (k < high ? 0x80 : 0);
        uint64_t v64 = 0;
        uint32_t v32 = 0;
        const int n = layout::readVarint(b, b + 9, v64);
        ASSERT_EQ(readVarint32(b, v32), n);
        ASSERT_EQ(v32, v64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v64));
    }
}

// The carver counts every serial type's width as the format does; a record to be decoded
// refuses the reserved types and lengths no record can have.
TEST(FormatSerialType, WidthsAsCountedAndAsDecoded) {
    struct Case {
        uint64_t type;
        int64_t raw;
        int64_t checked;
    };
    const int64_t limit = layout::kMaxValueBytes;
    const Case cases[] = {
        {0, 0, 0},
        {5, 6, 6},
        {6, 8, 8},
        {7, 8, 8},
        {9, 0, 0},
        {10, 0, -1},
        {11, 0, -1},
        {12, 0, 0},
        {13, 0, 0},
        {25, 6, 6},
        {12 + 2 * static_cast<uint64_t>(limit), limit, limit},
        {15 + 2 * static_cast<uint64_t>(limit), limit + 1, -1},
        {~uint64_t{0}, static_cast<int64_t>((~uint64_t{0} - 12) / 2), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout::rawSerialWidth(c.type), c.raw) << c.type;
        EXPECT_EQ(layout::serialWidth(c.type), c.checked) << c.type;
    }
}

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A database SQLite wrote: its header's page size, page count and freelist.
TEST(FormatDatabaseHeader, FieldsOfADatabaseSqliteWrote) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, "PRAGMA page_size=1024; PRAGMA secure_delete=OFF;"
                         "CREATE TABLE t(x);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300)"
                         " INSERT INTO t SELECT randomblob(200) FROM n;"
                         "DELETE FROM t WHERE rowid > 50;"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA freelist_count", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const uint32_t freePages = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);

    DbFile file;
    ASSERT_TRUE(file.open(path));
    layout::DatabaseHeader h;
    ASSERT_TRUE(layout::readDatabaseHeader(file, h));
    EXPECT_TRUE(h.magic);
    EXPECT_EQ(h.pageSize, 1024);
    EXPECT_EQ(h.usableSize(), 1024);
    EXPECT_EQ(h.writeVersion, layout::kLegacyVersion);
    EXPECT_TRUE(h.pageCountValid());
    EXPECT_EQ(int64_t{h.pageCount} * 1024, file.size());
    EXPECT_GT(freePages, 0u);
    EXPECT_EQ(h.freePages, freePages);
    EXPECT_NE(h.firstTrunk, 0u);
    EXPECT_LE(h.firstTrunk, h.pageCount);
}

TEST(FormatDatabaseHeader, ShortFileAndTheLargestPageSize) {
    TempDir dir;
    Bytes bytes(layout::kDbHeaderSize, 0);
    std::copy(layout::kMagic, layout::kMagic + layout::kMagicSize, bytes.begin());
    put16(bytes, layout::kPageSizeField, layout::kPageSize65536);
    bytes[layout::kReservedBytesField] = 32;
    layout::DatabaseHeader h = layout::decodeDatabaseHeader(bytes.data());
    EXPECT_EQ(h.pageSize, 65536);
    EXPECT_EQ(h.usableSize(), 65536 - 32);

    // Cut short: the bytes it has are read, the rest as zero, and the reader says so.
    const std::string path = dir.file("short.db");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), layout::kReservedBytesField);
    DbFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_FALSE(layout::readDatabaseHeader(file, h));
    EXPECT_TRUE(h.magic);
    EXPECT_EQ(h.pageSize, 65536);
    EXPECT_EQ(h.reservedBytes, 0);
}

TEST(FormatPageHeader, LeafInteriorAndPageOne) {
    Bytes page(1024, 0);
    // Page 1: the b-tree header after the database header.
    page[100] = layout::kLeafTablePage;
    put16(page, 100 + layout::kFirstFreeblock, 700);
    put16(page, 100 + layout::kCellCount, 2);
    put16(page, 100 + layout::kContentStart, 0);
    page[100 + layout::kFragmentedBytes] = 3;
    put16(page, 108, 900);
    put16(page, 110, 950);
    layout::PageHeader h;
    ASSERT_TRUE(layout::decodePageHeader(page.data(), 1, 1024, h));
    EXPECT_EQ(h.at, 100);
    EXPECT_EQ(h.type, layout::kLeafTablePage);
    EXPECT_EQ(h.size, layout::kLeafHeaderSize);
    EXPECT_EQ(h.firstFreeblock, 700);
    EXPECT_EQ(h.contentStart, 65536);
    EXPECT_EQ(h.fragmentedBytes, 3);
    EXPECT_EQ(h.rightChild, 0u);
    EXPECT_EQ(h.pointersEnd(), 112);
    EXPECT_EQ(h.cellOffset(page.data(), 0), 900);
    EXPECT_EQ(h.cellOffset(page.data(), 1), 950);
    EXPECT_EQ(h.cellOffset(page.data(), 2), -1);

    // Another page: the header at its start; an interior page's is 12 bytes.
    Bytes inner(1024, 0);
    inner[0] = layout::kInteriorIndexPage;
    put16(inner, layout::kCellCount, 1);
    put32(inner, layout::kRightChild, 77);
    put16(inner, 12, 1000);
    ASSERT_TRUE(layout::decodePageHeader(inner.data(), 5, 1024, h));
    EXPECT_EQ(h.at, 0);
    EXPECT_TRUE(h.isIndex() && h.isInterior());
    EXPECT_EQ(h.size, layout::kInteriorHeaderSize);
    EXPECT_EQ(h.rightChild, 77u);
    EXPECT_EQ(h.cellOffset(inner.data(), 0), 1000);
}

TEST(FormatPageHeader, DamagedCountsStayInsideTheUsableBytes) {
    // A cell count whose pointers run past the usable size (the reserved bytes after it are
    // never read as pointers).
    const int usable = 1000;
    Bytes page(1024, 0xAB);
    page[0] = layout::kLeafTablePage;
    put16(page, layout::kCellCount, 600);
    layout::PageHeader h;
    ASSERT_TRUE(layout::decodePageHeader(page.data(), 2, usable, h));
    EXPECT_FALSE(h.pointersFit());
    EXPECT_EQ(h.cellOffset(page.data(), 0), 0xABAB);
    EXPECT_EQ(h.cellOffset(page.data(), (usable - 8) / 2 - 1), 0xABAB); // the last that fits
    EXPECT_EQ(h.cellOffset(page.data(), (usable - 8) / 2), -1);
    EXPECT_EQ(h.cellOffset(page.data(), -1), -1);

    // A header that would end past the usable bytes is refused.
    EXPECT_FALSE(layout::decodePageHeaderAt(page.data(), usable - 4, usable, h));
    page[usable - 11] = layout::kInteriorTablePage;
    EXPECT_FALSE(layout::decodePageHeaderAt(page.data(), usable - 11, usable, h));
    page[usable - 12] = layout::kInteriorTablePage;
    EXPECT_TRUE(layout::decodePageHeaderAt(page.data(), usable - 12, usable, h));
}

// A row too long for its page, as SQLite wrote it: the leaf cell's local part and its
// overflow chain give the row's record whole.
TEST(FormatOverflow, GathersTheRecordOfARowSqliteWrote) {
    TempDir dir;
    const std::string path = dir.file("o.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, "PRAGMA page_size=1024; CREATE TABLE t(x BLOB);"
                         "INSERT INTO t VALUES(randomblob(5000));"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT x, (SELECT rootpage FROM sqlite_master WHERE name='t') "
                                 "FROM t",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st, 0));
    const Bytes value(blob, blob + sqlite3_column_bytes(st, 0));
    const uint32_t root = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);

    DbFile file;
    ASSERT_TRUE(file.open(path));
    const int ps = 1024;
    auto fetch = [&](uint32_t pageNo, std::vector<uint8_t>& out) {
        if (pageNo == 0 || layout::pagePosition(pageNo, ps) >= file.size())
            return false;
        out.resize(ps);
        file.readAt(layout::pagePosition(pageNo, ps), out.data(), ps);
        return true;
    };
    std::vector<uint8_t> page;
    ASSERT_TRUE(fetch(root, page));
    layout::PageHeader h;
    ASSERT_TRUE(layout::decodePageHeader(page.data(), root, ps, h));
    ASSERT_EQ(h.type, layout::kLeafTablePage);
    ASSERT_EQ(h.cellCount, 1);
    layout::TableLeafCell cell;
    ASSERT_TRUE(layout::readTableLeafCell(page.data(), h.cellOffset(page.data(), 0), ps, ps, cell));
    EXPECT_EQ(cell.rowid, 1u);
    ASSERT_TRUE(cell.overflows());
    EXPECT_LE(cell.end(), ps);

    std::vector<uint8_t> payload, scratch;
    int64_t budget = 100;
    const uint8_t* local = page.data() + cell.payloadAt;
    layout::gatherPayload(local, cell.local, layout::loadU32(local + cell.local),
                          static_cast<int64_t>(cell.payload), ps, budget, fetch, payload, scratch);
    ASSERT_EQ(payload.size(), cell.payload);
    // The record: its header (length, one serial type), then the blob.
    uint64_t headerLength = 0, type = 0;
    const int n = layout::readVarint(payload.data(), payload.data() + payload.size(), headerLength);
    ASSERT_GT(n, 0);
    ASSERT_GT(layout::readVarint(payload.data() + n, payload.data() + headerLength, type), 0);
    EXPECT_EQ(layout::serialWidth(type), static_cast<int64_t>(value.size()));
    EXPECT_EQ(Bytes(payload.begin() + static_cast<long>(headerLength), payload.end()), value);
    // One overflow page read for every 1020 bytes past the local part.
    EXPECT_EQ(budget, 100 - (static_cast<int64_t>(cell.payload) - cell.local + 1019) / 1020);
}

TEST(FormatOverflow, LoopsShortPagesAndUnreadablePagesEndTheWalk) {
    const int usable = 512;
    const Bytes local(100, 0x11);
    // Page 7 names itself as the next page: only the budget ends the walk.
    int fetched = 0;
    auto loop = [&](uint32_t pageNo, std::vector<uint8_t>& out) {
        ++fetched;
        out.assign(usable, 0x22);
        put32(out, 0, pageNo);
        return true;
    };
    std::vector<uint8_t> payload, scratch;
    int64_t budget = 5;
    layout::gatherPayload(local.data(), 100, 7, 1 << 20, usable, budget, loop, payload, scratch);
    EXPECT_EQ(fetched, 5);
    EXPECT_EQ(payload.size(), size_t{100 + 5 * (usable - 4)});

    // The walk stops once the payload is whole, whatever the last page names next.
    fetched = 0;
    budget = 5;
    layout::gatherPayload(local.data(), 100, 7, 100 + usable, usable, budget, loop, payload,
                          scratch);
    EXPECT_EQ(fetched, 2);
    EXPECT_EQ(payload.size(), size_t{100 + usable});

    // A page shorter than the usable size, or one that cannot be read, adds nothing.
    auto shortPage = [&](uint32_t, std::vector<uint8_t>& out) {
        out.assign(usable - 1, 0x33);
        return true;
    };
    budget = 5;
    layout::gatherPayload(local.data(), 100, 7, 1000, usable, budget, shortPage, payload, scratch);
    EXPECT_EQ(payload, local);
    auto none = [](uint32_t, std::vector<uint8_t>&) { return false; };
    layout::gatherPayload(local.data(), 100, 7, 1000, usable, budget, none, payload, scratch);
    EXPECT_EQ(payload, local);
}

} // namespace
