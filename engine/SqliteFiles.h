// The files of one SQLite database as they lie on disk: the side files SQLite keeps beside it,
// and the URI filenames through which it opens the database.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::engine {

// The side files, named by appending these to the database's path: the write-ahead log, the
// rollback journal and the WAL index.
inline constexpr const char* kWalSuffix = "-wal";
inline constexpr const char* kJournalSuffix = "-journal";
inline constexpr const char* kShmSuffix = "-shm";

// A "file:" URI of `path`: every byte but the unreserved ones and '/' is percent-encoded, so
// '?', '#', '%' and blanks in a path stay part of the path, and an absolute path gets an empty
// authority, so a path that starts with "//" is not read as a host name. Parameters follow
// after '?'.
std::string fileUri(std::string_view path);

// The URI that opens the file read-only and immutable: no locks, no journal rollback, no WAL
// checkpoint, no side files looked for or made.
inline std::string immutableUri(std::string_view path) {
    return fileUri(path) + "?immutable=1";
}

} // namespace kestrova::engine
