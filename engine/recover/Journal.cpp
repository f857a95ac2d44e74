#include "engine/recover/Journal.h"

#include "engine/PageLayout.h"

#include <cstring>

namespace kestrova::recover {

namespace {

constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr int kProbeRecords = 4;

// A page type byte a b-tree page can have (interior/leaf, index/table), or 0 for an
// overflow or freelist page whose first bytes are a page number.
bool plausibleType(uint8_t t) {
    return t == 2 || t == 5 || t == 10 || t == 13 || t == 0;
}

} // namespace

int64_t Journal::score(int64_t headerSize, int pageSize, uint32_t maxPageNo) const {
    const int64_t recordSize = pageSize + 8;
    int64_t good = 0;
    for (int k = 0; k < kProbeRecords; ++k) {
        const int64_t at = headerSize + k * recordSize;
        if (at + recordSize > file_.size())
            break;
        const uint32_t pageNo = file_.readU32(at);
        if (pageNo == 0 || pageNo > maxPageNo)
            break;
        const uint8_t type = static_cast<uint8_t>(file_.readU8(at + 4 + (pageNo == 1 ? 100 : 0)));
        if (!plausibleType(type))
            break;
        ++good;
    }
    return good;
}

bool Journal::open(const std::string& path, int dbPageSize, uint32_t maxPageNo) {
    pages_.clear();
    if (!file_.open(path) || file_.size() < 512)
        return false;
    uint8_t h[28];
    file_.readAt(0, h, sizeof h);
    int pageSize = dbPageSize;
    int64_t headerSize = 0;
    if (std::memcmp(h, kMagic, sizeof kMagic) == 0) {
        const int64_t sector = engine::DbFile::loadU32(h + 20);
        const int64_t ps = engine::DbFile::loadU32(h + 24);
        if (engine::layout::validPageSize(static_cast<int32_t>(ps)) && ps == dbPageSize &&
            sector >= 32 && sector <= 65536 && (sector & (sector - 1)) == 0)
            headerSize = sector;
    }
    if (headerSize == 0) {
        // A zeroed (or damaged) header: the sector size that lines up the most records.
        int64_t best = 0;
        for (int64_t sector = 512; sector <= 65536; sector *= 2) {
            const int64_t s = score(sector, pageSize, maxPageNo);
            if (s > best) {
                best = s;
                headerSize = sector;
            }
        }
        if (headerSize == 0)
            return false;
    }
    const int64_t recordSize = pageSize + 8;
    for (int64_t at = headerSize; at + recordSize <= file_.size(); at += recordSize) {
        const uint32_t pageNo = file_.readU32(at);
        if (pageNo == 0 || pageNo > maxPageNo)
            continue;
        pages_.push_back({pageNo, at + 4});
    }
    return !pages_.empty();
}

} // namespace kestrova::recover
