// The updater's private download folder and the installer file in it.
//
// The folder is <base>/Kavri-<user id>/Palomine, the base being the user's runtime folder or
// the temporary folder (UpdaterPaths). The user id in the name keeps users of one shared
// temporary folder apart, so that a folder another user made first never blocks this user's
// updates. Each level must be a real folder (never a symbolic link) owned by the user running
// the updater; the updater takes group and other permissions away from it, so no other user
// can put, swap or link anything there. The installer is always created as a new file
// (O_EXCL|O_NOFOLLOW) and later run only while the path still names that very file.
//
// Thread rules: open() runs on the window's thread before the download starts; the worker
// then creates and writes the file; afterwards the window checks it. The object is never
// used from two threads at once.
#pragma once

#include <QString>

#include <sys/types.h>

namespace fresnaro {

class DownloadFolder {
public:
    DownloadFolder() = default;
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    // The folder's path below `base`.
    static QString pathBelow(const QString& base);
    // Makes or opens the folder below `base`. False when a level is not a folder of this
    // user (or cannot be made); the path is kept either way, for display.
    bool open(const QString& base);
    bool usable() const { return fd_ >= 0; }
    QString path() const { return path_; }

    // Removes `name` from the folder (a link is removed, never followed). True when nothing
    // of that name is left.
    bool remove(const char* name);
    // Creates `name` anew for writing, after removing whatever had that name: -1 when the
    // folder is unusable or the file cannot be made. The caller owns the descriptor.
    int create(const char* name);

    // What identifies a file this run wrote: its device, inode and length.
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
    };
    static bool identify(int fd, FileId& id);
    // Whether the folder's path still leads to this folder and `name` in it is still the
    // regular file `id`, unchanged in length.
    bool stillHolds(const char* name, const FileId& id) const;
    // Opens `name` for reading only if it is the regular file `id`: -1 otherwise. The caller
    // owns the descriptor (close-on-exec).
    int openForReading(const char* name, const FileId& id) const;

private:
    int fd_ = -1;
    QString path_;
};

} // namespace fresnaro
