#include "app/core/CopyFolder.h"
#include "platform/os/FileIo.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
CopyFolder CopyFolder::forUser() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/')
        return CopyFolder(std::string(cache) + "/Kavri");
    const char* home = std::getenv("HOME");
    return CopyFolder(std::string(home && *home ? home : "/tmp") + "/.cache/Kavri");
}

CopyFolder::CopyFolder(std::string path) : path_(std::move(path)) {
    while (path_.size() > 1 && path_.back() == '/')
        path_.pop_back();
}

bool CopyFolder::create() const {
    // The copies are the phone's private data: the folder is the user's alone. Missing
    // parents are made with the usual mode, the folder itself with 0700 (and an existing one
    // is tightened to it).
    std::error_code ec;
    const std::filesystem::path folder(path_);
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 07777) != 0700)
        ::chmod(path_.c_str(), 0700);
    return true;
}

bool CopyFolder::anyCopy() const {
    return osplat::pathExists(contactsCopy()) || osplat::pathExists(messagesCopy());
}

void CopyFolder::deleteCopies() const {
    ::unlink(queryOutput().c_str());
    for (const std::string& db : {contactsCopy(), messagesCopy(), callLogCopy()}) {
        // A -shm is never made beside a copy, but one left by an older version goes too.
        for (const std::string& copy : {db, db + kSideSuffixes[0], db + kSideSuffixes[1],
                                        db + kestrova::engine::kShmSuffix, intactRowsOf(db)}) {
            ::unlink(copy.c_str());
            ::unlink(partialOf(copy).c_str());
        }
    }
}

} // namespace core
