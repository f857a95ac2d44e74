/*
 * Implements DbFile as a read-only descriptor plus one cached block of up to kBlockSize bytes of
 * the file. loadPages reads chosen pages of one block into the cache and sets one bit for each
 * page of 2^pageShift bytes it read. atHand answers only ranges whose every page bit is set.
 * readAt copies from the cache when it can; otherwise it reads the file with pread and zero-fills
 * whatever lies before position 0 or past the end. open calls close first, and close clears the
 * cache, so a reopened file never serves bytes of the one before.
 */
#include "engine/DbFile.h"

#include "engine/PageLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::engine {

namespace {

// Reads `len` bytes at `pos` of `fd` into `dst`, retrying after interruptions and short
// reads; returns the bytes read, fewer only at the end of the file or on an error.
int64_t preadFully(int fd, int64_t pos, uint8_t* dst, int64_t len) {
    int64_t got = 0;
    while (got < len) {
        const ssize_t r =
            ::pread(fd, dst + got, static_cast<size_t>(len - got), static_cast<off_t>(pos + got));
        // An interrupted pread is retried; a return of 0 (end of file) or any other error ends the
        // loop.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += r;
    }
    return got;
}

} // namespace

DbFile::~DbFile() {
    close();
}

bool DbFile::open(const std::string& path) {
    close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = st.st_size;
    return true;
}

void DbFile::close() {
    block_.base = -1;
    block_.length = 0;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

const uint8_t* DbFile::atHand(int64_t pos, int64_t len) const {
    const Block& b = block_;
    // The last two tests keep the range inside the block's file bytes without computing pos + len,
    // which could overflow.
    if (b.base < 0 || len <= 0 || pos < b.base || len > b.length || pos - b.base > b.length - len)
        return nullptr;
    // first and last are the page indices the range touches; with pageShift 12, 200 bytes at base
    // + 4000 touch pages 0 and 1, and both must be marked.
    const int64_t first = (pos - b.base) >> b.pageShift;
    const int64_t last = (pos - b.base + len - 1) >> b.pageShift;
    for (int64_t k = first; k <= last; ++k) {
        if (((b.pages[static_cast<size_t>(k >> 6)] >> (k & 63)) & 1) == 0)
            return nullptr;
    }
    return b.data.data() + (pos - b.base);
}

void DbFile::loadPages(const std::vector<int64_t>& positions, int64_t pageBytes) const {
    if (fd_ < 0 || positions.empty() || positions.front() < 0 || pageBytes < layout::kMinPageSize ||
        pageBytes > kBlockSize || (pageBytes & (pageBytes - 1)) != 0)
        return;
    // The first position is rounded down to its block boundary; a later position outside that
    // block ends the loop below.
    const int64_t base = positions.front() - positions.front() % kBlockSize;
    if (base >= size_)
        return;
    Block& v = block_;
    if (v.data.data() == nullptr)
        v.data = LargeBlock(static_cast<size_t>(kBlockSize));
    v.base = base;
    v.length = std::min(kBlockSize, size_ - base);
    // pageShift becomes log2 of pageBytes, exact because pageBytes was checked to be a power of
    // two.
    v.pageShift = 0;
    while ((int64_t{1} << v.pageShift) < pageBytes)
        ++v.pageShift;
    v.pages.assign(static_cast<size_t>((kBlockSize >> v.pageShift) / 64 + 1), 0);
    size_t i = 0;
    while (i < positions.size()) {
        const int64_t from = positions[i];
        if (from < base || from >= base + v.length)
            break;
        // The run of pages from here with gaps of at most one page, read in one piece.
        int64_t to = from + pageBytes;
        ++i;
        // A page joins the run when it starts within one page of the run's end: with 4096-byte
        // pages, pages at 0 and 8192 are read as one 12288-byte piece, the page between included.
        while (i < positions.size() && positions[i] >= to - pageBytes &&
               positions[i] <= to + pageBytes && positions[i] < base + v.length) {
            to = std::max(to, positions[i] + pageBytes);
            ++i;
        }
        to = std::min(to, base + v.length);
        const int64_t end = from + preadFully(fd_, from, v.data.data() + (from - base), to - from);
        // Each page that starts before the end of what pread returned is marked, so a page cut
        // short by the end of the file counts as read, while pages after a short read are left to
        // the file.
        for (int64_t k = (from - base) >> v.pageShift; (k << v.pageShift) < end - base; ++k)
            v.pages[static_cast<size_t>(k >> 6)] |= uint64_t{1} << (k & 63);
    }
}

int64_t DbFile::readAt(int64_t pos, uint8_t* dst, int64_t len) const {
    if (len <= 0)
        return 0;
    if (const uint8_t* p = atHand(pos, len)) {
        std::memcpy(dst, p, static_cast<size_t>(len));
        return len;
    }
    // A range wholly outside the file gives only zeros.
    if (fd_ < 0 || pos >= size_ || pos + len <= 0) {
        std::memset(dst, 0, static_cast<size_t>(len));
        return 0;
    }
    // Bytes before the start of the file (a negative position) read as zero too.
    const int64_t lead = pos < 0 ? -pos : 0;
    if (lead > 0)
        std::memset(dst, 0, static_cast<size_t>(lead));
    const int64_t from = pos + lead;
    // The read is capped at the file size; the part past the end is zeroed just below.
    const int64_t got = preadFully(fd_, from, dst + lead, std::min(len - lead, size_ - from));
    if (lead + got < len)
        std::memset(dst + lead + got, 0, static_cast<size_t>(len - lead - got));
    return got;
}

uint32_t DbFile::readU8(int64_t pos) const {
    uint8_t b = 0;
    // A byte outside the file reads as 0, because readAt zero-fills it.
    readAt(pos, &b, 1);
    return b;
}

uint32_t DbFile::readU16(int64_t pos) const {
    uint8_t b[2];
    readAt(pos, b, 2);
    return layout::loadU16(b);
}

uint32_t DbFile::readU32(int64_t pos) const {
    uint8_t b[4];
    readAt(pos, b, 4);
    return layout::loadU32(b);
}

} // namespace kestrova::engine
