#include "engine/FormatRead.h"

#include "engine/DbFile.h"

namespace kestrova::engine::layout {

bool readDatabaseHeader(const DbFile& file, DatabaseHeader& out) {
    uint8_t h[kDbHeaderSize];
    file.readAt(0, h, kDbHeaderSize);
    out = decodeDatabaseHeader(h);
    return file.size() >= kDbHeaderSize;
}

bool readPageHeader(const DbFile& file, int64_t pagePos, int at, int usable, PageHeader& h) {
    uint8_t bytes[kInteriorHeaderSize];
    file.readAt(pagePos + at, bytes, kInteriorHeaderSize);
    // The header decoded as the first bytes of a page whose usable part starts at it.
    const bool ok = decodePageHeaderAt(bytes, 0, usable - at, h);
    h.at = at;
    h.usable = usable;
    return ok;
}

} // namespace kestrova::engine::layout
