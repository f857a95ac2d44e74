// Whether a copy of the phone's contacts database can be read at all, and if not, why. A
// copy that is empty, not an SQLite database, or an SQLite database without the contacts
// tables holds no contacts to show: it must not pass for a phone without contacts. A
// truncated copy (the file ends before the last page its header counts) may still hold
// readable pages, so it is read as far as it goes and the user is told it is incomplete.
//
// The checks, in order:
//   - size 0                                          -> Empty
//   - shorter than the 100-byte header, or no "SQLite format 3\0" at its start
//                                                     -> NotSqlite
//   - page size (bytes 16-17, 1 = 65536) not a power of two from 512 to 65536
//                                                     -> BadPageSize
//   - the header's page count (bytes 28-31, trusted when bytes 92-95 equal the change
//     counter at 24-27) times the page size is more than the file holds; or, without a
//     trusted count, the file does not end on a page boundary
//                                                     -> Truncated
//   - sqlite_master cannot be read                    -> Damaged
//     (not looked at when a -wal lies beside the copy: the reader replays it)
//   - sqlite_master lacks the tables raw_contacts or data
//                                                     -> NoContactsTables
//   - otherwise                                       -> Readable
#pragma once

#include <cstdint>
#include <string>

namespace core {

enum class CopyCondition {
    Readable,
    Empty,
    NotSqlite,
    BadPageSize,
    Truncated,
    Damaged,
    NoContactsTables
};

struct CopyCheck {
    CopyCondition condition = CopyCondition::Readable;
    std::uint64_t fileSize = 0;
    std::uint32_t pageSize = 0;     // from the header, when it is a valid one
    std::uint64_t expectedSize = 0; // truncated: the size the header's page count gives

    bool readable() const { return condition == CopyCondition::Readable; }
    // Whether the copy is not to be read at all (a truncated one is read as far as it goes).
    bool unreadable() const {
        return condition != CopyCondition::Readable && condition != CopyCondition::Truncated;
    }
};

// Looks at the copy at `path` (which must exist) without changing it or anything beside it.
CopyCheck checkContactsCopy(const std::string& path);

// Why the copy could not be read, as one sentence for the user (empty for Readable).
std::string copyConditionText(const CopyCheck& check);

} // namespace core
