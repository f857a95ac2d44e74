// A small HTTP/1.1 server on 127.0.0.1 for the update tests and the demo: it serves fixed
// answers per path, can lie about Content-Length or send none, cut a body short, answer
// slowly or never, speak TLS with a given certificate, or refuse nothing but an unknown path
// (404). It binds loopback only, picks a free port, and stops when destroyed or when its
// lifetime runs out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace teststand {

struct Route {
    int status = 200;
    std::string body;
    // Content-Length announced; -1 announces body.size(). Larger than the body with
    // cutAfter unset means the body is sent whole and the connection then closed.
    long long announcedLength = -1;
    // Close the connection after this many body bytes (npos: send the whole body).
    std::size_t cutAfter = std::string::npos;
    // Pause between slices of `slice` bytes, to make a transfer take a while.
    std::chrono::milliseconds slicePause{0};
    std::size_t slice = 1024;
    // Send no Content-Length: the body ends where the connection closes.
    bool noLength = false;
    // Take the request and never answer (until the server stops).
    bool silent = false;
    // After this many body bytes, send nothing more but keep the connection open until the
    // server stops (npos: never stall).
    std::size_t stallAfter = std::string::npos;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Binds 127.0.0.1 on a free port and starts serving. `lifetime` bounds the whole run.
    bool start(std::chrono::seconds lifetime = std::chrono::seconds(300));
    // The same, speaking https with the PEM certificate (chain) and key given.
    bool startTls(const std::string& certFile, const std::string& keyFile,
                  std::chrono::seconds lifetime = std::chrono::seconds(300));
    void stop();

    void setRoute(const std::string& path, const Route& route);
    // Paths without a route are served from files under `folder`, read at each request.
    void setFileRoot(const std::string& folder, const Route& shape = {});
    int port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return (tls_ ? "https://" : "http://") + hostAndPort(); }
    std::string url(const std::string& path) const { return origin() + path; }
    // How many requests asked for `path`.
    int hits(const std::string& path) const;
    // Body bytes sent so far on the requests for `path` (into the connection: the client may
    // not have read them yet).
    std::size_t bodyBytesSent(const std::string& path) const;
    // Whether a request for `path` has sent its first `stallAfter` bytes and now holds still.
    bool stalled(const std::string& path) const;
    // Block until at least `bytes` body bytes went out for `path`, or until the stall of a
    // request for it has begun; false when `timeout` passes first. Tests wait on these rather
    // than on the clock.
    bool waitForBodyBytes(const std::string& path, std::size_t bytes,
                          std::chrono::milliseconds timeout) const;
    bool waitForStall(const std::string& path, std::chrono::milliseconds timeout) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, std::size_t size);
    long receive(int fd, char* buf, std::size_t size);

    // The TLS side, when started with startTls(): an SSL_CTX*, and the SSL* of each
    // connection's thread.
    void* tls_ = nullptr;
    static thread_local void* connection_;

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point deadline_;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::string fileRoot_;
    Route fileShape_;
    std::map<std::string, int> hits_;
    std::map<std::string, std::size_t> sent_;
    std::map<std::string, int> stalls_;
    mutable std::condition_variable progress_; // sent_ or stalls_ changed
    std::vector<std::thread> workers_;
};

} // namespace teststand
