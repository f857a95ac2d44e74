#include "app/core/CopyFolder.h"
#include "platform/os/FileIo.h"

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
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    return std::filesystem::is_directory(path_, ec);
}

bool CopyFolder::anyCopy() const {
    return osplat::pathExists(contactsCopy()) || osplat::pathExists(messagesCopy());
}

void CopyFolder::deleteCopies() const {
    for (const std::string& db : {contactsCopy(), messagesCopy()}) {
        // A -shm is never made beside a copy, but one left by an older version goes too.
        for (const std::string& copy :
             {db, db + kSideSuffixes[0], db + kSideSuffixes[1], db + "-shm"}) {
            ::unlink(copy.c_str());
            ::unlink(partialOf(copy).c_str());
        }
    }
}

} // namespace core
