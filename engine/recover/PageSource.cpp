/*
 * Walks every stored version of each page and hands rows on table leaf pages to a RowSink and
 * index pages to an IndexPageSink. It reads the WAL's frames in log order, then the main file's
 * pages in chunks, then the rollback journal's page images. Each row gets a place bit (as
 * placeNames names them) and a rank. First it finds each page's newest committed frame and the
 * freelist as both the main file and the log record it, so each page version can be told as
 * current, replaced or free. Progress counts pages, frames and journal records; cancellation is
 * checked per chunk or journal record.
 */
#include "engine/recover/PageSource.h"

#include "engine/DbFile.h"
#include "engine/FormatRead.h"
#include "engine/SqliteFiles.h"
#include "engine/recover/FreeList.h"
#include "engine/recover/IndexCells.h"
#include "engine/recover/Journal.h"
#include "engine/recover/WalFile.h"

#include <algorithm>
#include <unordered_map>

namespace kestrova::recover {

namespace layout = engine::layout;

namespace {

// Main-file pages are read in chunks of this many bytes.
constexpr int64_t kChunk = int64_t{1} << 20;

// Relaxed: the flag is only polled, and no other data depends on its ordering.
bool cancelled(const RecoverOptions& o) {
    return o.cancel != nullptr && o.cancel->load(std::memory_order_relaxed);
}

class Progress {
public:
    Progress(const RecoverOptions& o, int64_t total) : o_(o), total_(total) {}
    // done_ is capped at total_, and both at INT32_MAX, before the int-based callback.
    void add(int64_t n) {
        done_ += n;
        if (o_.progress) {
            const auto clamp = [](int64_t v) {
                return static_cast<int>(std::min<int64_t>(v, INT32_MAX));
            };
            o_.progress(clamp(std::min(done_, total_)), clamp(total_));
        }
    }

private:
    const RecoverOptions& o_;
    int64_t total_;
    int64_t done_ = 0;
};

} // namespace

// Bit k names kNames[k], and only bits 0 to 5 are read: places 5 (binary 101) gives marked and
// freeblock.
std::vector<std::string> placeNames(unsigned places) {
    static const char* const kNames[] = {"marked",      "wal",      "freeblock",
                                         "unallocated", "freelist", "journal"};
    std::vector<std::string> out;
    for (int k = 0; k < 6; ++k) {
        if (places & (1u << k))
            out.emplace_back(kNames[k]);
    }
    return out;
}

bool readDbHeader(const std::string& path, DbHeader& header, std::string* error) {
    engine::DbFile f;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!f.open(path))
        return fail("cannot read the file");
    layout::DatabaseHeader h;
    if (!layout::readDatabaseHeader(f, h))
        return fail("not an SQLite database (too short)");
    if (!h.magic)
        return fail("not an SQLite database");
    if (!layout::validPageSize(h.pageSize))
        return fail("not an SQLite database (bad page size)");
    if (h.usableSize() < layout::kMinUsableSize)
        return fail("not an SQLite database (bad reserved space)");
    header.pageSize = h.pageSize;
    header.usableSize = h.usableSize();
    // A page count the header marks invalid is stored as 0.
    header.pagesCounted = h.pageCountValid() ? h.pageCount : 0;
    header.fileSize = f.size();
    return true;
}

bool scanPages(const std::string& path, const TableSet& tables, const std::vector<bool>& wanted,
               const RowSink& sink, const RecoverOptions& options,
               const CellReader::Plausible& plausible, const WalFile* log,
               const IndexPageSink& indexPages) {
    // An unreadable file or non-database returns true: false means only cancelled.
    DbHeader hdr;
    if (!readDbHeader(path, hdr, nullptr))
        return true;
    engine::DbFile main;
    if (!main.open(path))
        return true;
    const int ps = hdr.pageSize;
    // A trailing partial page is ignored: a 10000-byte file with 4096-byte pages counts 2.
    const int64_t mainPages = main.size() / ps;
    CellReader reader(tables, wanted, hdr.usableSize);
    // Without a wanted table only the index pages are read.
    const bool rows = std::find(wanted.begin(), wanted.end(), true) != wanted.end();
    reader.setPlausible(plausible);
    // Overflow chains are read from the main file only, with a cap of twice its page count so a
    // looping chain ends.
    reader.setOverflowFetch(
        [&](uint32_t pageNo, std::vector<uint8_t>& out) {
            if (pageNo == 0 || pageNo > mainPages)
                return false;
            out.resize(static_cast<size_t>(ps));
            main.readAt(layout::pagePosition(pageNo, ps), out.data(), ps);
            return true;
        },
        // every page of the file twice over
        2 * std::max<int64_t>(mainPages, 1));

    unsigned place = 0;
    Rank rank = 0;
    // A nonzero place set by the pass wins. With place 0, a freeblock or unallocated spot names
    // the place, and any other spot counts as kWal.
    const CellReader::Sink toSink = [&](int table, const Record& rec, Spot spot) {
        unsigned p = place;
        if (p == 0) // a page of the main file in use: the spot names the place
            p = spot == Spot::Freeblock     ? kFreeblock
                : spot == Spot::Unallocated ? kUnallocated
                                            : kWal;
        sink(table, rec, p, rank);
    };

    // The log: its frames and their checksum chain (read here unless the caller has).
    WalFile ownLog;
    // The log is opened here only when the caller passes none; a log with another page size is not
    // used.
    if (log == nullptr && ownLog.open(path + engine::kWalSuffix, ps))
        log = &ownLog;
    const bool hasWal = log != nullptr && log->pageSize() == ps;
    const WalFile& wal = hasWal ? *log : ownLog;
    if (cancelled(options))
        return false;

    // Journal records are counted before the main pass for the progress total.
    Journal journal;
    // Journal records for pages past twice the main file plus 1024 are dropped: 100 pages gives a
    // limit of 1224.
    const uint32_t maxPage = static_cast<uint32_t>(
        std::min<int64_t>(INT32_MAX, std::max<int64_t>(mainPages, 1) * 2 + 1024));
    const bool hasJournal = journal.open(path + engine::kJournalSuffix, ps, maxPage);
    Progress progress(options, mainPages + static_cast<int64_t>(wal.frames().size()) +
                                   (hasJournal ? static_cast<int64_t>(journal.pages().size()) : 0));

    // The newest committed frame of each page, for the log's own state.
    std::vector<int64_t> newestFrame;
    // newestFrame grows on demand, and -1 marks a page with no committed frame.
    std::vector<bool> inWal(static_cast<size_t>(mainPages + 1), false);
    // A frame can add at most one page to the database: a page number further out is damage,
    // and would only make the tables below huge.
    const int64_t pageLimit = mainPages + static_cast<int64_t>(wal.frames().size());
    if (hasWal) {
        for (size_t k = 0; k < wal.frames().size(); ++k) {
            const WalFrame& f = wal.frames()[k];
            if (f.pageNo == 0 || f.pageNo > pageLimit)
                continue;
            if (f.pageNo <= mainPages)
                inWal[f.pageNo] = true;
            // Frames come in log order, so the last committed frame of a page overwrites earlier
            // ones.
            if (f.committed) {
                if (newestFrame.size() <= f.pageNo)
                    newestFrame.resize(f.pageNo + 1, -1);
                newestFrame[f.pageNo] = static_cast<int64_t>(k);
            }
        }
    }
    auto mainPage = [&](uint32_t pageNo, std::vector<uint8_t>& out) {
        if (pageNo == 0 || pageNo > mainPages)
            return false;
        out.resize(static_cast<size_t>(ps));
        main.readAt(layout::pagePosition(pageNo, ps), out.data(), ps);
        return true;
    };
    // The log's committed version when there is one, else the main file's; a page beyond both
    // gives false.
    auto newestPage = [&](uint32_t pageNo, std::vector<uint8_t>& out) {
        if (pageNo < newestFrame.size() && newestFrame[pageNo] >= 0) {
            out.resize(static_cast<size_t>(ps));
            wal.file().readAt(wal.frames()[static_cast<size_t>(newestFrame[pageNo])].pageOffset,
                              out.data(), ps);
            return true;
        }
        return mainPage(pageNo, out);
    };

    // The freelist, as the main file and as the log record it.
    std::vector<uint8_t> page1;
    // The highest page number either state knows, so the freelist tables cover both.
    const int64_t walPages =
        std::max<int64_t>(mainPages, newestFrame.empty() ? 0 : newestFrame.size() - 1);
    std::vector<uint32_t> trunkLeaves(static_cast<size_t>(walPages + 1), 0);
    std::vector<uint8_t> kind(static_cast<size_t>(walPages + 1), 0); // 1 trunk, 2 leaf
    // State 0 walks the main file's freelist, state 1 the log's. The first state to mark a page
    // keeps its kind, so a page free in either counts as free. State 1 is skipped when page 1 has
    // no committed frame, as the log then has the main file's header.
    for (int state = 0; state < 2; ++state) {
        const PageFetch fetch = state == 0 ? PageFetch(mainPage) : PageFetch(newestPage);
        if (state == 1 && (newestFrame.size() < 2 || newestFrame[1] < 0))
            break;
        if (!fetch(1, page1))
            continue;
        const uint32_t first = layout::decodeDatabaseHeader(page1.data()).firstTrunk;
        const FreeListPages fl = walkFreeList(
            first,
            static_cast<uint32_t>(std::min<int64_t>(state == 0 ? mainPages : walPages, UINT32_MAX)),
            hdr.usableSize, fetch);
        for (const FreeTrunk& t : fl.trunks) {
            if (t.pageNo <= walPages && kind[t.pageNo] == 0) {
                kind[t.pageNo] = 1;
                trunkLeaves[t.pageNo] = t.leafCount;
            }
        }
        for (uint32_t leaf : fl.leaves) {
            if (leaf <= walPages && kind[leaf] == 0)
                kind[leaf] = 2;
        }
    }
    auto isFree = [&](uint32_t pageNo) { return pageNo <= walPages && kind[pageNo] != 0; };

    // The cells of a page's current version are live rows (unless the page is free now);
    // the same cells in its older versions need no further look. Their hashes, per page, made
    // when first asked for: by the cell reader for table pages, by IndexCells for index pages.
    using CellHashes = std::unordered_map<uint32_t, std::vector<uint64_t>>;
    std::vector<uint8_t> current;
    // Hashes are made once per page from its newest version into a shared buffer. A page free in
    // either state gives null, so all its cells are kept. A page with no version still gets an
    // empty entry.
    auto currentOf = [&](CellHashes& memo, uint32_t pageNo,
                         const auto& hash) -> const std::vector<uint64_t>* {
        if (isFree(pageNo))
            return nullptr;
        auto it = memo.find(pageNo);
        if (it == memo.end()) {
            it = memo.emplace(pageNo, std::vector<uint64_t>()).first;
            if (newestPage(pageNo, current))
                hash(current.data(), it->second);
        }
        return &it->second;
    };
    CellHashes currentCells, currentIndexCells;
    auto currentKeys = [&](uint32_t pageNo) {
        return currentOf(currentCells, pageNo,
                         [&](const uint8_t* page, std::vector<uint64_t>& out) {
                             reader.cellKeys(page, pageNo, out);
                         });
    };
    auto currentIndexKeys = [&](uint32_t pageNo) {
        return currentOf(currentIndexCells, pageNo,
                         [&](const uint8_t* page, std::vector<uint64_t>& out) {
                             IndexCells::cellHashes(page, pageNo, hdr.usableSize, out);
                         });
    };
    // Current cell hashes go only with older versions, so the sink can pass over cells that are
    // still live.
    auto indexPage = [&](const uint8_t* page, uint32_t pageNo, bool liveCells, bool older) {
        if (!indexPages || !IndexCells::isIndexPage(page, pageNo))
            return;
        indexPages(page, pageNo, liveCells, older ? currentIndexKeys(pageNo) : nullptr);
    };

    // Every frame of the log, in order.
    if (hasWal) {
        // Frames are read back to back from the first one's header: 4096-byte pages with SQLite's
        // 24-byte frame header give 254 frames per 1 MiB read.
        const int64_t frameBytes = layout::kFrameHeaderSize + int64_t{ps};
        const int64_t perRead = std::max<int64_t>(1, kChunk / frameBytes);
        std::vector<uint8_t> frames(static_cast<size_t>(perRead * frameBytes));
        const std::vector<WalFrame>& all = wal.frames();
        for (size_t first = 0; first < all.size(); first += static_cast<size_t>(perRead)) {
            if (cancelled(options))
                return false;
            const size_t n = std::min(all.size() - first, static_cast<size_t>(perRead));
            wal.file().readAt(all[first].pageOffset - layout::kFrameHeaderSize, frames.data(),
                              static_cast<int64_t>(n) * frameBytes);
            for (size_t k = 0; k < n; ++k) {
                const WalFrame& f = all[first + k];
                if (f.pageNo == 0 || f.pageNo > pageLimit)
                    continue;
                const uint8_t* page = frames.data() + k * frameBytes + layout::kFrameHeaderSize;
                place = kWal;
                // Current-generation frames rank from kRankWal and older ones from kRankOldWal,
                // plus the frame index, so later frames rank higher within each.
                rank =
                    (f.currentGeneration ? kRankWal : kRankOldWal) + static_cast<Rank>(first + k);
                // The newest committed frame of its page. Its cells are live unless the page is
                // free now; any other frame's cells are read, less those still in the current
                // version.
                const bool isCurrent = f.committed && f.pageNo < newestFrame.size() &&
                                       newestFrame[f.pageNo] == static_cast<int64_t>(first + k);
                if (rows && isCurrent && !isFree(f.pageNo))
                    reader.scanLeafPage(page, f.pageNo, false, toSink);
                else if (rows)
                    reader.scanLeafPage(page, f.pageNo, true, toSink, currentKeys(f.pageNo));
                indexPage(page, f.pageNo, !isCurrent || isFree(f.pageNo), !isCurrent);
            }
            progress.add(static_cast<int64_t>(n));
        }
    }

    // The main file, in order.
    const int64_t perChunk = std::max<int64_t>(1, kChunk / ps);
    std::vector<uint8_t> buf(static_cast<size_t>(perChunk * ps));
    for (int64_t first = 1; first <= mainPages; first += perChunk) {
        if (cancelled(options))
            return false;
        const int64_t n = std::min(perChunk, mainPages - first + 1);
        main.readAt(layout::pagePosition(first, ps), buf.data(), n * ps);
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t pageNo = static_cast<uint32_t>(first + k);
            const uint8_t* page = buf.data() + k * ps;
            rank = kRankMain;
            // Without wanted tables only index pages are read: their cells count as dead when the
            // page is free or the log replaced it, and current hashes are given only when it was
            // replaced and is not free.
            if (!rows) {
                indexPage(page, pageNo, kind[pageNo] != 0 || inWal[pageNo],
                          kind[pageNo] == 0 && inWal[pageNo]);
            } else if (kind[pageNo] == 1) {
                // Only the trunk's bytes past its leaf list are read: with SQLite's 8-byte trunk
                // header and 4-byte entries, 10 leaves end the list at byte 48.
                place = kFreelist;
                // Past the trunk's list of leaves.
                const int64_t listEnd =
                    layout::kTrunkLeaves + int64_t{layout::kTrunkLeafSize} * trunkLeaves[pageNo];
                reader.scanRegion(page, static_cast<int>(std::min<int64_t>(listEnd, ps)),
                                  hdr.usableSize, Spot::Unallocated, toSink);
            } else if (kind[pageNo] == 2) {
                // A freelist leaf holds nothing live, so every cell is read with no current
                // filter.
                place = kFreelist;
                reader.scanLeafPage(page, pageNo, true, toSink);
                indexPage(page, pageNo, true, false);
            } else {
                // A page the log replaced still has the rows of its earlier state.
                place = 0;
                if (inWal[pageNo])
                    reader.scanLeafPage(page, pageNo, true, toSink, currentKeys(pageNo));
                else
                    reader.scanLeafPage(page, pageNo, false, toSink);
                indexPage(page, pageNo, inWal[pageNo], inWal[pageNo]);
            }
        }
        progress.add(n);
    }

    // The journal's page images.
    if (hasJournal) {
        std::vector<uint8_t> img(static_cast<size_t>(ps));
        // Journal ranks count up from 0 in record order.
        Rank r = 0;
        for (const JournalPage& jp : journal.pages()) {
            if (cancelled(options))
                return false;
            journal.file().readAt(jp.pageOffset, img.data(), ps);
            place = kJournal;
            rank = r++;
            if (rows)
                reader.scanLeafPage(img.data(), jp.pageNo, true, toSink);
            // A journal image is always an older version, checked against the current hashes.
            indexPage(img.data(), jp.pageNo, true, true);
            progress.add(1);
        }
    }
    return true;
}

} // namespace kestrova::recover
