// Index records read from page images made byte by byte: a freed (key, text, rowid) record
// whose start a freeblock header overwrote.
#include "engine/recover/IndexCells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rc = kestrova::recover;

namespace {

constexpr int kPage = 1024;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, int at, int v) {
    b[static_cast<size_t>(at)] = static_cast<uint8_t>(v >> 8);
    b[static_cast<size_t>(at) + 1] = static_cast<uint8_t>(v);
}

// A leaf index page with no live cell and one freeblock at `at` holding a freed record of an
// index on (mimetype_id, data1): key 5, the text, and the rowid's serial type `rowidType`
// with its `rowid` bytes. The byte after the freeblock belongs to a cell of the content area.
Bytes pageWithFreedRecord(int at, uint8_t rowidType, const Bytes& rowid, const std::string& text) {
    Bytes page(kPage, 0);
    page[0] = 10; // leaf index page
    put16(page, 1, at);
    put16(page, 5, at);
    // The freeblock header took the payload length, the header length and the first two
    // serial types; the rowid's serial type, the key and the text follow it.
    const int size = 4 + 1 + 1 + static_cast<int>(text.size() + rowid.size());
    put16(page, at, 0);
    put16(page, at + 2, size);
    int p = at + 4;
    page[static_cast<size_t>(p++)] = rowidType;
    page[static_cast<size_t>(p++)] = 5;
    for (char c : text)
        page[static_cast<size_t>(p++)] = static_cast<uint8_t>(c);
    for (uint8_t b : rowid)
        page[static_cast<size_t>(p++)] = b;
    page[static_cast<size_t>(p)] = 0x07; // the next cell's first byte
    return page;
}

std::vector<rc::IndexKeyText> freedTexts(const Bytes& page) {
    std::vector<rc::IndexKeyText> texts;
    rc::IndexCells cells(
        kPage, kPage, [&](const rc::IndexKeyText& t) { texts.push_back(t); },
        [](const std::vector<rc::IndexKeyPair>&) {});
    cells.scan(page.data(), 2, false);
    return texts;
}

// The rowid comes from its own serial type and bytes: the constants 0 and 1 (types 8 and 9)
// take no byte, and nothing past the freed cell is read for them.
TEST(IndexCells, FreedRecordsRowidByItsSerialType) {
    struct Case {
        const char* name;
        uint8_t rowidType;
        Bytes rowid;
        int64_t expected;
    };
    const Case cases[] = {
        {"OneByte", 1, {42}, 42},
        {"TwoBytes", 2, {0x01, 0x02}, 258},
        {"ConstantOne", 9, {}, 1},
    };
    for (const Case& c : cases) {
        const std::vector<rc::IndexKeyText> texts =
            freedTexts(pageWithFreedRecord(900, c.rowidType, c.rowid, "Alice"));
        bool found = false;
        for (const rc::IndexKeyText& t : texts) {
            if (t.key == 5 && t.text == "Alice") {
                found = true;
                EXPECT_EQ(t.rowid, c.expected) << c.name;
            }
        }
        EXPECT_TRUE(found) << c.name;
    }
}

} // namespace
