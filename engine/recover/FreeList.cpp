#include "engine/recover/FreeList.h"

#include "engine/DbFile.h"

#include <unordered_set>

namespace kestrova::recover {

namespace {} // namespace

FreeListPages walkFreeList(uint32_t firstTrunk, uint32_t pageCount, int usableSize,
                           const PageFetch& fetch) {
    FreeListPages out;
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> page;
    const uint32_t room = usableSize >= 8 ? static_cast<uint32_t>(usableSize / 4 - 2) : 0;
    uint32_t trunk = firstTrunk;
    while (trunk != 0 && trunk <= pageCount && seen.insert(trunk).second) {
        if (!fetch(trunk, page) || page.size() < static_cast<size_t>(usableSize))
            break;
        uint32_t count = engine::DbFile::loadU32(page.data() + 4);
        if (count > room)
            count = room;
        out.trunks.push_back({trunk, count});
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t leaf = engine::DbFile::loadU32(page.data() + 8 + 4 * k);
            if (leaf != 0 && leaf <= pageCount && seen.insert(leaf).second)
                out.leaves.push_back(leaf);
        }
        trunk = engine::DbFile::loadU32(page.data());
    }
    return out;
}

} // namespace kestrova::recover
