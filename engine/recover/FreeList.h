// The freelist: page 1 holds the first trunk page (offset 32) and the number of free pages
// (offset 36). A trunk page holds the next trunk page, a leaf count and that many leaf page
// numbers; a leaf page keeps what it held before it was freed unless secure delete zeroed it.
//
// The walk trusts nothing: a trunk seen twice, a page number past the database, a chain
// longer than the database has pages or a leaf count past the page's room ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::recover {

struct FreeTrunk {
    uint32_t pageNo = 0;
    uint32_t leafCount = 0; // as far as it fits in the page
};

struct FreeListPages {
    std::vector<FreeTrunk> trunks;
    std::vector<uint32_t> leaves;
};

using PageFetch = std::function<bool(uint32_t pageNo, std::vector<uint8_t>& out)>;

FreeListPages walkFreeList(uint32_t firstTrunk, uint32_t pageCount, int usableSize,
                           const PageFetch& fetch);

} // namespace kestrova::recover
