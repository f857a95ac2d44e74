// Small file helpers shared by the readers and writers of the program.
#pragma once

#include <cstddef>
#include <string>

namespace osplat {

// Writes all `size` bytes to `fd`, going on after interrupted and short writes. False when
// any byte could not be written (a full disk, a closed pipe): the caller reports the loss.
bool writeAll(int fd, const void* data, std::size_t size);

// Whether anything exists at `path` (a file, a folder, a link's target).
bool pathExists(const std::string& path);

} // namespace osplat
