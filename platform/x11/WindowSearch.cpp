/*
 * Finds top-level X windows whose WM_CLASS class and title match exactly, and ends the process
 * that owns one. Each public call opens its own connection through openDisplay, which also
 * installs a handler that swallows X errors, so a window that vanishes mid-walk only drops out of
 * the results. find walks the root's children and one level below each, filters by class and then
 * by title, and asks the X-Resource extension for each match's owner. endWindowOwner pins the
 * process with a pidfd before checking ownership again and signalling through that descriptor.
 */
#include "platform/x11/WindowSearch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

namespace x11window {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Errors for windows that vanish while we look at them are expected, not fatal.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Reads at most 4096 32-bit units of the property, asking for `type`. Only data with a non-None
// actual type and 8-bit format becomes a string; a failed call or any other shape gives nullopt.
std::optional<std::string> property(Display* d, Window w, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (actualType != None && format == 8) {
        out = std::string(reinterpret_cast<char*>(data), count);
    }
    XFree(data);
    return out;
}

// Returns only the class half of WM_CLASS and frees both strings Xlib allocated. A hint without a
// class gives an empty string rather than nullopt.
std::optional<std::string> windowClass(Display* d, Window w) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) {
        return std::nullopt;
    }
    std::string cls = hint.res_class ? hint.res_class : "";
    if (hint.res_name) {
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        XFree(hint.res_class);
    }
    return cls;
}

// The UTF-8 _NET_WM_NAME wins, and the Latin-1 WM_NAME is read only when that gives nothing. Both
// atoms are interned, creating them if absent, on every call.
std::optional<std::string> windowTitle(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (auto t = property(d, w, netName, utf8)) {
        return t;
    }
    return property(d, w, XA_WM_NAME, XA_STRING);
}

// The pid of the client that created `w`, from the server's own client record.
pid_t clientPid(Display* d, Window w) {
    int eventBase = 0;
    int errorBase = 0;
    // 0 stands for unknown on every failure path: no extension, a failed query, no pid entry in
    // the answer, or a non-positive pid.
    if (!XResQueryExtension(d, &eventBase, &errorBase)) {
        return 0;
    }
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(d, 1, &spec, &count, &ids) != Success) {
        return 0;
    }
    pid_t pid = 0;
    for (long i = 0; i < count; ++i) {
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) {
            const pid_t p = XResGetClientPid(&ids[i]);
            pid = p > 0 ? p : 0;
            break;
        }
    }
    // The id list is released on every path after a successful query, including when no pid entry
    // was found.
    XResClientIdsDestroy(count, ids);
    return pid;
}

std::vector<Window> children(Display* d, Window w) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    // A failed query, such as on a window already destroyed, gives an empty list rather than
    // ending the walk.
    if (XQueryTree(d, w, &root, &parent, &list, &n) != 0 && list != nullptr) {
        out.assign(list, list + n);
        XFree(list);
    }
    return out;
}

// Top-level client windows: the root's children, and under a window manager's frames the
// first level of their children too.
std::vector<Window> topLevelWindows(Display* d) {
    std::vector<Window> out;
    for (Window w : children(d, DefaultRootWindow(d))) {
        out.push_back(w);
        // Only one level is walked, so a client window nested deeper inside a frame is never
        // found. Frames and their children are both candidates.
        for (Window c : children(d, w)) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<FoundWindow> find(Display* d, const std::string& cls, const std::string& title) {
    std::vector<FoundWindow> out;
    for (Window w : topLevelWindows(d)) {
        const auto c = windowClass(d, w);
        if (!c || *c != cls) {
            continue;
        }
        const auto t = windowTitle(d, w);
        if (!t || *t != title) {
            continue;
        }
        // The owner is looked up per match, so a window the server cannot attribute is still
        // returned, with pid 0.
        out.push_back(FoundWindow{w, clientPid(d, w)});
    }
    return out;
}

DisplayPtr openDisplay() {
    // XSetErrorHandler replaces the process-wide handler, so from here on every connection in the
    // process has its errors ignored.
    XSetErrorHandler(ignoreErrors);
    return DisplayPtr(XOpenDisplay(nullptr));
}

} // namespace

std::vector<FoundWindow> findTopLevelWindows(const std::string& cls, const std::string& title) {
    DisplayPtr d = openDisplay();
    if (!d) {
        return {};
    }
    return find(d.get(), cls, title);
}

pid_t windowOwner(unsigned long window) {
    DisplayPtr d = openDisplay();
    return d ? clientPid(d.get(), static_cast<Window>(window)) : 0;
}

bool endWindowOwner(const FoundWindow& found, std::chrono::milliseconds wait) {
    if (found.pid <= 1 || found.pid == ::getpid() || found.window == 0) {
        return false;
    }
    // Hold the process by a descriptor first, then make sure the window is still its own:
    // from then on a reused id cannot redirect the signal to another process.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, found.pid, 0));
    if (pidfd < 0) {
        return false;
    }
    // Ownership is checked only after pidfd_open has pinned a process. If the pid was reused
    // before that, the pinned process is the new one, the server names another owner, and nothing
    // is sent. The signal goes through the descriptor, never through the bare pid.
    bool ok = windowOwner(found.window) == found.pid &&
              ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    if (ok) {
        // The descriptor becomes readable once the process has ended.
        pollfd p{pidfd, POLLIN, 0};
        int n = 0;
        do {
            // poll is retried when a signal interrupts it, with the full wait each time. A timeout
            // (0) or an error leaves ok false. A negative wait, once cast, makes poll block
            // without limit.
            n = ::poll(&p, 1, static_cast<int>(wait.count()));
        } while (n < 0 && errno == EINTR);
        ok = n == 1;
    }
    ::close(pidfd);
    return ok;
}

} // namespace x11window
