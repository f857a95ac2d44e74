/*
 * Turns the three signals into bytes on a nonblocking pipe. The constructor makes the pipe,
 * publishes its write end in gWriteFd and installs onSignal, saving the old actions in gPrevious.
 * take drains the read end, and the destructor restores the old actions before closing the pipe.
 */
#include "platform/os/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace osplat {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> gWriteFd{-1};
struct sigaction gPrevious[3];

void onSignal(int sig) {
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        // A full pipe already holds a request: dropping this one loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals() {
    int fds[2];
    // O_NONBLOCK keeps the handler from blocking on a full pipe and lets take stop at EAGAIN.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gWriteFd = writeFd_;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &sa, &gPrevious[i]);
}

TerminationSignals::~TerminationSignals() {
    if (readFd_ < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    // Cleared before the close, so a handler that runs late writes to no descriptor.
    gWriteFd = -1;
    ::close(readFd_);
    ::close(writeFd_);
}

int TerminationSignals::take() {
    if (readFd_ < 0)
        return 0;
    int first = 0;
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n > 0) {
            if (!first)
                first = buf[0];
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return first;
    }
}

int TerminationSignals::waitFor(int timeoutMs) {
    if (readFd_ < 0)
        return 0;
    pollfd p{readFd_, POLLIN, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n > 0 ? take() : 0;
}

} // namespace osplat
