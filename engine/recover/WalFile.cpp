/*
 * Reads a write-ahead log's header and then every whole frame in chunks of about 1 MiB. It replays
 * the running checksum from the header through each frame to find how far the valid chain reaches.
 * Every frame is recorded, but only those up to the last valid commit frame are marked committed.
 */
#include "engine/recover/WalFile.h"

#include "engine/FormatRead.h"

#include <algorithm>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

constexpr int kHeaderSize = layout::kWalHeaderSize;
constexpr int kFrameHeaderSize = layout::kFrameHeaderSize;
// Frames are checked in chunks of this many bytes.
constexpr int64_t kChunk = int64_t{1} << 20;

uint32_t be32(const uint8_t* p) {
    return layout::loadU32(p);
}

} // namespace

// Each 8-byte step adds two 32-bit words to the running sums, and any trailing bytes under 8 are
// ignored. Because s carries over between calls, each frame's sum continues from the previous one.
void WalFile::checksum(const uint8_t* bytes, size_t n, bool bigEndian, uint32_t s[2]) {
    uint32_t s0 = s[0], s1 = s[1];
    for (size_t k = 0; k + 8 <= n; k += 8) {
        uint32_t x0, x1;
        if (bigEndian) {
            x0 = be32(bytes + k);
            x1 = be32(bytes + k + 4);
        } else {
            x0 = uint32_t{bytes[k]} | (uint32_t{bytes[k + 1]} << 8) |
                 (uint32_t{bytes[k + 2]} << 16) | (uint32_t{bytes[k + 3]} << 24);
            x1 = uint32_t{bytes[k + 4]} | (uint32_t{bytes[k + 5]} << 8) |
                 (uint32_t{bytes[k + 6]} << 16) | (uint32_t{bytes[k + 7]} << 24);
        }
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
    s[0] = s0;
    s[1] = s1;
}

bool WalFile::open(const std::string& path, int dbPageSize, const FrameVisit& onFrame) {
    // Frames are cleared first, so a failed open leaves an empty list.
    frames_.clear();
    if (!file_.open(path) || file_.size() < kHeaderSize)
        return false;
    uint8_t h[kHeaderSize];
    file_.readAt(0, h, kHeaderSize);
    const layout::WalHeader walHeader = layout::decodeWalHeader(h);
    if (!walHeader.magicOk())
        return false;
    const bool bigEndian = walHeader.bigEndianChecksums();
    const int64_t ps = walHeader.pageSize;
    if (ps != dbPageSize || !layout::validPageSize(static_cast<int32_t>(ps)))
        return false;
    pageSize_ = static_cast<int>(ps);
    uint32_t sum[2] = {0, 0};
    checksum(h, layout::kWalChecksummedBytes, bigEndian, sum);
    // The chain starts valid only if the header's own checksum holds. Once it breaks it stays
    // broken, so no frame after the break is committed.
    bool chain = sum[0] == walHeader.checksum1 && sum[1] == walHeader.checksum2;

    const int64_t frameSize = kFrameHeaderSize + ps;
    // Only whole frames count. With 4096-byte pages a frame is 4120 bytes, so a file of 32 +
    // 3×4120 + 100 bytes has 3 frames.
    const int64_t count = (file_.size() - kHeaderSize) / frameSize;
    // With 4096-byte pages this is 254 frames per read; pages too large for one frame to fit in 1
    // MiB still get one frame per read.
    const int64_t perChunk = std::max<int64_t>(1, kChunk / frameSize);
    std::vector<uint8_t> buf(static_cast<size_t>(perChunk * frameSize));
    size_t lastCommit = 0; // frames before this index are committed
    for (int64_t first = 0; first < count; first += perChunk) {
        const int64_t n = std::min(perChunk, count - first);
        file_.readAt(kHeaderSize + first * frameSize, buf.data(), n * frameSize);
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t* fh = buf.data() + k * frameSize;
            const layout::WalFrameHeader header = layout::decodeFrameHeader(fh);
            WalFrame f;
            f.pageNo = header.pageNo;
            f.pageOffset = kHeaderSize + (first + k) * frameSize + kFrameHeaderSize;
            f.currentGeneration =
                header.salt1 == walHeader.salt1 && header.salt2 == walHeader.salt2;
            f.dbPages = header.commitSize;
            if (chain) {
                // A frame with page number 0 or salts from an older generation ends the chain.
                chain = f.currentGeneration && f.pageNo != 0;
                if (chain) {
                    checksum(fh, layout::kFrameChecksummedBytes, bigEndian, sum);
                    checksum(fh + kFrameHeaderSize, static_cast<size_t>(ps), bigEndian, sum);
                    chain = sum[0] == header.checksum1 && sum[1] == header.checksum2;
                }
                // The frame is not yet pushed, so size()+1 is the count of frames through this
                // commit frame.
                if (chain && header.commitSize != 0)
                    lastCommit = frames_.size() + 1;
            }
            // Frames are recorded even after the chain breaks, and onFrame sees each one before
            // committed is set.
            frames_.push_back(f);
            if (onFrame)
                onFrame(frames_.size() - 1, f, fh + kFrameHeaderSize);
        }
    }
    // Valid frames that come after the last commit frame stay uncommitted.
    for (size_t k = 0; k < lastCommit; ++k)
        frames_[k].committed = true;
    return true;
}

} // namespace kestrova::recover
