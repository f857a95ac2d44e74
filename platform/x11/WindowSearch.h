// Top-level window search by class and title, and ending the process that owns a window.
//
// The class is the class part of WM_CLASS; the title is _NET_WM_NAME (UTF-8), or WM_NAME when
// the window has none, compared byte for byte. The owner is the process of the X client that
// created the window, as the X server itself records it (X-Resource extension); properties
// such as _NET_WM_PID, which any client can set on any window, are never trusted. Each call
// opens its own connection to the display named by DISPLAY; callable from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace x11window {

struct FoundWindow {
    unsigned long window = 0;
    pid_t pid = 0; // 0 when the server cannot tell the owner (a remote client, no extension)
};

// Every top-level window whose class and title match exactly, in stacking order; empty when
// there is no display or no such window.
std::vector<FoundWindow> findTopLevelWindows(const std::string& windowClass,
                                             const std::string& title);

// The process id the X server records for the client that created `window`, or 0.
pid_t windowOwner(unsigned long window);

// Ends the process `pid` at once (it cannot catch or delay it), but only while `window` still
// exists and the server still names `pid` as its owner, so a reused process id is never hit.
// Refuses pid 0, 1 and the caller itself. Then waits up to `wait` for the process to be gone.
// True when it was ended and is gone.
bool endWindowOwner(const FoundWindow& found,
                    std::chrono::milliseconds wait = std::chrono::seconds(10));

} // namespace x11window
