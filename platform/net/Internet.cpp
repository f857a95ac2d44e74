/*
 * Provides three network services over libcurl. The first is a connectivity check built from the
 * machine's interfaces, the target host and the proxy variables. The second is a capped first read
 * of a URL, and the third is a download streamed to a DownloadSink in fixed-size chunks. Both
 * transfers use commonOptions and a once-only global init, and each call makes its own easy
 * handle. The download runs through a multi handle so that TransferGate::stop can wake it. Its
 * write callback waits at the gate between deliveries, and its progress callback ends stalled or
 * too slow transfers. download then maps the flags both callbacks set to one outcome, checked in a
 * fixed order.
 */
#include "platform/net/Internet.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace net {

namespace {

// libcurl's global setup runs once per process, before either transfer makes its first easy
// handle.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Returns the lowercased text before the first "://"; a URL without it yields an empty scheme,
// which both callers reject.
std::string schemeOf(const std::string& url) {
    const auto pos = url.find("://");
    if (pos == std::string::npos) {
        return {};
    }
    return lower(url.substr(0, pos));
}

bool is2xx(long status) {
    return status >= 200 && status <= 299;
}

// Settings every request shares: only http and https, also across redirects, TLS verified,
// proxies taken from the environment by libcurl itself.
void commonOptions(CURL* curl, const std::string& url, const std::string& caFile) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // FAILONERROR makes a status of 400 or more end the transfer as CURLE_HTTP_RETURNED_ERROR
    // instead of passing the error body on.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // An empty caFile leaves libcurl's default CA store in place.
    if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
}

} // namespace

ConnectedState connectedStateFrom(const std::vector<InterfaceInfo>& interfaces, bool hostIsLoopback,
                                  bool proxyConfigured) {
    ConnectedState state;
    const bool outsideLink =
        std::any_of(interfaces.begin(), interfaces.end(),
                    [](const InterfaceInfo& i) { return i.up && !i.loopback; });
    const bool loopbackUp = std::any_of(interfaces.begin(), interfaces.end(),
                                        [](const InterfaceInfo& i) { return i.up && i.loopback; });
    if (outsideLink || (hostIsLoopback && loopbackUp)) {
        state.connected = true;
        state.flags |= kConnectionLan;
    }
    // A proxy adds its flag without making the state connected.
    if (proxyConfigured) {
        state.flags |= kConnectionProxy;
    }
    // An empty list, which is also what a failed getifaddrs yields, leaves Configured clear and,
    // with nothing up, sets Offline.
    if (!interfaces.empty()) {
        state.flags |= kConnectionConfigured;
    }
    if (!state.connected) {
        state.flags |= kConnectionOffline;
    }
    return state;
}

std::vector<InterfaceInfo> listInterfaces() {
    std::vector<InterfaceInfo> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    // getifaddrs lists one entry per address, so an interface name can appear several times; for
    // the checks above, one up entry is enough.
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        InterfaceInfo info;
        info.name = it->ifa_name ? it->ifa_name : "";
        // An interface counts as up only with both IFF_UP and IFF_RUNNING set.
        info.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        info.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        out.push_back(info);
    }
    freeifaddrs(list);
    return out;
}

bool isLoopbackHost(const std::string& hostAndPort) {
    std::string host = lower(hostAndPort);
    // A bracketed host keeps what lies inside the brackets: "[::1]:8080" becomes "::1".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        host = host.substr(0, host.find(':'));
    }
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // Any IPv4 address whose first octet is 127 counts; the shift by 24 isolates that octet of
        // the host-order address.
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return false;
}

bool proxyFromEnvironment() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

ConnectedState connectedState(const std::string& hostAndPort) {
    return connectedStateFrom(listInterfaces(), isLoopbackHost(hostAndPort),
                              proxyFromEnvironment());
}

std::string hostOfUrl(const std::string& url) {
    auto start = url.find("://");
    // Without "://" the whole string is read as starting with the authority.
    start = (start == std::string::npos) ? 0 : start + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    return authority;
}

// ---- the single first read ----

namespace {

// Shared between fetchFirstRead and its write callback; data points at the result's own buffer.
struct FirstReadState {
    CURL* curl = nullptr;
    std::string* data = nullptr;
    std::size_t maxBytes = 0;
    bool badStatus = false;
};

std::size_t firstReadWrite(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
    auto* st = static_cast<FirstReadState*>(user);
    const std::size_t n = size * nmemb;
    long status = 0;
    // The status is read on each delivery, and bytes that come with a non-2xx status are refused.
    // badStatus then keeps fetchFirstRead from taking the stop for the read limit.
    curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!is2xx(status)) {
        st->badStatus = true;
        return 0;
    }
    // data never grows past maxBytes, so this subtraction cannot wrap.
    const std::size_t room = st->maxBytes - st->data->size();
    // With maxBytes 1024 and two deliveries of 600, the first keeps and returns 600. The second
    // keeps 424 and returns 424, fewer than offered, so libcurl ends with CURLE_WRITE_ERROR.
    const std::size_t take = std::min(room, n);
    st->data->append(ptr, take);
    // Returning less than was offered ends the transfer: nothing past the first read.
    return (st->data->size() >= st->maxBytes) ? take : n;
}

int firstReadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    // A non-zero return makes libcurl abort, which fetchFirstRead reports as not opened.
    return (cancel != nullptr && cancel->load()) ? 1 : 0;
}

} // namespace

FirstRead fetchFirstRead(const std::string& url, const std::string& agent, std::size_t maxBytes,
                         long timeoutSeconds, const std::atomic<bool>* cancel,
                         const std::string& caFile) {
    FirstRead result;
    const std::string scheme = schemeOf(url);
    if (scheme != "http" && scheme != "https") {
        result.error = "unsupported address";
        return result;
    }
    globalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "no session";
        return result;
    }
    FirstReadState st;
    st.curl = curl;
    st.data = &result.data;
    st.maxBytes = maxBytes;
    char errbuf[CURL_ERROR_SIZE] = {};
    commonOptions(curl, url, caFile);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // The receive buffer is sized to the read, with a floor of 1024 bytes.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::max<std::size_t>(maxBytes, 1024)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    // The same limit bounds the connection and the whole request.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, firstReadWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    // Progress calls are turned on only when there is a cancel flag to poll.
    if (cancel != nullptr) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, firstReadProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel);
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // A write error is the intended end when the limit was reached and no bad status caused it.
    // Any other failure clears data, so a partial body is never returned.
    const bool cutByLimit =
        rc == CURLE_WRITE_ERROR && !st.badStatus && result.data.size() >= maxBytes;
    if ((rc == CURLE_OK || cutByLimit) && is2xx(result.status)) {
        result.opened = true;
    } else {
        result.data.clear();
        // errbuf's detailed message is preferred over the generic text for rc.
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    curl_easy_cleanup(curl);
    return result;
}

// ---- the gate ----

bool TransferGate::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns whether this call closed an open gate, so a second pause in a row reports false.
    const bool wasRunning = !paused_;
    paused_ = true;
    return wasRunning;
}

void TransferGate::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = false;
    }
    // The notify comes after the lock is released, so a woken waiter can take it at once.
    cv_.notify_all();
}

void TransferGate::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        // Clearing paused_ releases a thread in waitWhilePaused, and the stopped_ check there
        // makes it return false.
        paused_ = false;
        // The waker runs under the lock. Once setWaker({}) has returned, no stop() can still be
        // calling into a multi handle that is about to be cleaned up.
        if (wake_) {
            wake_();
        }
    }
    cv_.notify_all();
}

void TransferGate::setWaker(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

bool TransferGate::paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

bool TransferGate::holding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

bool TransferGate::waitWhilePaused() {
    std::unique_lock<std::mutex> lock(mutex_);
    // holding_ is true only while the worker is blocked here, which holding() reports to other
    // threads.
    holding_ = true;
    cv_.wait(lock, [this] { return !paused_ || stopped_.load(); });
    holding_ = false;
    return !stopped_.load();
}

// ---- the download ----

namespace {

using Clock = std::chrono::steady_clock;

// The state shared by one download's callbacks through a single pointer; it lives on download's
// stack for the whole transfer.
struct DownloadState {
    CURL* curl = nullptr;
    DownloadSink* sink = nullptr;
    TransferGate* gate = nullptr;
    const DownloadOptions* options = nullptr;
    DownloadResult* result = nullptr;
    std::string pending; // less than one chunk, waiting for more bytes
    bool begun = false;
    bool badStatus = false;
    bool refused = false;     // the sink would not begin
    bool writeFailed = false; // the sink could not write
    bool stalled = false;
    bool tooSlow = false;
    // lastBytes is when bytes last arrived and drives the stall check. lastTick, running,
    // windowStart and bytesAtWindowStart drive the slow check.
    Clock::time_point lastBytes = Clock::now();
    // The slow-transfer measure counts running time only: time held at the gate is left out.
    Clock::time_point lastTick = Clock::now();
    Clock::duration running{};
    Clock::duration windowStart{};
    std::int64_t bytesAtWindowStart = 0;
};

std::int64_t contentLengthOf(CURL* curl) {
    // -1 when the server sent no length or the query fails, the same value begin() is told.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return length;
}

bool beginSink(DownloadState* st) {
    // begun is set even when the sink refuses, so download never calls begin() a second time.
    st->begun = true;
    st->result->contentLength = contentLengthOf(st->curl);
    if (!st->sink->begin(st->result->contentLength)) {
        st->refused = true;
        return false;
    }
    return true;
}

std::size_t downloadWrite(char* ptr, std::size_t size, std::size_t nmemb, void* user) {
    auto* st = static_cast<DownloadState*>(user);
    const std::size_t n = size * nmemb;
    if (!st->begun) {
        // The status is checked on the first delivery only, and a non-2xx answer is refused before
        // the sink begins, so no file is made for it.
        curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &st->result->status);
        if (!is2xx(st->result->status)) {
            st->badStatus = true;
            return 0;
        }
        if (!beginSink(st)) {
            return 0;
        }
    }
    // The gate sits between chunks: while a question is open the transfer is held here.
    const auto arrived = Clock::now();
    if (!st->gate->waitWhilePaused()) {
        return 0;
    }
    st->lastBytes = Clock::now();
    // A wait of more than 100 ms at the gate moves lastTick forward, so downloadProgress does not
    // add the held time to running. Shorter waits are still counted.
    if (st->lastBytes - arrived > std::chrono::milliseconds(100)) {
        st->lastTick = st->lastBytes; // the time held is not running time
    }
    // received counts bytes as they arrive, before they reach the sink.
    st->result->received += static_cast<std::int64_t>(n);
    st->pending.append(ptr, n);
    const std::size_t chunk = st->options->chunkSize;
    std::size_t used = 0;
    // Whole chunks are handed on and the rest is kept. With chunkSize 1024, 300 pending plus 2000
    // new gives two chunks of 1024 and leaves 252.
    while (st->pending.size() - used >= chunk) {
        if (!st->sink->chunk(st->pending.data() + used, chunk, false)) {
            st->writeFailed = true;
            return 0;
        }
        used += chunk;
    }
    st->pending.erase(0, used);
    // Returning everything offered keeps the transfer going; the 0 returned on the paths above
    // ends it with a write error.
    return n;
}

int downloadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<DownloadState*>(user);
    // A stop also ends the transfer from the progress call, which covers a stop that comes between
    // waits.
    if (st->gate->stopped()) {
        return 1;
    }
    const auto now = Clock::now();
    if (st->gate->paused()) {
        // Time spent holding the transfer for a question is neither a stall nor slow.
        st->lastBytes = now;
        st->lastTick = now;
        return 0;
    }
    st->running += now - st->lastTick;
    st->lastTick = now;
    // No new bytes for longer than stallTimeoutSeconds of unpaused time counts as a stall.
    if (now - st->lastBytes > std::chrono::seconds(st->options->stallTimeoutSeconds)) {
        st->stalled = true;
        return 1;
    }
    const auto window = std::chrono::seconds(st->options->slowWindowSeconds);
    // At the end of each window, the bytes received in it must reach rate times window length, or
    // the transfer is too slow. With the defaults that is 1024 × 60 = 61440 bytes in 60 seconds of
    // running time; when it passes, a new window starts here.
    if (st->running - st->windowStart >= window) {
        const std::int64_t bytes = st->result->received - st->bytesAtWindowStart;
        if (bytes < static_cast<std::int64_t>(st->options->slowBytesPerSecond) *
                        st->options->slowWindowSeconds) {
            st->tooSlow = true;
            return 1;
        }
        st->windowStart = st->running;
        st->bytesAtWindowStart = st->result->received;
    }
    return 0;
}

// Runs the transfer like curl_easy_perform, but waits for the network in a way that the
// gate's stop() interrupts at once: libcurl's progress call comes only about once a second
// while a server sends nothing, far too late for a window that is closing.
CURLcode performStoppable(CURL* curl, TransferGate& gate) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    // stop() reaches curl_multi_wakeup through this waker, which ends curl_multi_poll early.
    gate.setWaker([multi] { curl_multi_wakeup(multi); });
    CURLcode rc = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // Drains every queued message; only the one that finishes this easy handle sets rc.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) {
                rc = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) {
            break;
        }
        // Checked after each pass, so a stop that woke the poll ends the loop at once with the
        // abort code.
        if (gate.stopped()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // libcurl shortens the wait to its own next deadline; the second bounds it for the
        // stall and slow-transfer measures.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
    }
    // The waker is removed before the multi handle is cleaned up, so a late stop() cannot wake a
    // freed handle.
    gate.setWaker({});
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return rc;
}

} // namespace

DownloadResult download(const std::string& url, DownloadSink& sink, TransferGate& gate,
                        const DownloadOptions& options) {
    DownloadResult result;
    const std::string scheme = schemeOf(url);
    // A missing scheme is a network error with a message, while a scheme other than http or https
    // is BadScheme.
    if (scheme.empty()) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the address has no scheme";
        return result;
    }
    if (scheme != "http" && scheme != "https") {
        result.outcome = DownloadOutcome::BadScheme;
        return result;
    }
    globalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.error = "no session";
        return result;
    }
    DownloadState st;
    st.curl = curl;
    st.sink = &sink;
    st.gate = &gate;
    st.options = &options;
    st.result = &result;
    char errbuf[CURL_ERROR_SIZE] = {};
    // These headers ask every cache on the way for a fresh copy.
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    commonOptions(curl, url, options.caFile);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::max<std::size_t>(options.chunkSize, 1024)));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, downloadWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, downloadProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    // The stall clock restarts just before the transfer, not when the state was built.
    st.lastBytes = Clock::now();
    const CURLcode rc = performStoppable(curl, gate);
    // The write callback already set status when any body arrived; otherwise, as for an empty
    // body, it is read here.
    if (result.status == 0) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    }
    // The first matching check decides: a stop wins over every other flag, and a sink that refused
    // wins over the status.
    if (gate.stopped()) {
        result.outcome = DownloadOutcome::Stopped;
    } else if (st.refused) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the installer file could not be created";
    } else if (st.badStatus || rc == CURLE_HTTP_RETURNED_ERROR) {
        result.outcome = DownloadOutcome::NotStarted;
    } else if (st.writeFailed) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the installer file could not be written";
    } else if (st.stalled) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the transfer stalled";
    } else if (st.tooSlow) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the transfer was too slow";
    } else if (rc != CURLE_OK) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    } else if (!is2xx(result.status)) {
        result.outcome = DownloadOutcome::NotStarted;
    } else if (!st.begun && !beginSink(&st)) {
        // An empty body whose file cannot be made.
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the installer file could not be created";
    } else if (!sink.chunk(st.pending.data(), st.pending.size(), true)) {
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the installer file could not be written";
    } else if (result.contentLength >= 0 && result.received != result.contentLength) {
        // A transfer that ends before its announced length is broken, never finished.
        result.outcome = DownloadOutcome::NetworkError;
        result.error = "the transfer ended before its announced length";
    } else {
        result.outcome = DownloadOutcome::Complete;
    }
    // The header list is freed only after the transfer that used it has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

} // namespace net
