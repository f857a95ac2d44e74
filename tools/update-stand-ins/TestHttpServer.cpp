/*
 * Runs a loopback HTTP server that can also speak TLS, on one accept thread plus one worker thread
 * per connection. start() or startTls() binds a kernel-chosen port, and acceptLoop() hands each
 * accepted socket to serve(). serve() reads one request head, picks a Route by exact path or else
 * a file under the file root, and writes the answer slice by slice. Each worker records hits, body
 * bytes sent and stalls under mutex_ and signals progress_, so the waitFor methods can block on
 * that progress. stop() or the lifetime deadline raises stopping_, which every loop checks, and
 * stop() then joins all threads.
 */
#include "tools/update-stand-ins/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace teststand {

// Each worker thread sees only its own SSL*, so sendAll() and receive() can reach it without
// taking a parameter; it stays null on plain connections and on the accept thread.
thread_local void* TestHttpServer::connection_ = nullptr;

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer() {
    // Stopping first joins every worker before the context they made their SSL objects from is
    // freed.
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

bool TestHttpServer::startTls(const std::string& certFile, const std::string& keyFile,
                              std::chrono::seconds lifetime) {
    // On any failure the half-built context is freed and tls_ stays null, so the server has not
    // started.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return false;
    }
    // tls_ must be set before start() runs, because start() launches the accept thread, whose
    // workers read tls_ to decide whether to handshake.
    tls_ = ctx;
    return start(lifetime);
}

bool TestHttpServer::start(std::chrono::seconds lifetime) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below reads back the port it picked
    // into port_.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The lifetime counts from here; acceptLoop() stops taking connections once this deadline
    // passes.
    deadline_ = std::chrono::steady_clock::now() + lifetime;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TestHttpServer::stop() {
    // Raising the flag first makes every worker's poll, sleep and stall loop end within one short
    // interval, so the joins below return.
    stopping_ = true;
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The accept thread is already joined, so workers_ can no longer grow; the list is taken out
    // under the lock and joined outside it, because workers lock mutex_ themselves and joining
    // under it could deadlock.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) {
        t.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void TestHttpServer::setRoute(const std::string& path, const Route& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = route;
}

void TestHttpServer::setFileRoot(const std::string& folder, const Route& shape) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileRoot_ = folder;
    fileShape_ = shape;
}

// Every request is counted, including unknown paths; a request whose line could not be parsed
// counts under the empty path.
int TestHttpServer::hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::size_t TestHttpServer::bodyBytesSent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
}

bool TestHttpServer::stalled(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalls_.count(path) != 0;
}

bool TestHttpServer::waitForBodyBytes(const std::string& path, std::size_t bytes,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again after each notify from serve(), so a timeout returns false
    // only if the byte count or stall still has not happened.
    return progress_.wait_for(lock, timeout, [&] {
        const auto it = sent_.find(path);
        return it != sent_.end() && it->second >= bytes;
    });
}

bool TestHttpServer::waitForStall(const std::string& path,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return progress_.wait_for(lock, timeout, [&] { return stalls_.count(path) != 0; });
}

void TestHttpServer::acceptLoop() {
    while (!stopping_ && std::chrono::steady_clock::now() < deadline_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms poll limit means stopping_ and the deadline are checked at least that often,
        // even when no client connects.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The lock guards workers_ against stop(), which swaps the list out.
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
    // When the lifetime runs out, raising the flag also makes in-flight workers give up, as a call
    // to stop() would.
    stopping_ = true;
}

bool TestHttpServer::sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        if (stopping_) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        // A socket that is not ready is retried every 100 ms until it is ready or the server
        // stops, so a client that never reads cannot keep a writer busy past stop().
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        // On TLS connections the bytes go through the thread's SSL object; MSG_NOSIGNAL turns a
        // write to a closed peer into an error instead of SIGPIPE.
        const ssize_t n = connection_ != nullptr ? SSL_write(static_cast<SSL*>(connection_), data,
                                                             static_cast<int>(size))
                                                 : ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long TestHttpServer::receive(int fd, char* buf, std::size_t size) {
    if (connection_ != nullptr) {
        return SSL_read(static_cast<SSL*>(connection_), buf, static_cast<int>(size));
    }
    return ::recv(fd, buf, size, 0);
}

void TestHttpServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
        // The handshake runs blocking, bounded by the socket's time-outs.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        // SSL_free and ERR_clear_error also run when SSL_new failed; the error queue is cleared so
        // a failed handshake leaves nothing queued on this thread.
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            ::close(fd);
            return;
        }
        connection_ = ssl;
    }
    // One request per connection: read the head, answer, close.
    std::string head;
    char buf[2048];
    // Reading stops at the blank line ending the head, at 64 KiB, at end of stream or on error, or
    // when the server stops; any request body is never read.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        // Decrypted bytes already buffered inside the SSL object do not make the socket readable,
        // so the poll is skipped while SSL_pending reports some.
        if ((ssl == nullptr || SSL_pending(ssl) == 0) && ::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const long n = receive(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    const auto sp1 = head.find(' ');
    // For the request line "GET /a/b HTTP/1.1", sp1 is 3 and sp2 is 8, giving the path "/a/b"; the
    // query string stays part of the path.
    const auto sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
        path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    Route route;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++hits_[path];
        const auto it = routes_.find(path);
        if (it != routes_.end()) {
            route = it->second;
            known = true;
        }
    }
    // Explicit routes win over files; a path containing ".." is never looked up on disk, and the
    // file root is joined to the path as plain text, so "/x.bin" under "/srv" reads "/srv/x.bin".
    if (!known && !fileRoot_.empty() && path.find("..") == std::string::npos) {
        std::ifstream in(fileRoot_ + path, std::ios::binary);
        if (in) {
            std::ostringstream body;
            body << in.rdbuf();
            route = fileShape_;
            route.body = body.str();
            known = true;
        }
    }
    if (!known) {
        route.status = 404;
        route.body = "<html><body>Not Found</body></html>";
    }
    // A silent route keeps the connection open without writing anything; once stopping_ is set,
    // the check below still skips the answer.
    while (route.silent && !stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // For example, a 3000-byte body with announcedLength 5000 announces 5000 but sends 3000 and
    // then closes.
    const long long announced = route.announcedLength >= 0
                                    ? route.announcedLength
                                    : static_cast<long long>(route.body.size());
    std::string answer =
        "HTTP/1.1 " + std::to_string(route.status) + (route.status < 300 ? " OK" : " Error") +
        "\r\n" + "Content-Type: application/octet-stream\r\n" +
        (route.noLength ? std::string() : "Content-Length: " + std::to_string(announced) + "\r\n") +
        "Connection: close\r\n\r\n";
    if (!route.silent && sendAll(fd, answer.data(), answer.size())) {
        // A cutAfter of 2000 on that body sends 1024, then 976, then closes; with the default npos
        // the whole body goes out.
        const std::size_t total = std::min(route.body.size(), route.cutAfter);
        std::size_t sent = 0;
        while (sent < total && !stopping_) {
            const std::size_t n = std::min(route.slice, total - sent);
            if (!sendAll(fd, route.body.data() + sent, n)) {
                break;
            }
            sent += n;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sent_[path] += n;
                // The stall is checked only after a whole slice, so with a slice of 1024 and
                // stallAfter 1500 it starts at 2048 bytes sent.
                if (sent >= route.stallAfter) {
                    ++stalls_[path];
                }
            }
            progress_.notify_all();
            // A stalled connection holds here until the server stops; a slice pause then never
            // runs for it.
            while (sent >= route.stallAfter && !stopping_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The pause ends early when the server stops, so a long one never holds it up.
            const auto resumeAt = std::chrono::steady_clock::now() + route.slicePause;
            while (sent < total && !stopping_ && std::chrono::steady_clock::now() < resumeAt) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    resumeAt - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
            }
        }
    }
    // The thread-local is cleared because this thread does not serve again, and it keeps later
    // sendAll or receive calls on it from using a freed SSL.
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        connection_ = nullptr;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace teststand
