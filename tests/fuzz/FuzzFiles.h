// The fuzz targets' private temporary folder and the writing of an input into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kestrova::fuzz {

// The folder lives until the process ends and is then removed with the files written into
// it; it is kept on the heap so that the exit handler that removes it never sees a destroyed
// string. Empty when it cannot be made.
inline const std::string& fuzzWorkDir() {
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl =
            std::string(base != nullptr && *base ? base : "/tmp") + "/kestrova-fuzz-XXXXXX";
        auto* made = new std::string(::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string());
        if (!made->empty()) {
            std::atexit([] {
                const std::string& d = fuzzWorkDir();
                if (DIR* listing = ::opendir(d.c_str())) {
                    while (const dirent* e = ::readdir(listing)) {
                        const std::string name = e->d_name;
                        if (name != "." && name != "..")
                            ::unlink((d + "/" + name).c_str());
                    }
                    ::closedir(listing);
                }
                ::rmdir(d.c_str());
            });
        }
        return made;
    }();
    return *dir;
}

// Writes size bytes to path, replacing what was there; false on any failure.
inline bool writeFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

} // namespace kestrova::fuzz
