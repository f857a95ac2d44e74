#include "updater/Installer.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace fresnaro {

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

std::string sha256OfFile(int fd) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
    if (fd < 0 || !sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(sha.get(), buffer, static_cast<std::size_t>(n)) != 1) {
            return {};
        }
        at += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(sha.get(), digest, &size) != 1) {
        return {};
    }
    return hexOf(digest, size);
}

bool startInstaller(int fd, const QString& shownPath, int* error) {
    auto fail = [error](int e) {
        if (error != nullptr) {
            *error = e;
        }
        return false;
    };
    if (fd < 0) {
        return fail(EBADF);
    }
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in the child of a program with threads.
    const QByteArray arg0 = QFile::encodeName(shownPath);
    char* const argv[] = {const_cast<char*>(arg0.constData()), nullptr};
    char head[2] = {};
    // The interpreter of a script opens it by its descriptor, which must then survive exec.
    const bool script = ::pread(fd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(e);
    }
    if (child == 0) {
        // The first child only detaches the installer: a session of its own, a parent that
        // has ended.
        ::close(report[0]);
        ::setsid();
        const pid_t installer = ::fork();
        if (installer != 0) {
            if (installer < 0) {
                const int e = errno;
                (void)!::write(report[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        ::signal(SIGPIPE, SIG_DFL);
        if (script) {
            ::fcntl(fd, F_SETFD, 0);
        }
        ::fexecve(fd, argv, environ);
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The report's last writer closes it by a successful exec; a failure writes its number.
    int e = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        return fail(e);
    }
    return true;
}

} // namespace fresnaro
