/*
 * Two small wrappers over POSIX calls: writeAll loops on write until every byte is out, and
 * pathExists reports whether stat succeeds.
 */
#include "platform/os/FileIo.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace osplat {

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write also counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace osplat
