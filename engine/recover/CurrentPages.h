// The pages of a database in its current state: each page from the newest committed frame
// its -wal holds for it, else from the main file, up to the size the last commit gives (the
// main file's own size when there is no usable log). This is the state SQLite reads; a file
// cut short simply has fewer pages than its header counts.
#pragma once

#include "engine/DbFile.h"
#include "engine/recover/WalFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::recover {

class CurrentPages {
public:
    // False when the main file cannot be read. A file that is no SQLite database is served
    // as it is (pageSize() is then 0).
    bool open(const std::string& path);

    int pageSize() const { return pageSize_; }
    int usableSize() const { return usableSize_; }
    int64_t pages() const { return pages_; }
    int64_t size() const { return pageSize_ > 0 ? pages_ * pageSize_ : main_.size(); }
    // The -wal beside the file as read (every frame), or null when there is no usable one.
    const WalFile* log() const { return logRead_ ? &wal_ : nullptr; }

    // Copies [pos, pos + len) of the database as its current state holds it; false when part
    // of it lies past the end or past the file (that part is zeros).
    bool read(uint8_t* dst, int64_t len, int64_t pos) const;
    // Page `pageNo` (from 1) into `out`; false when there is no such page or it is not whole.
    bool page(uint32_t pageNo, std::vector<uint8_t>& out) const;
    // Whether the current version of page `pageNo` comes from the log.
    bool fromLog(uint32_t pageNo) const {
        return pageNo < frameOffset_.size() && frameOffset_[pageNo] >= 0;
    }
    // Bytes of the main file as they lie there (DbFile::readAt).
    int64_t readMain(int64_t pos, uint8_t* dst, int64_t len) const {
        return main_.readAt(pos, dst, len);
    }

private:
    engine::DbFile main_;
    WalFile wal_;
    bool logRead_ = false;
    int pageSize_ = 0;
    int usableSize_ = 0;
    int64_t pages_ = 0;
    std::vector<int64_t> frameOffset_; // by page number: the newest committed frame's page, or -1
};

// The pages of a CurrentPages asked for one by one, read ahead a block at a time once they
// come in file order (as the leaves of a table written in order lie): a read per page costs
// more than the page. One reader serves one thread.
class PageReadAhead {
public:
    explicit PageReadAhead(const CurrentPages& pages) : pages_(pages) {}
    // As CurrentPages::page.
    bool page(uint32_t pageNo, std::vector<uint8_t>& out);

private:
    static constexpr int64_t kBlockBytes = int64_t{64} << 10;
    const CurrentPages& pages_;
    std::vector<uint8_t> block_;
    uint32_t first_ = 0;    // the first page in block_
    uint32_t count_ = 0;    // whole main-file pages in block_
    uint32_t previous_ = 0; // the page asked for before
};

} // namespace kestrova::recover
