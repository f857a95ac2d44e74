// Every page version the files of one database hold, scanned for rows: the main file, every
// frame of its -wal (superseded versions and the older generation included), its freelist
// (as the main file and as the log's newest committed state record it) and the page images
// of a -journal beside it.
//
// The files are read raw, in order and in chunks; nothing is loaded whole and nothing is
// written.
#pragma once

#include "engine/recover/CellReader.h"
#include "engine/recover/Recover.h"
#include "engine/recover/TableMatch.h"
#include "engine/recover/WalFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::recover {

// Where a row was found, as a set of bits.
enum Place : unsigned {
    kMarked = 1,
    kWal = 2,
    kFreeblock = 4,
    kUnallocated = 8,
    kFreelist = 16,
    kJournal = 32,
};
std::vector<std::string> placeNames(unsigned places);

// How new a page version is: journal images (before a transaction) < frames of an older log
// generation (checkpointed since) < the main file < the current log generation, in frame order.
using Rank = int64_t;
inline constexpr Rank kRankOldWal = Rank{1} << 40;
inline constexpr Rank kRankMain = Rank{2} << 40;
inline constexpr Rank kRankWal = Rank{3} << 40;
inline constexpr Rank kRankLive = Rank{4} << 40;

using RowSink = std::function<void(int table, const Record& record, unsigned place, Rank rank)>;

struct DbHeader {
    int pageSize = 0;
    int usableSize = 0;
    int64_t pagesCounted = 0; // the header's page count, when it is valid; else 0
    int64_t fileSize = 0;
    // The file ends before the last page its header counts (a pull that ended early).
    bool cutShort() const { return pagesCounted > 0 && fileSize < pagesCounted * pageSize; }
};

// Reads the database header of `path`. False with a reason when the file cannot be read or
// is no SQLite 3 database.
bool readDbHeader(const std::string& path, DbHeader& header, std::string* error);

// Each page version handed to an IndexPageSink: its bytes, its number, whether its live
// cells are to be read (false for the current version of a page in use), and when given the
// hashes of the live cells of the page's current version (sorted), which need no look.
using IndexPageSink = std::function<void(const uint8_t* page, uint32_t pageNo, bool liveCells,
                                         const std::vector<uint64_t>* current)>;

// Scans every page version of `path` and its side files for rows of the `wanted` tables.
// `log`, when given, is its -wal as already read; otherwise the -wal is read here. Every page
// version also goes to `indexPages` when given; with no table wanted only that is done.
// Returns false only when cancelled.
bool scanPages(const std::string& path, const TableSet& tables, const std::vector<bool>& wanted,
               const RowSink& sink, const RecoverOptions& options,
               const CellReader::Plausible& plausible = {}, const WalFile* log = nullptr,
               const IndexPageSink& indexPages = {});

} // namespace kestrova::recover
