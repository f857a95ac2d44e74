// kestrova-emuphone: an emulated phone that serves the bridge client's client-server
// protocol on 127.0.0.1, so that the real client, pointed at it with
// ADB_SERVER_SOCKET=tcp:127.0.0.1:PORT, acts on a phone whose contacts and telephony
// databases are files given here (a generated sample phone by default).
//
// Served: host:version (0029), host:features (none), host:tport:* and host:transport*
// (then the local services on the same connection), shell:CMD (through a terminal below
// Android 7, which turns every LF into CR LF), exec:CMD (byte-clean), root:, and the sync
// service with STAT, RECV and QUIT. The commands a phone's shell runs for us are imitated:
// id, getprop, ls, cat, chmod, su as its flavour takes a command (--su magisk: only after
// -c; aosp: `su WHO COMMAND...`, -c refused; none: no su), and `content query` over the
// contacts, SMS and call log providers, answered from a snapshot of the served files with
// the permissions the shell user has on the given Android version (--sdk).
//
// Modes imitate the ways a real phone fails: noroot (no su), stall-shell (a shell never
// answers), stall-pull (a pull or a cat stops half-way), refuse (no device attached),
// fail-wal (every -wal refuses to be read), stall-content (a content query never answers),
// provider-error (every content query fails as a provider that throws), no-access (no su,
// and the contacts provider refuses the shell user).
// The -wal and -journal files beside a database given here are served beside it on the
// phone, as a phone of today keeps them. Every request is logged (--log), so that a test can
// tell what the phone was asked to do. Only 127.0.0.1 is ever bound.
#include "tools/emuphone/Provider.h"
#include "tools/samplephone/SamplePhone.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Mode {
    Normal,
    NoRoot,
    StallShell,
    StallPull,
    Refuse,
    FailWal,
    StallContent,
    ProviderError,
    NoAccess
};
enum class Su { Magisk, Aosp, None };

const char* const kContactsRemote =
    "/data/data/com.android.providers.contacts/databases/contacts2.db";
const char* const kCallLogRemote = "/data/data/com.android.providers.contacts/databases/calllog.db";
const char* const kSmsRemote = "/data/data/com.android.providers.telephony/databases/mmssms.db";
const char* const kSmsDeRemote =
    "/data/user_de/0/com.android.providers.telephony/databases/mmssms.db";

struct Phone {
    Mode mode = Mode::Normal;
    Su su = Su::Aosp;
    int sdk = 30;
    bool debuggable = false;
    std::atomic<bool> adbdRoot{false}; // after `adb root` on a debuggable phone
    std::mutex readableLock;
    std::set<std::string> madeReadable; // paths a chmod as root opened to everyone
    std::unique_ptr<emuphone::Providers> providers;
    long rate = 0; // bytes per second of a pull; 0: as fast as the socket takes them
    std::map<std::string, std::string> files; // remote path -> local file
    std::string logPath; // every service request is appended here, one per line
};

Phone gPhone;
std::atomic<bool> gQuit{false};
int gWakePipe[2] = {-1, -1};

std::mutex gClientsLock;
std::vector<int> gClients;

void onSignal(int) {
    gQuit = true;
    const char c = 1;
    [[maybe_unused]] auto n = ::write(gWakePipe[1], &c, 1);
}

// ---- socket helpers ---------------------------------------------------------------------

// Reads exactly n bytes; false at end of stream, on error or at shutdown.
bool readExact(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, 200);
        if (gQuit)
            return false;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

bool sendAll(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

bool sendText(int fd, const std::string& s) {
    return sendAll(fd, s.data(), s.size());
}

std::string hex4(std::size_t n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04zx", n & 0xFFFF);
    return buf;
}

bool sendFail(int fd, const std::string& message) {
    return sendText(fd, "FAIL" + hex4(message.size()) + message);
}

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

uint32_t getU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A request outside sync: 4 hex digits of length, then the text.
bool readRequest(int fd, std::string& request) {
    char len[5] = {};
    if (!readExact(fd, len, 4))
        return false;
    char* end = nullptr;
    const unsigned long n = std::strtoul(len, &end, 16);
    if (end != len + 4)
        return false;
    request.assign(n, '\0');
    return n == 0 || readExact(fd, request.data(), n);
}

// Waits until the client goes away (or shutdown), reading and dropping what it sends.
void holdUntilClosed(int fd) {
    char buf[4096];
    while (!gQuit) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, 200);
        if (r > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
        }
    }
}

// Drops what the client has sent so far, without waiting for more.
void drainInput(int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// ---- services ---------------------------------------------------------------------------

std::mutex gLogLock;

void logRequest(const std::string& request) {
    if (gPhone.logPath.empty())
        return;
    std::lock_guard<std::mutex> lock(gLogLock);
    std::ofstream(gPhone.logPath, std::ios::app) << request << "\n";
}

// The words of a command line as the phone's shell splits them: blanks separate words,
// single quotes keep everything, double quotes keep all but a backslash before " \ $ `,
// a backslash outside quotes keeps the next character.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            inWord = true;
            const auto end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? line.size() : end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string("\"\\$`").find(line[i + 1]) != std::string::npos)
                    ++i;
                word += line[i];
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            inWord = true;
            word += line[++i];
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i)
        out += (i > from ? " " : "") + words[i];
    return out;
}

// What a command prints: its text, or the served file `cat` streams.
struct Answer {
    Answer() = default;
    Answer(std::string t) : text(std::move(t)) {}
    std::string text;
    std::string streamFile; // non-empty: the bytes of this local file follow the text
    bool stall = false;     // the command never answers
};

// What `ls PATH...` prints: each path that exists, an error line for each that does not
// (the shell's standard error reaches the client on the same stream).
std::string listing(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& path = words[i];
        if (path.empty() || path[0] == '-')
            continue;
        if (gPhone.files.count(path))
            out += path + "\n";
        else
            out += "ls: " + path + ": No such file or directory\n";
    }
    return out;
}

// A command run by the shell user (root = false) or by root.
Answer runCommand(const std::vector<std::string>& words, bool root) {
    if (words.empty())
        return {};
    const std::string& cmd = words[0];
    if (cmd == "su") {
        if (gPhone.su == Su::None || gPhone.mode == Mode::NoRoot || gPhone.mode == Mode::NoAccess)
            return {"/system/bin/sh: su: not found\n"};
        if (gPhone.su == Su::Magisk) {
            // The command is what follows -c; a user name and words after it start an
            // interactive shell, which reads nothing here and runs nothing.
            for (std::size_t i = 1; i < words.size(); ++i)
                if (words[i] == "-c")
                    return i + 1 < words.size() ? runCommand(shellWords(joined(words, i + 1)), true)
                                                : Answer{"su: option requires an argument -- c\n"};
            return {};
        }
        // AOSP: su [WHO [COMMAND...]].
        if (words.size() < 2)
            return {};
        const std::string& who = words[1];
        if (who != "0" && who != "root")
            return {"su: invalid uid/gid '" + who + "'\n"};
        return runCommand(std::vector<std::string>(words.begin() + 2, words.end()), true);
    }
    if (cmd == "id")
        return {root ? "uid=0(root) gid=0(root) groups=0(root) context=u:r:su:s0\n"
                     : "uid=2000(shell) gid=2000(shell) groups=2000(shell) "
                       "context=u:r:shell:s0\n"};
    if (cmd == "getprop") {
        if (words.size() < 2)
            return {"[ro.build.version.sdk]: [" + std::to_string(gPhone.sdk) + "]\n"};
        if (words[1] == "ro.build.version.sdk")
            return {std::to_string(gPhone.sdk) + "\n"};
        if (words[1] == "ro.debuggable")
            return {gPhone.debuggable ? "1\n" : "0\n"};
        return {"\n"};
    }
    if (cmd == "ls")
        return {root ? listing(words) : "ls: /data/data: Permission denied\n"};
    if (cmd == "chmod") {
        if (!root)
            return {"chmod: Operation not permitted\n"};
        std::lock_guard<std::mutex> lock(gPhone.readableLock);
        for (std::size_t i = 1; i < words.size(); ++i)
            gPhone.madeReadable.insert(words[i]);
        return {};
    }
    if (cmd == "cat") {
        if (words.size() != 2)
            return {"cat: usage\n"};
        auto it = gPhone.files.find(words[1]);
        if (it == gPhone.files.end())
            return {"cat: " + words[1] + ": No such file or directory\n"};
        const bool wal = words[1].ends_with("-wal");
        if (!root || (gPhone.mode == Mode::FailWal && wal))
            return {"cat: " + words[1] + ": Permission denied\n"};
        Answer a;
        a.streamFile = it->second;
        return a;
    }
    if (cmd == "content" && words.size() >= 2 && words[1] == "query") {
        if (gPhone.mode == Mode::StallContent) {
            Answer a;
            a.stall = true;
            return a;
        }
        if (gPhone.mode == Mode::NoAccess)
            return {"Error while accessing provider:com.android.contacts\n"
                    "java.lang.SecurityException: Permission Denial: opening provider "
                    "com.android.providers.contacts.ContactsProvider2 from ProcessRecord{shell} "
                    "(pid=4242, uid=2000) requires android.permission.READ_CONTACTS\n"};
        if (gPhone.mode == Mode::ProviderError)
            return {"Error while accessing provider:com.android.contacts\n"
                    "java.lang.NullPointerException: Attempt to invoke a virtual method on a "
                    "null object reference\n"};
        if (!gPhone.providers)
            return {"Error while accessing provider:com.android.contacts\n"
                    "java.lang.IllegalStateException: provider not running\n"};
        return {gPhone.providers->query(std::vector<std::string>(words.begin() + 2, words.end()),
                                        gPhone.sdk)};
    }
    return {"/system/bin/sh: " + cmd + ": not found\n"};
}

// LF as a terminal sends it: CR LF.
std::string throughTerminal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool sendFile(int fd, const std::string& local, bool terminal);

// shell:CMD (exec = false) and exec:CMD (exec = true).
void serveShell(int fd, const std::string& command, bool exec) {
    if (!sendText(fd, "OKAY"))
        return;
    if (gPhone.mode == Mode::StallShell) {
        holdUntilClosed(fd);
        return;
    }
    // Below Android 7 a shell command runs on a terminal; exec never does.
    const bool terminal = !exec && gPhone.sdk < 24;
    const Answer a = runCommand(shellWords(command), gPhone.adbdRoot.load());
    if (a.stall) {
        holdUntilClosed(fd);
        return;
    }
    if (!a.text.empty() && !sendText(fd, terminal ? throughTerminal(a.text) : a.text))
        return;
    if (!a.streamFile.empty() && !sendFile(fd, a.streamFile, terminal))
        return;
    drainInput(fd);
}

// root: on a debuggable phone the daemon restarts as root; elsewhere it says it cannot.
void serveRoot(int fd) {
    if (!sendText(fd, "OKAY"))
        return;
    if (!gPhone.debuggable) {
        sendText(fd, "adbd cannot run as root in production builds\n");
        return;
    }
    if (gPhone.adbdRoot.exchange(true)) {
        sendText(fd, "adbd is already running as root\n");
        return;
    }
    sendText(fd, "restarting adbd as root\n");
}

bool syncFail(int fd, const std::string& message) {
    std::string out = "FAIL";
    putU32(out, uint32_t(message.size()));
    return sendText(fd, out + message);
}

// Streams a served file's bytes, at the phone's rate, stalling half-way in stall-pull mode.
// `frame`: each chunk goes as a sync DATA frame (then DONE); otherwise raw, as a shell's output.
bool streamFile(int fd, const std::string& local, bool frame, bool terminal) {
    std::ifstream in(local, std::ios::binary);
    if (!in)
        return frame ? syncFail(fd, "open failed: I/O error") : false;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<long long>(in.tellg());
    in.seekg(0);
    long long sent = 0;
    // Throttled, the data goes in tenths of the rate every 100 ms, as a slow cable would.
    const std::size_t chunkSize =
        gPhone.rate > 0 ? std::size_t(std::clamp(gPhone.rate / 10, 1L, 64L * 1024)) : 64 * 1024;
    std::vector<char> chunk(chunkSize);
    for (;;) {
        if (gPhone.rate > 0 && sent > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (gPhone.mode == Mode::StallPull && sent >= size / 2) {
            holdUntilClosed(fd); // the transfer stops half-way and never resumes
            return false;
        }
        in.read(chunk.data(), std::streamsize(chunk.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        if (frame) {
            std::string head = "DATA";
            putU32(head, uint32_t(got));
            if (!sendText(fd, head) || !sendAll(fd, chunk.data(), std::size_t(got)))
                return false;
        } else {
            const std::string part(chunk.data(), std::size_t(got));
            if (!sendText(fd, terminal ? throughTerminal(part) : part))
                return false;
        }
        sent += got;
    }
    if (!frame)
        return true;
    std::string done = "DONE";
    putU32(done, 0);
    return sendText(fd, done);
}

bool sendFile(int fd, const std::string& local, bool terminal) {
    return streamFile(fd, local, false, terminal);
}

bool serveRecv(int fd, const std::string& path) {
    auto it = gPhone.files.find(path);
    if (it == gPhone.files.end())
        return syncFail(fd, "open failed: No such file or directory");
    // The databases are the providers' own: only root reads them.
    bool readable = gPhone.adbdRoot.load();
    {
        std::lock_guard<std::mutex> lock(gPhone.readableLock);
        readable = readable || gPhone.madeReadable.count(path) > 0;
    }
    if (gPhone.mode == Mode::NoRoot || gPhone.mode == Mode::NoAccess || !readable ||
        (gPhone.mode == Mode::FailWal && path.ends_with("-wal")))
        return syncFail(fd, "open failed: Permission denied");
    return streamFile(fd, it->second, true, false);
}

void serveSync(int fd) {
    if (!sendText(fd, "OKAY"))
        return;
    for (;;) {
        unsigned char head[8];
        if (!readExact(fd, head, 8))
            return;
        const std::string id(reinterpret_cast<char*>(head), 4);
        const uint32_t len = getU32(head + 4);
        if (id == "QUIT")
            return;
        if (len > 1024)
            return; // no path is that long
        std::string path(len, '\0');
        if (len > 0 && !readExact(fd, path.data(), len))
            return;
        logRequest(id + " " + path);
        if (id == "STAT") {
            std::string out = "STAT";
            struct stat st;
            auto it = gPhone.files.find(path);
            if (it != gPhone.files.end() && ::stat(it->second.c_str(), &st) == 0) {
                putU32(out, 0100660);
                putU32(out, uint32_t(st.st_size));
                putU32(out, uint32_t(st.st_mtime));
            } else {
                // A missing path: STAT with zero mode, size and time.
                putU32(out, 0);
                putU32(out, 0);
                putU32(out, 0);
            }
            if (!sendText(fd, out))
                return;
        } else if (id == "RECV") {
            if (!serveRecv(fd, path))
                return;
        } else {
            syncFail(fd, "unsupported request " + id);
            return;
        }
    }
}

void serveConnection(int fd) {
    std::string request;
    bool transport = false;
    while (readRequest(fd, request)) {
        logRequest(request);
        if (request == "host:version") {
            sendText(fd, "OKAY" + hex4(4) + "0029");
            return;
        }
        if (request.size() >= 8 && request.compare(request.size() - 8, 8, "features") == 0) {
            sendText(fd, "OKAY" + hex4(0));
            return;
        }
        if (request.find(":wait-for-") != std::string::npos) {
            // The phone is there at once (and a restart for root is over at once): the server
            // says OKAY for the request, then OKAY when the state is reached.
            sendText(fd, gPhone.mode == Mode::Refuse ? "OKAY" : "OKAYOKAY");
            if (gPhone.mode == Mode::Refuse)
                holdUntilClosed(fd);
            return;
        }
        if (request == "host:devices" || request == "host:devices-l") {
            const std::string list = gPhone.mode == Mode::Refuse ? "" : "emulated0001\tdevice\n";
            sendText(fd, "OKAY" + hex4(list.size()) + list);
            return;
        }
        if (request.rfind("host:tport:", 0) == 0 || request.rfind("host:transport", 0) == 0) {
            if (gPhone.mode == Mode::Refuse) {
                sendFail(fd, "no devices/emulators found");
                return;
            }
            std::string answer = "OKAY";
            if (request.rfind("host:tport:", 0) == 0) {
                putU32(answer, 1); // the transport id, 8 bytes little-endian
                putU32(answer, 0);
            }
            if (!sendText(fd, answer))
                return;
            transport = true;
            continue;
        }
        if (transport && request.rfind("shell:", 0) == 0) {
            serveShell(fd, request.substr(6), false);
            return;
        }
        if (transport && request.rfind("exec:", 0) == 0) {
            // The exec service came with Android 5.
            if (gPhone.sdk < 21)
                sendFail(fd, "closed");
            else
                serveShell(fd, request.substr(5), true);
            return;
        }
        if (transport && request == "root:") {
            serveRoot(fd);
            return;
        }
        if (transport && request == "unroot:") {
            sendText(fd, "OKAY");
            sendText(fd, gPhone.adbdRoot.exchange(false) ? "restarting adbd as non root\n"
                                                         : "adbd not running as root\n");
            return;
        }
        if (transport && request == "sync:") {
            serveSync(fd);
            return;
        }
        sendFail(fd, transport ? "closed" : "unknown host service");
        return;
    }
}

int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int usage() {
    std::fputs(
        "usage: kestrova-emuphone [--port N] [--contacts FILE] [--sms FILE] [--sms-de FILE]\n"
        "                         [--calllog FILE] [--su magisk|aosp|none] [--sdk N]\n"
        "                         [--debuggable]\n"
        "                         [--mode normal|noroot|stall-shell|stall-pull|refuse|fail-wal|\n"
        "                                 stall-content|provider-error|no-access]\n"
        "                         [--rate BYTES_PER_SECOND] [--log FILE]\n"
        "Serves an emulated phone on 127.0.0.1:N (N = 0: a free port, printed as\n"
        "\"port N\"). Without --contacts, a generated sample phone is served.\n"
        "--sms puts mmssms.db under /data/data, --sms-de under /data/user_de/0 (Android 7-9\n"
        "without file-based encryption); --calllog serves calllog.db beside contacts2.db.\n"
        "--su: how the phone's su takes a command (aosp, the default: su WHO COMMAND...;\n"
        "magisk: su -c COMMAND; none: no su). --sdk: the Android API level (30).\n"
        "--debuggable: ro.debuggable=1, so that adb root works.\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string contacts, sms, smsDe, calllog;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--port" && hasValue) {
            char* end = nullptr;
            const long p = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || p < 0 || p > 65535)
                return usage();
            port = int(p);
        } else if (a == "--rate" && hasValue) {
            char* end = nullptr;
            gPhone.rate = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || gPhone.rate < 0)
                return usage();
        } else if (a == "--log" && hasValue) {
            gPhone.logPath = argv[++i];
        } else if (a == "--contacts" && hasValue) {
            contacts = argv[++i];
        } else if (a == "--sms" && hasValue) {
            sms = argv[++i];
        } else if (a == "--sms-de" && hasValue) {
            smsDe = argv[++i];
        } else if (a == "--calllog" && hasValue) {
            calllog = argv[++i];
        } else if (a == "--debuggable") {
            gPhone.debuggable = true;
        } else if (a == "--sdk" && hasValue) {
            char* end = nullptr;
            gPhone.sdk = int(std::strtol(argv[++i], &end, 10));
            if (*end != '\0' || gPhone.sdk < 1)
                return usage();
        } else if (a == "--su" && hasValue) {
            const std::string f = argv[++i];
            if (f == "magisk")
                gPhone.su = Su::Magisk;
            else if (f == "aosp")
                gPhone.su = Su::Aosp;
            else if (f == "none")
                gPhone.su = Su::None;
            else
                return usage();
        } else if (a == "--mode" && hasValue) {
            const std::string m = argv[++i];
            if (m == "normal")
                gPhone.mode = Mode::Normal;
            else if (m == "noroot")
                gPhone.mode = Mode::NoRoot;
            else if (m == "stall-shell")
                gPhone.mode = Mode::StallShell;
            else if (m == "stall-pull")
                gPhone.mode = Mode::StallPull;
            else if (m == "refuse")
                gPhone.mode = Mode::Refuse;
            else if (m == "fail-wal")
                gPhone.mode = Mode::FailWal;
            else if (m == "stall-content")
                gPhone.mode = Mode::StallContent;
            else if (m == "provider-error")
                gPhone.mode = Mode::ProviderError;
            else if (m == "no-access")
                gPhone.mode = Mode::NoAccess;
            else
                return usage();
        } else {
            return usage();
        }
    }

    std::string sampleDir;
    if (contacts.empty() && (!sms.empty() || !smsDe.empty())) {
        // Sample messages without contacts are not served as a sample phone.
        return usage();
    }
    if (contacts.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "emuphone-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("kestrova-emuphone: temporary folder");
            return 1;
        }
        sampleDir = tmpl;
        kestrova::samplephone::Options o;
        o.outDir = sampleDir;
        kestrova::samplephone::Result r;
        std::string error;
        if (!kestrova::samplephone::generate(o, r, error)) {
            std::fprintf(stderr, "kestrova-emuphone: sample phone: %s\n", error.c_str());
            std::filesystem::remove_all(sampleDir);
            return 1;
        }
        contacts = r.contactsPath;
        if (sms.empty())
            sms = r.smsPath;
    }
    const auto serve = [](const std::string& remote, const std::string& local) {
        gPhone.files[remote] = local;
        for (const char* side : {"-wal", "-journal"})
            if (std::filesystem::exists(local + side))
                gPhone.files[remote + side] = local + side;
    };
    serve(kContactsRemote, contacts);
    if (!calllog.empty())
        serve(kCallLogRemote, calllog);
    if (!sms.empty())
        serve(kSmsRemote, sms);
    if (!smsDe.empty())
        serve(kSmsDeRemote, smsDe);

    // The providers answer from a snapshot of the served files, taken now.
    std::string providerDir = (std::filesystem::temp_directory_path() / "emuprov-XXXXXX").string();
    if (!::mkdtemp(providerDir.data())) {
        std::perror("kestrova-emuphone: temporary folder");
        return 1;
    }
    {
        gPhone.providers = std::make_unique<emuphone::Providers>();
        std::string error;
        if (!gPhone.providers->open({contacts, calllog, sms.empty() ? smsDe : sms}, providerDir,
                                    error)) {
            std::fprintf(stderr, "kestrova-emuphone: providers: %s\n", error.c_str());
            gPhone.providers.reset();
        }
    }

    if (::pipe2(gWakePipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int listener = listenLoopback(port);
    if (listener < 0) {
        std::perror("kestrova-emuphone: listen on 127.0.0.1");
        gPhone.providers.reset();
        std::filesystem::remove_all(providerDir);
        if (!sampleDir.empty())
            std::filesystem::remove_all(sampleDir);
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Worker> workers;
    while (!gQuit) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || gQuit)
            break;
        // Threads of connections that have ended are joined as new ones come.
        std::erase_if(workers, [](Worker& w) {
            if (!w.finished->load())
                return false;
            w.thread.join();
            return true;
        });
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(gClientsLock);
                gClients.push_back(client);
            }
            auto finished = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([client, finished] {
                                   serveConnection(client);
                                   ::shutdown(client, SHUT_RDWR);
                                   {
                                       std::lock_guard<std::mutex> lock(gClientsLock);
                                       std::erase(gClients, client);
                                       ::close(client);
                                   }
                                   *finished = true;
                               }),
                               finished});
        }
    }
    ::close(listener);
    {
        std::lock_guard<std::mutex> lock(gClientsLock);
        for (int c : gClients)
            ::shutdown(c, SHUT_RDWR);
    }
    for (auto& w : workers)
        w.thread.join();
    gPhone.providers.reset();
    std::filesystem::remove_all(providerDir);
    if (!sampleDir.empty())
        std::filesystem::remove_all(sampleDir);
    return 0;
}
