// The raw reads of a database file: loaded pages and reads from the file give the file's
// bytes, and bytes outside the file read as zero.
#include "tests/unit/engine/TestSupport.h"

#include "engine/DbFile.h"

#include <gtest/gtest.h>

using kestrova::engine::DbFile;

namespace {

// The file's bytes at [pos, pos + len), with zeros outside the file.
Bytes expectedBytes(const Bytes& content, int64_t pos, int64_t len) {
    Bytes out(static_cast<size_t>(len), 0);
    for (int64_t i = 0; i < len; ++i) {
        if (pos + i >= 0 && pos + i < static_cast<int64_t>(content.size()))
            out[static_cast<size_t>(i)] = content[static_cast<size_t>(pos + i)];
    }
    return out;
}

} // namespace

TEST(DbFile, LoadedPagesAndFileReadsGiveTheFileBytes) {
    // A file that ends inside a page, so that its last page is cut short.
    constexpr int64_t kPage = 4096;
    TempDir dir;
    Bytes content(static_cast<size_t>(75 * kPage + 123));
    std::mt19937 rng(7);
    for (uint8_t& b : content)
        b = static_cast<uint8_t>(rng());
    std::ofstream(dir.file("f"), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    DbFile file;
    ASSERT_TRUE(file.open(dir.file("f")));
    ASSERT_EQ(file.size(), static_cast<int64_t>(content.size()));

    struct Case {
        const char* name;
        std::vector<int64_t> pages; // page indexes from 0, loaded before the reads
    } cases[] = {
        {"nothing loaded", {}},      {"neighbours and a gap of one page", {0, 1, 2, 4, 7}},
        {"scattered", {3, 20, 50}},  {"last page cut short", {74, 75}},
        {"page past the end", {76}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> positions;
        for (int64_t p : c.pages)
            positions.push_back(p * kPage);
        file.loadPages(positions, kPage);
        // A whole page is at hand exactly when it was loaded and lies inside the file.
        for (int64_t p : c.pages) {
            const uint8_t* v = file.view(p * kPage, kPage);
            if ((p + 1) * kPage <= file.size()) {
                ASSERT_NE(v, nullptr) << c.name << " page " << p;
                EXPECT_EQ(Bytes(v, v + kPage), expectedBytes(content, p * kPage, kPage)) << c.name;
            } else {
                EXPECT_EQ(v, nullptr) << c.name << " page " << p;
            }
        }
        // Reads inside loaded pages, across their edges, elsewhere, and outside the file.
        for (int k = 0; k < 300; ++k) {
            const int64_t pos = static_cast<int64_t>(rng() % (content.size() + 9000)) - 3000;
            const int64_t len = static_cast<int64_t>(rng() % 9000);
            Bytes out(static_cast<size_t>(len), 0xEE);
            file.readAt(pos, out.data(), len);
            ASSERT_EQ(out, expectedBytes(content, pos, len)) << c.name << " at " << pos;
        }
        EXPECT_EQ(file.readU32(file.size() - 2), (uint32_t{content[content.size() - 2]} << 24) |
                                                     (uint32_t{content[content.size() - 1]} << 16));
    }
}
