#include "engine/recover/Journal.h"

#include "engine/FormatRead.h"

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

constexpr int kProbeRecords = 4;
// The smallest sector a journal header takes; a journal shorter than that holds no record.
constexpr int64_t kSmallestSector = 512;

// A page type byte a b-tree page can have (interior/leaf, index/table), or 0 for an
// overflow or freelist page whose first bytes are a page number.
bool plausibleType(uint8_t t) {
    return layout::isBtreePage(t) || t == 0;
}

} // namespace

int64_t Journal::score(int64_t headerSize, int pageSize, uint32_t maxPageNo) const {
    const int64_t recordSize = pageSize + layout::kJournalRecordOverhead;
    int64_t good = 0;
    for (int k = 0; k < kProbeRecords; ++k) {
        const int64_t at = headerSize + k * recordSize;
        if (at + recordSize > file_.size())
            break;
        const uint32_t pageNo = file_.readU32(at + layout::kJournalRecordPageNo);
        if (pageNo == 0 || pageNo > maxPageNo)
            break;
        const uint8_t type = static_cast<uint8_t>(file_.readU8(at + layout::kJournalRecordPage +
                                                               layout::pageHeaderOffset(pageNo) +
                                                               layout::kPageType));
        if (!plausibleType(type))
            break;
        ++good;
    }
    return good;
}

bool Journal::open(const std::string& path, int dbPageSize, uint32_t maxPageNo) {
    pages_.clear();
    if (!file_.open(path) || file_.size() < kSmallestSector)
        return false;
    uint8_t h[layout::kJournalHeaderFields];
    file_.readAt(0, h, sizeof h);
    const layout::JournalHeader header = layout::decodeJournalHeader(h);
    int pageSize = dbPageSize;
    int64_t headerSize = 0;
    if (header.magic) {
        const int64_t sector = header.sectorSize;
        const int64_t ps = header.pageSize;
        if (layout::validPageSize(static_cast<int32_t>(ps)) && ps == dbPageSize &&
            sector >= layout::kMinSectorSize && sector <= layout::kMaxSectorSize &&
            (sector & (sector - 1)) == 0)
            headerSize = sector;
    }
    if (headerSize == 0) {
        // A zeroed (or damaged) header: the sector size that lines up the most records.
        int64_t best = 0;
        for (int64_t sector = kSmallestSector; sector <= layout::kMaxSectorSize; sector *= 2) {
            const int64_t s = score(sector, pageSize, maxPageNo);
            if (s > best) {
                best = s;
                headerSize = sector;
            }
        }
        if (headerSize == 0)
            return false;
    }
    const int64_t recordSize = pageSize + layout::kJournalRecordOverhead;
    for (int64_t at = headerSize; at + recordSize <= file_.size(); at += recordSize) {
        const uint32_t pageNo = file_.readU32(at + layout::kJournalRecordPageNo);
        if (pageNo == 0 || pageNo > maxPageNo)
            continue;
        pages_.push_back({pageNo, at + layout::kJournalRecordPage});
    }
    return !pages_.empty();
}

} // namespace kestrova::recover
