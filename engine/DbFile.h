// Read-only access to a database file as raw bytes, by position. Positions are 64-bit, so
// files of 2 GiB and more are read correctly. The file is never written and never locked.
//
// The walk over a table loads the pages it is about to read, block by block of the file
// (loadPages); reads inside the loaded pages are served from memory, any other read goes to
// the file. Bytes outside the file read as zero.
#pragma once

#include "engine/LargeBlock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::engine {

class DbFile {
public:
    DbFile() = default;
    ~DbFile();
    DbFile(const DbFile&) = delete;
    DbFile& operator=(const DbFile&) = delete;

    bool open(const std::string& path);
    void close();
    int64_t size() const { return size_; }

    // Copies `len` bytes from `pos` into `dst`. The part that lies outside the file is filled
    // with zeros. Returns the number of bytes that came from the file.
    int64_t readAt(int64_t pos, uint8_t* dst, int64_t len) const;

    // The `len` bytes at `pos` where the loaded pages hold them, valid until the next
    // loadPages; null when they are not all loaded.
    const uint8_t* view(int64_t pos, int64_t len) const { return atHand(pos, len); }

    // Reads the pages of `pageBytes` bytes at `positions` (ascending, all in one block) into
    // memory in place of the pages loaded before. Pages one apart are read together with the
    // page between: one system call costs more than reading a page that is not wanted.
    void loadPages(const std::vector<int64_t>& positions, int64_t pageBytes) const;

    // Small big-endian reads.
    uint32_t readU8(int64_t pos) const;
    uint32_t readU16(int64_t pos) const;
    uint32_t readU32(int64_t pos) const;

    // The pages loaded at once lie in one block of this size.
    static constexpr int64_t kBlockSize = int64_t{2} << 20;

private:
    // The loaded pages of one block: bit k of `pages` marks the k-th page of
    // 2^pageShift bytes from `base` as read.
    struct Block {
        int64_t base = -1;
        int64_t length = 0; // bytes of the file in the block
        LargeBlock data;
        int pageShift = 0;
        std::vector<uint64_t> pages;
    };
    const uint8_t* atHand(int64_t pos, int64_t len) const;

    int fd_ = -1;
    int64_t size_ = 0;
    mutable Block block_;
};

} // namespace kestrova::engine
