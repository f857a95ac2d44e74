// Writing a whole text to standard output for the command-line tools.
#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

namespace kestrova::tools {

// Writes all of text to standard output, retrying after interruptions and short writes;
// false when a write fails (errno tells why).
inline bool writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace kestrova::tools
