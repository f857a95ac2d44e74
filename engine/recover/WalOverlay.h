// A read-only view of a database in the state its -wal holds, for SQLite to read.
//
// Reading a log through SQLite itself needs its index file (-shm) and writes: the log is
// replayed into a wal-index and folded into the database at close. Instead, the SQLite VFS
// named here serves each page of the main database file from the newest committed frame the
// log holds for it, and the main file otherwise, up to the size the last commit gives; the
// header then says rollback journal, so that SQLite looks for no log of its own. The side
// files of the database are reported missing, nothing is locked and every write is refused:
// the files are only ever read.
#pragma once

#include <string>

namespace kestrova::recover {

// The name of the VFS (registered on first use, never the default). Open with
// "file:PATH?immutable=1" and SQLITE_OPEN_READONLY | SQLITE_OPEN_URI.
const char* walOverlayVfs();

class CurrentPages;
// A URI parameter ("name=value") that makes the VFS serve `pages` (opened on the same file,
// and living longer than the connection) instead of reading the file's log again.
std::string walOverlayPages(const CurrentPages& pages);

} // namespace kestrova::recover
