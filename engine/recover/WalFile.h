// The frames of a write-ahead log, read raw and never checkpointed.
//
// A WAL is a 32-byte header (magic 0x377f0682 or 0x377f0683, whose low bit chooses
// big-endian checksum words; format; page size; checkpoint sequence; salt-1; salt-2; a
// checksum of the first 24 bytes), then frames of a 24-byte header (page number; the database
// size in pages for a commit frame, else 0; salt-1; salt-2; a checksum that runs on from the
// previous frame's over the first 8 header bytes and the page) followed by one page.
//
// The database's state counts frames up to the last commit frame whose salts and checksum
// chain hold. After a checkpoint the writer starts again at the top with new salts; the frames
// of the older generation stay behind the new end with their old salts. Every frame is
// listed, so that earlier versions of a page (superseded, uncommitted or of the older
// generation) can be read too.
#pragma once

#include "engine/DbFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::recover {

struct WalFrame {
    uint32_t pageNo = 0;
    int64_t pageOffset = 0;         // file position of the page image
    bool currentGeneration = false; // salts match the header's
    bool committed = false;         // part of the state the log holds
    uint32_t dbPages = 0;           // a commit frame: the database's size in pages after it
};

class WalFile {
public:
    // Reads the header and every whole frame, checking the checksum chain. False when there
    // is no usable log: missing, shorter than a header, a bad magic, or a page size that is
    // not the database's. `onFrame`, when given, sees every frame's page image as it is read
    // (before the chain's end, and so `committed`, is known).
    using FrameVisit = std::function<void(size_t index, const WalFrame&, const uint8_t* page)>;
    bool open(const std::string& path, int dbPageSize, const FrameVisit& onFrame = {});

    int pageSize() const { return pageSize_; }
    const std::vector<WalFrame>& frames() const { return frames_; }
    const engine::DbFile& file() const { return file_; }

    // Checksum of `bytes` (a multiple of 8) running on from s[0], s[1].
    static void checksum(const uint8_t* bytes, size_t n, bool bigEndian, uint32_t s[2]);

private:
    engine::DbFile file_;
    int pageSize_ = 0;
    std::vector<WalFrame> frames_;
};

} // namespace kestrova::recover
