/*
 * Walks the database's freelist from its first trunk page, fetching each page through the caller's
 * fetch, and records every trunk it reads with its clamped leaf count, plus every leaf page
 * number. A single seen set covers both trunks and leaves, so no page is reported twice and a
 * cycle ends the walk. Any failed fetch, short page or out-of-range trunk stops the walk, and what
 * was gathered up to that point is returned.
 */
#include "engine/recover/FreeList.h"

#include "engine/PageLayout.h"

#include <unordered_set>

namespace kestrova::recover {

namespace layout = engine::layout;

FreeListPages walkFreeList(uint32_t firstTrunk, uint32_t pageCount, int usableSize,
                           const PageFetch& fetch) {
    FreeListPages out;
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> page;
    // The leaf numbers the usable part of a trunk page has room for after its two fields.
    const uint32_t room =
        usableSize >= layout::kTrunkLeaves
            ? static_cast<uint32_t>((usableSize - layout::kTrunkLeaves) / layout::kTrunkLeafSize)
            : 0;
    uint32_t trunk = firstTrunk;
    // The walk stops at trunk 0 (the end of the chain), at a number past pageCount, or at a page
    // already seen as a trunk or a leaf.
    while (trunk != 0 && trunk <= pageCount && seen.insert(trunk).second) {
        if (!fetch(trunk, page) || page.size() < static_cast<size_t>(usableSize))
            break;
        uint32_t count = layout::loadU32(page.data() + layout::kTrunkLeafCount);
        // Clamping to room keeps every leaf read inside the usable part of the page.
        if (count > room)
            count = room;
        out.trunks.push_back({trunk, count});
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t leaf = layout::loadU32(page.data() + layout::kTrunkLeaves +
                                                  size_t{layout::kTrunkLeafSize} * k);
            // A zero, out-of-range or repeated leaf is skipped, and the rest of the trunk is still
            // read.
            if (leaf != 0 && leaf <= pageCount && seen.insert(leaf).second)
                out.leaves.push_back(leaf);
        }
        trunk = layout::loadU32(page.data() + layout::kTrunkNext);
    }
    return out;
}

} // namespace kestrova::recover
