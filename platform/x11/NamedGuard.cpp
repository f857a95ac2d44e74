#include "platform/x11/NamedGuard.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace x11window {

NamedGuard::NamedGuard(std::string name)
    : name_(std::move(name) + "-" + std::to_string(::getuid())) {}

NamedGuard::~NamedGuard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

NamedGuard::Result NamedGuard::acquire() {
    if (fd_ >= 0) {
        return Result::Acquired;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte, then the name (cut to the room there is).
    const std::size_t room = sizeof addr.sun_path - 1;
    const std::size_t n = std::min(room, name_.size());
    std::memcpy(addr.sun_path + 1, name_.data(), n);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Result::Failed;
    }
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EADDRINUSE ? Result::HeldElsewhere : Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

namespace {

// Inodes of the sockets bound to the abstract name `name`. The kernel's table shows an
// abstract name with a leading '@' and each zero byte as '@', so a name padded with zero
// bytes (as some libraries bind it) matches too.
std::vector<std::string> socketInodes(const std::string& name) {
    std::vector<std::string> out;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) {
            continue;
        }
        if (path.size() < name.size() + 1 || path[0] != '@' ||
            path.compare(1, name.size(), name) != 0 ||
            path.find_first_not_of('@', name.size() + 1) != std::string::npos) {
            continue;
        }
        out.push_back("socket:[" + inode + "]");
    }
    return out;
}

} // namespace

bool NamedGuard::isHeldBy(pid_t pid) const {
    if (pid <= 0) {
        return false;
    }
    const std::vector<std::string> inodes = socketInodes(name_);
    if (inodes.empty()) {
        return false;
    }
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool held = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[128];
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string link(target, static_cast<std::size_t>(n));
        if (std::find(inodes.begin(), inodes.end(), link) != inodes.end()) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

} // namespace x11window
