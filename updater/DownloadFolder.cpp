/*
 * Keeps one open descriptor to a private download folder and resolves file names relative to it,
 * so they land in the folder that was checked and not wherever a path leads later. open() walks
 * from the base through the user-id folder into Palomine with openOwnFolder; create() writes the
 * installer as a new file; identify(), stillHolds() and openForReading() compare device, inode and
 * size to confirm later that a name is still the same file.
 */
#include "updater/DownloadFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fresnaro {

namespace {

// Makes `name` below the folder `parent` if needed and opens it, refusing anything but a
// folder of this user; group and other permissions are taken away.
int openOwnFolder(int parent, const char* name) {
    // EEXIST is accepted so a folder from an earlier run is reused; the checks after opening
    // decide whether it may be.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_DIRECTORY makes it
    // fail when the name is anything but a folder.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // The checks run on the opened descriptor, so they test the very object opened; a mode of 0755
    // has 055 in its 077 bits and is set to 0755 & 0700 = 0700, and if fchmod fails the folder is
    // refused.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

DownloadFolder::~DownloadFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// The effective user id keeps users apart under a shared base: uid 1000 gives Kavri-1000.
QByteArray makerFolderName() {
    return QByteArrayLiteral("Kavri-") + QByteArray::number(static_cast<qulonglong>(::geteuid()));
}

} // namespace

QString DownloadFolder::pathBelow(const QString& base) {
    return base + QLatin1Char('/') + QString::fromLatin1(makerFolderName()) +
           QStringLiteral("/Palomine");
}

bool DownloadFolder::open(const QString& base) {
    path_ = pathBelow(base);
    // An earlier descriptor is dropped first, so a failed open leaves the object unusable rather
    // than still pointing at the old folder.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const int temp =
        ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp < 0) {
        return false;
    }
    const int kavri = openOwnFolder(temp, makerFolderName().constData());
    ::close(temp);
    if (kavri < 0) {
        return false;
    }
    fd_ = openOwnFolder(kavri, "Palomine");
    ::close(kavri);
    return fd_ >= 0;
}

bool DownloadFolder::remove(const char* name) {
    if (fd_ < 0) {
        return false;
    }
    // ENOENT counts as success because the name is already absent; flags 0 means a folder of that
    // name is not removed.
    return ::unlinkat(fd_, name, 0) == 0 || errno == ENOENT;
}

int DownloadFolder::create(const char* name) {
    if (!remove(name)) {
        return -1;
    }
    // O_EXCL with O_NOFOLLOW fails if anything, a link included, appears under the name after the
    // unlink, so a returned descriptor is always a newly made file.
    return ::openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
}

bool DownloadFolder::identify(int fd, FileId& id) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The size is part of the identity, so a file that is appended to or truncated in place no
    // longer matches.
    id = FileId{st.st_dev, st.st_ino, st.st_size};
    return true;
}

bool DownloadFolder::stillHolds(const char* name, const FileId& id) const {
    if (fd_ < 0) {
        return false;
    }
    struct stat folder {};
    struct stat byPath {};
    struct stat named {};
    // The path is stat'ed following links and must reach the same device and inode as fd_, so the
    // folder was not moved or replaced; the name inside fd_ is then checked without following a
    // link.
    return ::fstat(fd_, &folder) == 0 &&
           ::stat(QFile::encodeName(path_).constData(), &byPath) == 0 &&
           folder.st_dev == byPath.st_dev && folder.st_ino == byPath.st_ino &&
           ::fstatat(fd_, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == id.device && named.st_ino == id.inode && named.st_size == id.size;
}

int DownloadFolder::openForReading(const char* name, const FileId& id) const {
    if (fd_ < 0) {
        return -1;
    }
    // Non-blocking, so that a pipe put in its place cannot hold the window.
    const int fd = ::openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A failed openat is returned as -1 unchanged; a file that opens but is not the recorded one
    // is closed first.
    FileId found;
    if (fd >= 0 && (!identify(fd, found) || found.device != id.device || found.inode != id.inode ||
                    found.size != id.size)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace fresnaro
