/*
 * Serves database pages in their current state. open() reads the header for the page size and,
 * when the -wal holds committed frames, takes the page count from the last commit and maps each
 * page to its newest committed frame. read() splits a byte range by page and takes each part from
 * its frame or from the main file. PageReadAhead reads consecutive main-file pages a block at a
 * time and leaves log pages and stray pages to CurrentPages::page.
 */
#include "engine/recover/CurrentPages.h"

#include "engine/FormatRead.h"
#include "engine/SqliteFiles.h"

#include <algorithm>
#include <cstring>

namespace kestrova::recover {

bool CurrentPages::open(const std::string& path) {
    if (!main_.open(path))
        return false;
    // A file shorter than a header is judged by its bytes, the rest read as zero.
    engine::layout::DatabaseHeader h;
    engine::layout::readDatabaseHeader(main_, h);
    const int32_t ps = h.pageSize;
    if (!h.magic || !engine::layout::validPageSize(ps) ||
        h.usableSize() < engine::layout::kMinUsableSize)
        return true;
    pageSize_ = ps;
    usableSize_ = h.usableSize();
    // A last page cut short still holds the cells that lie in its first part.
    pages_ = (main_.size() + ps - 1) / ps;
    logRead_ = wal_.open(path + engine::kWalSuffix, ps);
    if (!logRead_)
        return true;
    // The size the last commit gives, and per page its newest committed frame.
    uint32_t lastSize = 0;
    // The scan stops at the first uncommitted frame; a frame with a nonzero dbPages ends a commit,
    // so lastSize is the size the last commit gives.
    for (const WalFrame& f : wal_.frames()) {
        if (!f.committed)
            break;
        if (f.dbPages != 0)
            lastSize = f.dbPages;
    }
    // With no commit in the log, the main file's page count stands and no frame map is built.
    if (lastSize == 0)
        return true;
    pages_ = lastSize;
    frameOffset_.assign(static_cast<size_t>(pages_) + 1, -1);
    // A later frame for the same page overwrites the earlier offset, so each entry ends as the
    // newest committed frame; pages past lastSize are skipped.
    for (const WalFrame& f : wal_.frames()) {
        if (!f.committed)
            break;
        if (f.pageNo >= 1 && f.pageNo <= static_cast<uint64_t>(pages_))
            frameOffset_[f.pageNo] = f.pageOffset;
    }
    return true;
}

bool CurrentPages::read(uint8_t* dst, int64_t len, int64_t pos) const {
    if (pageSize_ == 0)
        return main_.readAt(pos, dst, len) == len;
    bool whole = true;
    while (len > 0) {
        // With 4096-byte pages and pos 5000, this is page 2 at offset 904, with at most 3192 bytes
        // taken from it.
        const int64_t pageNo = pos / pageSize_ + 1;
        const int64_t in = pos % pageSize_;
        const int64_t n = std::min<int64_t>(len, pageSize_ - in);
        // All remaining bytes are zeroed, not only this page's part.
        if (pageNo > pages_) {
            std::memset(dst, 0, static_cast<size_t>(len));
            return false;
        }
        const int64_t frame =
            static_cast<size_t>(pageNo) < frameOffset_.size() ? frameOffset_[pageNo] : -1;
        const int64_t got =
            frame >= 0 ? wal_.file().readAt(frame + in, dst, n) : main_.readAt(pos, dst, n);
        whole = whole && got == n;
        dst += n;
        pos += n;
        len -= n;
    }
    return whole;
}

bool CurrentPages::page(uint32_t pageNo, std::vector<uint8_t>& out) const {
    if (pageSize_ == 0 || pageNo == 0 || pageNo > pages_)
        return false;
    out.resize(static_cast<size_t>(pageSize_));
    return read(out.data(), pageSize_, (int64_t{pageNo} - 1) * pageSize_);
}

bool PageReadAhead::page(uint32_t pageNo, std::vector<uint8_t>& out) {
    const int ps = pages_.pageSize();
    // run is worked out before previous_ is updated, so it compares with the page asked for before
    // this one.
    const bool run = pageNo == previous_ + 1;
    previous_ = pageNo;
    if (ps == 0 || pageNo == 0 || pageNo > pages_.pages() || pages_.fromLog(pageNo))
        return pages_.page(pageNo, out);
    // Only a consecutive request outside the block reads a new block; a random request keeps
    // block_.
    if ((pageNo < first_ || pageNo >= first_ + count_) && run) {
        // A run of pages: the block from this page on, as far as the database and the file go.
        const int64_t want =
            std::min<int64_t>(std::max<int64_t>(1, kBlockBytes / ps), pages_.pages() - pageNo + 1);
        block_.resize(static_cast<size_t>(want * ps));
        const int64_t got =
            pages_.readMain(engine::layout::pagePosition(pageNo, ps), block_.data(), want * ps);
        first_ = pageNo;
        // A short read keeps only the whole pages it got.
        count_ = static_cast<uint32_t>(got / ps);
    }
    if (pageNo < first_ || pageNo >= first_ + count_)
        return pages_.page(pageNo, out);
    out.assign(block_.begin() + static_cast<ptrdiff_t>(pageNo - first_) * ps,
               block_.begin() + static_cast<ptrdiff_t>(pageNo - first_ + 1) * ps);
    return true;
}

} // namespace kestrova::recover
