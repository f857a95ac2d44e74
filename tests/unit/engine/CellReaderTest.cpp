// Freed cells rebuilt from page images made byte by byte: a cell whose start a freeblock header
// overwrote and whose tail a later cell took, the column count a rebuilt header gets when the
// next freed cell follows it, a whole cell that bytes before it make look rebuilt, and the
// gap of an index page.
#include "engine/recover/CellReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rc = kestrova::recover;

namespace {

constexpr int kPage = 4096;
using Bytes = std::vector<uint8_t>;

// A table of messages: the rowid alias, a thread, an address, a text and a trailing extra.
rc::TableSet messageTable() {
    rc::TableDef t;
    t.name = "msg";
    auto col = [&](const char* name, const char* type, rc::Affinity a) {
        rc::ColumnDef c;
        c.name = name;
        c.declaredType = type;
        c.affinity = a;
        t.columns.push_back(c);
    };
    col("_id", "INTEGER", rc::Affinity::Integer);
    t.columns[0].rowidAlias = true;
    t.rowidAlias = 0;
    col("thread", "INTEGER", rc::Affinity::Integer);
    col("address", "TEXT", rc::Affinity::Text);
    col("body", "TEXT", rc::Affinity::Text);
    col("extra", "TEXT", rc::Affinity::Text);
    rc::TableSet set;
    set.add(t);
    return set;
}

uint64_t textType(const std::string& s) {
    return 13 + 2 * s.size();
}

// A cell of the table: payload length, a two-byte rowid, the record. `extra` empty is NULL.
Bytes cell(int thread, const std::string& address, const std::string& body,
           const std::string& extra) {
    Bytes types = {0, 2, static_cast<uint8_t>(textType(address)),
                   static_cast<uint8_t>(textType(body)),
                   static_cast<uint8_t>(extra.empty() ? 0 : textType(extra))};
    Bytes rec = {static_cast<uint8_t>(types.size() + 1)};
    rec.insert(rec.end(), types.begin(), types.end());
    rec.push_back(static_cast<uint8_t>(thread >> 8));
    rec.push_back(static_cast<uint8_t>(thread));
    for (const std::string* s : {&address, &body, &extra})
        rec.insert(rec.end(), s->begin(), s->end());
    Bytes c = {static_cast<uint8_t>(rec.size()), 0x81, 0x10}; // rowid 144
    c.insert(c.end(), rec.begin(), rec.end());
    return c;
}

void put16(Bytes& page, int at, int v) {
    page[static_cast<size_t>(at)] = static_cast<uint8_t>(v >> 8);
    page[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v);
}

void put(Bytes& page, int at, const Bytes& b) {
    std::copy(b.begin(), b.end(), page.begin() + at);
}

// A table leaf page with one live cell at `liveAt` (none for 0), its cell content starting
// at `contentStart`, and its freeblock chain starting at `firstFree`.
Bytes leafPage(int liveAt, int contentStart, int firstFree) {
    Bytes page(kPage, 0);
    page[0] = 13;
    put16(page, 1, firstFree);
    put16(page, 3, liveAt ? 1 : 0);
    put16(page, 5, contentStart);
    if (liveAt) {
        put16(page, 8, liveAt);
        put(page, liveAt, cell(7, "+15550001111", "the live one", ""));
    }
    return page;
}

struct Found {
    rc::Record rec;
    rc::Spot spot;
};

std::vector<Found> scan(const Bytes& page, const rc::CellReader::Plausible& plausible) {
    const rc::TableSet tables = messageTable();
    rc::CellReader reader(tables, {true}, kPage);
    reader.setPlausible(plausible);
    std::vector<Found> out;
    reader.scanLeafPage(page.data(), 2, false, [&](int, const rc::Record& r, rc::Spot s) {
        out.push_back({r, s});
    });
    return out;
}

std::string textOf(const rc::Value& v) {
    return v.type == rc::Value::Type::Text ? v.s : std::string("<not text>");
}

const std::string kAddress = "+8613800138000";
const std::string kBody = "Table for four booked, reference 100310";
const std::string kExtra = "a service centre that the next cell took";

struct CutCase {
    const char* what;
    bool liveCellAtCut; // a live cell starts where the freeblock ends
    int lastNeeded;     // the record must keep every column up to this one
    bool kept;
};

class TailTaken : public testing::TestWithParam<CutCase> {};

TEST_P(TailTaken, KeepsTheColumnsBeforeTheLiveCellOnlyWhenTheyAreEnough) {
    const CutCase& c = GetParam();
    // The freed cell lies at 2900; a new cell took the freeblock's end from 3000 on, over the
    // last bytes of the old cell's extra column. The freeblock header overwrote the payload
    // length, the rowid and the header length.
    const int freedAt = 2900, liveAt = 3000;
    const Bytes old = cell(0x0412, kAddress, kBody, kExtra);
    ASSERT_GT(freedAt + static_cast<int>(old.size()), liveAt);
    Bytes page = leafPage(c.liveCellAtCut ? liveAt : 0, freedAt, freedAt);
    Bytes tail(old.begin(), old.begin() + (liveAt - freedAt));
    put(page, freedAt, tail);
    put16(page, freedAt, 0);                    // no next freeblock
    put16(page, freedAt + 2, liveAt - freedAt); // its size
    if (!c.liveCellAtCut)
        put(page, liveAt, cell(7, "+15550001111", "another old one", "")); // not live

    const std::vector<Found> found =
        scan(page, [&](int, const rc::Record& r) { return r.cutAt < 0 || r.cutAt > c.lastNeeded; });
    const Found* cut = nullptr;
    for (const Found& f : found) {
        if (f.rec.cutAt >= 0)
            cut = &f;
    }
    ASSERT_EQ(cut != nullptr, c.kept) << c.what;
    if (!c.kept)
        return;
    EXPECT_EQ(cut->spot, rc::Spot::Freeblock);
    EXPECT_EQ(cut->rec.cutAt, 4);
    EXPECT_FALSE(cut->rec.rowid);
    ASSERT_EQ(cut->rec.cols.size(), 5u);
    EXPECT_EQ(cut->rec.cols[1].integer(), 0x0412);
    EXPECT_EQ(textOf(cut->rec.cols[2]), kAddress);
    EXPECT_EQ(textOf(cut->rec.cols[3]), kBody);
    EXPECT_TRUE(cut->rec.cols[4].isNull()) << "a column cut in two is not shown in part";
}

INSTANTIATE_TEST_SUITE_P(CellReader, TailTaken,
                         testing::Values(CutCase{"the text survives, the extra is lost", true, 3,
                                                 true},
                                         CutCase{"the lost extra was needed", true, 4, false},
                                         CutCase{"no live cell took the tail", false, 3, false}));

TEST(CellReader, ARebuiltHeaderTakesTheColumnCountTheNextFreedCellConfirms) {
    // Two cells freed one after the other lie in the gap below the cell content area, each
    // with a freeblock header over its start whose size runs past the content area's start
    // (the area grew down over them later). The first ends in a NULL column: one column fewer
    // would also decode, one byte early, and its end would land on the second header's size
    // field. The second header's next-freeblock field (0) and size (within the page) confirm
    // only the right end.
    const int first = 400, contentStart = 700;
    const Bytes a = cell(0x0412, kAddress, kBody, "");
    const Bytes b = cell(0x0413, "+8613900139000", "See you at the station at nine", "");
    Bytes page = leafPage(contentStart, contentStart, 0);
    put(page, first, a);
    put16(page, first, 0);
    put16(page, first + 2, 0x0700);
    const int second = first + static_cast<int>(a.size());
    ASSERT_LT(second + static_cast<int>(b.size()), contentStart);
    put(page, second, b);
    put16(page, second, 0);
    put16(page, second + 2, 0x0710);

    const std::vector<Found> found = scan(page, {});
    ASSERT_FALSE(found.empty());
    const rc::Record& r = found.front().rec;
    EXPECT_EQ(r.cols.size(), 5u);
    EXPECT_EQ(r.cols[1].integer(), 0x0412);
    EXPECT_EQ(textOf(r.cols[2]), kAddress);
    EXPECT_EQ(textOf(r.cols[3]), kBody);
}

TEST(CellReader, AWholeCellInTheGapKeepsItsRowidWhenTheBytesBeforeItLookLikeAFreeblockHeader) {
    // Four bytes before a whole cell read as a freeblock header (no next block, a size that
    // ends where the cell does): the same record could be rebuilt from there, without its
    // rowid.
    const int at = 400, contentStart = 700;
    const Bytes whole = cell(0x0412, kAddress, kBody, "");
    Bytes page = leafPage(contentStart, contentStart, 0);
    put(page, at, whole);
    put16(page, at - 4, 0);
    put16(page, at - 2, 4 + static_cast<int>(whole.size()));

    const std::vector<Found> found = scan(page, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rec.rowid, 144);
    EXPECT_EQ(textOf(found[0].rec.cols[3]), kBody);
}

TEST(CellReader, AnIndexPageThatWasATableLeafGivesTheWholeCellsInItsGap) {
    // An index leaf page with one entry at the end; below its content area lie a cell of
    // the table from when the page was a table leaf, and a cell freed then, its start under
    // a freeblock header. Only the whole cell is read: an index page's old records make too
    // many false starts for rebuilding.
    Bytes page(kPage, 0);
    page[0] = 10;
    put16(page, 3, 1);
    put16(page, 5, 4000);
    put16(page, 8, 4000);
    put(page, 4000, {5, 3, 1, 1, 7, 9}); // an index entry (7, 9)
    const Bytes whole = cell(0x0412, kAddress, kBody, "");
    const Bytes freed = cell(0x0413, "+8613900139000", "See you at the station at nine", "");
    put(page, 300, whole);
    put(page, 600, freed);
    put16(page, 600, 0);
    put16(page, 602, static_cast<int>(freed.size()));

    const std::vector<Found> found = scan(page, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rec.rowid, 144);
    EXPECT_EQ(textOf(found[0].rec.cols[3]), kBody);
    EXPECT_EQ(found[0].spot, rc::Spot::Unallocated);
}

} // namespace
