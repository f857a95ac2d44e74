#include "engine/recover/WalOverlay.h"

#include "engine/DbFile.h"
#include "engine/PageLayout.h"
#include "engine/recover/WalFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <string_view>
#include <vector>

namespace kestrova::recover {

namespace {

constexpr char kVfsName[] = "kestrova-wal-overlay";
constexpr int kHeaderSize = 100;
// The header's write and read versions: 1 rollback journal, 2 write-ahead log.
constexpr int kWriteVersionAt = 18;
constexpr int kReadVersionAt = 19;

// The pages of one opened database: where each one is read from.
struct View {
    engine::DbFile main;
    WalFile wal;
    int pageSize = 0;
    int64_t pages = 0;                // the database's size in pages
    std::vector<int64_t> frameOffset; // by page number: the newest committed frame's page, or -1

    // False when the main file cannot be read.
    bool open(const char* path) {
        if (!main.open(path))
            return false;
        uint8_t h[kHeaderSize] = {};
        main.readAt(0, h, kHeaderSize);
        const int32_t ps = engine::layout::pageSizeFromField(engine::DbFile::loadU16(h + 16));
        if (std::memcmp(h, "SQLite format 3", 16) != 0 || !engine::layout::validPageSize(ps))
            return true; // served as it is: SQLite tells what is wrong with it
        pageSize = ps;
        pages = main.size() / ps;
        if (!wal.open(std::string(path) + "-wal", ps))
            return true;
        // The state the log holds: per page its newest committed frame, and the size the
        // last commit gives.
        uint32_t lastSize = 0;
        for (const WalFrame& f : wal.frames()) {
            if (!f.committed)
                break;
            if (f.dbPages != 0)
                lastSize = f.dbPages;
        }
        if (lastSize == 0)
            return true;
        pages = lastSize;
        frameOffset.assign(static_cast<size_t>(pages) + 1, -1);
        for (const WalFrame& f : wal.frames()) {
            if (!f.committed)
                break;
            if (f.pageNo >= 1 && f.pageNo <= static_cast<uint64_t>(pages))
                frameOffset[f.pageNo] = f.pageOffset;
        }
        return true;
    }

    int64_t size() const { return pageSize > 0 ? pages * pageSize : main.size(); }

    // Copies [pos, pos + len) of the database as the log holds it; false when part of it
    // lies past the end (that part is zeros).
    bool read(uint8_t* dst, int64_t len, int64_t pos) const {
        bool whole = true;
        if (pageSize == 0)
            return main.readAt(pos, dst, len) == len;
        while (len > 0) {
            const int64_t pageNo = pos / pageSize + 1;
            const int64_t in = pos % pageSize;
            const int64_t n = std::min<int64_t>(len, pageSize - in);
            if (pageNo > pages) {
                std::memset(dst, 0, static_cast<size_t>(len));
                return false;
            }
            const int64_t frame =
                static_cast<size_t>(pageNo) < frameOffset.size() ? frameOffset[pageNo] : -1;
            const int64_t got =
                frame >= 0 ? wal.file().readAt(frame + in, dst, n) : main.readAt(pos, dst, n);
            whole = whole && got == n;
            dst += n;
            pos += n;
            len -= n;
        }
        return whole;
    }
};

struct File {
    sqlite3_file base;
    View* view;
};

sqlite3_vfs* defaultVfs() {
    return sqlite3_vfs_find(nullptr);
}

int fileClose(sqlite3_file* f) {
    delete reinterpret_cast<File*>(f)->view;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    const View& v = *reinterpret_cast<File*>(f)->view;
    auto* dst = static_cast<uint8_t*>(buf);
    const bool whole = v.read(dst, amount, offset);
    // The database is read as one without a log.
    for (int at : {kWriteVersionAt, kReadVersionAt}) {
        if (offset <= at && at < offset + amount && dst[at - offset] == 2)
            dst[at - offset] = 1;
    }
    return whole ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int fileWrite(sqlite3_file*, const void*, int, sqlite3_int64) {
    return SQLITE_READONLY;
}

int fileTruncate(sqlite3_file*, sqlite3_int64) {
    return SQLITE_READONLY;
}

int fileSync(sqlite3_file*, int) {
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
    m.xUnlock = fileLock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileCharacteristics;
    return m;
}

const sqlite3_io_methods kMethods = makeMethods();

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0)
        return defaultVfs()->xOpen(defaultVfs(), name, f, flags, outFlags); // temporary files
    auto* file = reinterpret_cast<File*>(f);
    file->base.pMethods = nullptr;
    auto* view = new (std::nothrow) View;
    if (view == nullptr)
        return SQLITE_NOMEM;
    if (!view->open(name)) {
        delete view;
        return SQLITE_CANTOPEN;
    }
    file->view = view;
    file->base.pMethods = &kMethods;
    if (outFlags)
        *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

bool sideFile(std::string_view name) {
    for (std::string_view suffix : {"-wal", "-journal", "-shm"}) {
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
    if (sideFile(name))
        return SQLITE_IOERR_DELETE;
    return defaultVfs()->xDelete(defaultVfs(), name, syncDir);
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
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

const char* walOverlayVfs() {
    static sqlite3_vfs vfs;
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        sqlite3_vfs* base = defaultVfs();
        vfs.iVersion = 1;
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
        sqlite3_vfs_register(&vfs, 0);
    });
    return kVfsName;
}

} // namespace kestrova::recover
