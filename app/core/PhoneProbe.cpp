/*
 * Small helpers for probing the phone's shell. They give a route's display text, read the API
 * level from getprop and root from id, tell terminal output by its CR LF ending, and build the
 * command line that runs a command as root on a given route.
 */
#include "app/core/PhoneProbe.h"

#include "app/core/ContentQuery.h"

#include <sstream>

namespace core {

const char* routeText(AcquisitionRoute route) {
    switch (route) {
    case AcquisitionRoute::MagiskSu:
        return "root: magisk su";
    case AcquisitionRoute::AospSu:
        return "root: aosp su";
    case AcquisitionRoute::AdbRoot:
        return "root: adb root";
    case AcquisitionRoute::ContactsProvider:
        return "no root: contacts provider";
    case AcquisitionRoute::NotProbed:
        break;
    }
    return "not probed";
}

int sdkFromGetprop(const std::string& output) {
    std::string s = output;
    // Trailing newlines, CRs and spaces are trimmed first. So "34\r\n" gives 34, while "", "3 4"
    // and anything over four digits give -1, which also keeps stoi in range.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(s);
}

bool saysRoot(const std::string& idOutput) {
    std::istringstream in(idOutput);
    // Only a line that starts with uid=0( counts. A uid=0 later in a line does not.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("uid=0(", 0) == 0)
            return true;
    return false;
}

bool throughTerminal(const std::string& output) {
    return output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0;
}

std::vector<std::string> asRoot(AcquisitionRoute route, const std::vector<std::string>& command) {
    std::vector<std::string> words;
    switch (route) {
    case AcquisitionRoute::MagiskSu: {
        // Everything after -c is the command; it is given as one word.
        words = {"su", "-c", shellLine(command)};
        return words;
    }
    case AcquisitionRoute::AospSu:
        words = {"su", "0"};
        break;
    default:
        break;
    }
    // AospSu puts "su 0" in front. AdbRoot and every other route run the command words unchanged.
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

std::string shellLine(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + shellQuoted(w);
    return out;
}

} // namespace core
