/*
 * Registers a read-only SQLite VFS that serves each main database file from a CurrentPages view
 * instead of the file itself, and hands every other file SQLite opens to the default VFS. vfsOpen
 * attaches a view to the File slot SQLite allocates. The view is either one named by a URI
 * parameter that walOverlayPages formats from an object's address, or one that vfsOpen opens
 * itself and fileClose deletes. fileRead reads through the view and rewrites the two header
 * version bytes. vfsAccess and vfsDelete hide the side files, and the remaining calls go to the
 * default VFS. walOverlayVfs must have run before a connection names the VFS.
 */
#include "engine/recover/WalOverlay.h"

#include "engine/PageLayout.h"
#include "engine/SqliteFiles.h"
#include "engine/recover/CurrentPages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <string_view>
#include <vector>

namespace kestrova::recover {

namespace {

constexpr char kVfsName[] = "kestrova-wal-overlay";
// The header's write and read versions: 1 rollback journal, 2 write-ahead log.
constexpr int kWriteVersionAt = engine::layout::kWriteVersionField;
constexpr int kReadVersionAt = engine::layout::kReadVersionField;

// The URI parameter that carries a CurrentPages address as hex; walOverlayPages writes it and
// vfsOpen parses it back.
constexpr char kPagesParameter[] = "kestrova_pages";

// The slot SQLite allocates for each open file; base must stay first so the sqlite3_file pointer
// SQLite passes can be cast back to File.
struct File {
    sqlite3_file base;
    // The source of every read and of the file size; it is set on each successful main-database
    // open.
    const CurrentPages* view;
    CurrentPages* owned; // the view when this file made it, else null
};

sqlite3_vfs* defaultVfs() {
    return sqlite3_vfs_find(nullptr);
}

int fileClose(sqlite3_file* f) {
    // Deletes only a view this file opened itself; a view named by the URI parameter leaves owned
    // null and stays with the caller.
    delete reinterpret_cast<File*>(f)->owned;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    const CurrentPages& v = *reinterpret_cast<File*>(f)->view;
    auto* dst = static_cast<uint8_t*>(buf);
    // whole is false when the view could not fill all amount bytes, and that becomes a short read
    // below.
    const bool whole = v.read(dst, amount, offset);
    // The database is read as one without a log.
    for (int at : {kWriteVersionAt, kReadVersionAt}) {
        // A version byte is rewritten only when its position lies inside this read, so a read from
        // offset 0 that spans the header covers both, while a read of a later page covers neither
        // and is left alone.
        if (offset <= at && at < offset + amount && dst[at - offset] == engine::layout::kWalVersion)
            dst[at - offset] = engine::layout::kLegacyVersion;
    }
    return whole ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int fileWrite(sqlite3_file*, const void*, int, sqlite3_int64) {
    // Writes and truncation are refused, so the database can never change through this VFS.
    return SQLITE_READONLY;
}

int fileTruncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_READONLY;
}

int fileSync(sqlite3_file*, int) {
    // Sync and the lock calls succeed without doing anything, since with writes refused there is
    // nothing to flush or guard.
    return SQLITE_OK;
}

int fileSize(sqlite3_file* f, sqlite3_int64* size) {
    *size = reinterpret_cast<File*>(f)->view->size();
    return SQLITE_OK;
}

int fileLock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int fileCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}

int fileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}

int fileSectorSize(sqlite3_file*) {
    return 4096;
}

int fileCharacteristics(sqlite3_file*) {
    // SQLITE_IOCAP_IMMUTABLE tells SQLite the content cannot change while the file is open.
    return SQLITE_IOCAP_IMMUTABLE;
}

sqlite3_io_methods makeMethods() {
    sqlite3_io_methods m{};
    m.iVersion = 1; // no shared memory, no memory map
    m.xClose = fileClose;
    m.xRead = fileRead;
    m.xWrite = fileWrite;
    m.xTruncate = fileTruncate;
    m.xSync = fileSync;
    m.xFileSize = fileSize;
    m.xLock = fileLock;
    // xUnlock shares fileLock, which also does nothing.
    m.xUnlock = fileLock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileCharacteristics;
    return m;
}

const sqlite3_io_methods kMethods = makeMethods();

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    // Only a named main database gets a view. Temporary and other files are opened by the default
    // VFS in the same slot, which is why szOsFile covers both.
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0)
        return defaultVfs()->xOpen(defaultVfs(), name, f, flags, outFlags); // temporary files
    auto* file = reinterpret_cast<File*>(f);
    // pMethods stays null until the open succeeds, so SQLite does not call fileClose on a slot
    // whose open failed.
    file->base.pMethods = nullptr;
    file->owned = nullptr;
    if (const char* shared = sqlite3_uri_parameter(name, kPagesParameter)) {
        // The hex text is turned back into the address walOverlayPages wrote; text that parses to
        // 0 leaves view null, and the open fails below.
        file->view = reinterpret_cast<const CurrentPages*>(std::strtoull(shared, nullptr, 16));
    } else {
        auto* view = new (std::nothrow) CurrentPages;
        if (view == nullptr)
            return SQLITE_NOMEM;
        if (!view->open(name)) {
            delete view;
            return SQLITE_CANTOPEN;
        }
        // This view is owned here, so fileClose deletes it.
        file->view = file->owned = view;
    }
    if (file->view == nullptr)
        return SQLITE_CANTOPEN;
    file->base.pMethods = &kMethods;
    if (outFlags)
        *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

bool sideFile(std::string_view name) {
    for (std::string_view suffix :
         {engine::kWalSuffix, engine::kJournalSuffix, engine::kShmSuffix}) {
        // Matching is by suffix alone, so any name ending in the log, journal or index suffix
        // counts as a side file.
        if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return true;
    }
    return false;
}

int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    if (sideFile(name)) {
        *out = 0; // the database is read alone
        return SQLITE_OK;
    }
    return defaultVfs()->xAccess(defaultVfs(), name, flags, out);
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    // Deleting a side file fails instead of reaching a real file on disk.
    if (sideFile(name))
        return SQLITE_IOERR_DELETE;
    return defaultVfs()->xDelete(defaultVfs(), name, syncDir);
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    // Everything from here on is forwarded unchanged to the default VFS.
    return defaultVfs()->xFullPathname(defaultVfs(), name, n, out);
}

int vfsRandomness(sqlite3_vfs*, int n, char* out) {
    return defaultVfs()->xRandomness(defaultVfs(), n, out);
}

int vfsSleep(sqlite3_vfs*, int us) {
    return defaultVfs()->xSleep(defaultVfs(), us);
}

int vfsCurrentTime(sqlite3_vfs*, double* out) {
    return defaultVfs()->xCurrentTime(defaultVfs(), out);
}

int vfsLastError(sqlite3_vfs*, int n, char* out) {
    return defaultVfs()->xGetLastError(defaultVfs(), n, out);
}

void* vfsDlOpen(sqlite3_vfs*, const char* name) {
    return defaultVfs()->xDlOpen(defaultVfs(), name);
}

void vfsDlError(sqlite3_vfs*, int n, char* out) {
    defaultVfs()->xDlError(defaultVfs(), n, out);
}

void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return defaultVfs()->xDlSym(defaultVfs(), handle, symbol);
}

void vfsDlClose(sqlite3_vfs*, void* handle) {
    defaultVfs()->xDlClose(defaultVfs(), handle);
}

} // namespace

std::string walOverlayPages(const CurrentPages& pages) {
    char buf[64];
    // The 64-byte buffer holds the parameter name plus the hex digits of any 64-bit address.
    std::snprintf(buf, sizeof buf, "%s=%llx", kPagesParameter,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&pages)));
    return buf;
}

const char* walOverlayVfs() {
    static sqlite3_vfs vfs;
    static std::once_flag once;
    // call_once builds and registers the VFS a single time, even when threads race to it.
    std::call_once(once, [] {
        // SQLite is initialized first so that the default VFS can be looked up.
        sqlite3_initialize();
        sqlite3_vfs* base = defaultVfs();
        vfs.iVersion = 1;
        // szOsFile is the larger of the default VFS's size and File, because vfsOpen hands the
        // same slot to the default VFS for temporary files.
        vfs.szOsFile = std::max<int>(base->szOsFile, static_cast<int>(sizeof(File)));
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kVfsName;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsLastError;
        // The 0 leaves the default VFS as the default, so connections reach this one only by name.
        sqlite3_vfs_register(&vfs, 0);
    });
    return kVfsName;
}

} // namespace kestrova::recover
