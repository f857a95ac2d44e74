// Which way the phone's databases can be read, found out by asking the phone's shell: its
// Android version (getprop ro.build.version.sdk), then whose root it has. `su -c id` answers
// uid 0 on the su most rooted phones have (it takes a command only after -c); `su 0 id` on the
// su of userdebug and LineageOS builds (su WHO COMMAND..., which refuses -c); a debuggable
// build (ro.debuggable=1) lets the bridge's daemon restart as root (`adb root`). Without any,
// the contacts provider is read through `content query` as the shell user.
#pragma once

#include <string>
#include <vector>

namespace core {

enum class AcquisitionRoute {
    NotProbed,
    MagiskSu,         // su -c COMMAND
    AospSu,           // su 0 COMMAND...
    AdbRoot,          // the daemon runs as root: COMMAND as it is
    ContactsProvider, // no root
};

// "root: magisk su", "root: aosp su", "root: adb root", "no root: contacts provider";
// "not probed" before a probe.
const char* routeText(AcquisitionRoute route);

// The API level getprop printed, or -1.
int sdkFromGetprop(const std::string& output);
// Whether `id` printed uid 0.
bool saysRoot(const std::string& idOutput);
// Whether a shell's output came through a terminal (its lines end in CR LF).
bool throughTerminal(const std::string& output);

// The phone's command line that runs `command` as root on `route`, as separate words.
std::vector<std::string> asRoot(AcquisitionRoute route, const std::vector<std::string>& command);
// The words joined into one command line for the phone's shell, each quoted as needed.
std::string shellLine(const std::vector<std::string>& words);

} // namespace core
