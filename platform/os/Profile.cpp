/*
 * Reads and rewrites INI text files line by line. readLines splits a file into a Lines record that
 * remembers its line ends. The lookup helpers find a section's header and extent and parse key
 * lines, and writeLines joins the lines and replaces the file through a temporary file and a
 * rename. readProfileString takes the first matching key of the first matching section and cuts it
 * to the caller's room; readProfileInt and deploySetting build on it. writeProfileString edits the
 * Lines in memory and writes nothing when a removal finds nothing to remove.
 */
#include "platform/os/Profile.h"

#include "platform/os/FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace osplat {
namespace {

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    // Lengths are compared first, so strncasecmp over a.size() bytes compares whole names with
    // letter case ignored: "deploy" matches "Deploy", but "Deploy2" does not.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

struct Lines {
    std::vector<std::string> lines; // without their line ends
    bool crlf = false;              // the file ends its lines with CR LF
    bool finalBreak = true;         // the last line had a line end
};

// false: the file exists but cannot be read.
bool readLines(const std::string& path, Lines& out) {
    // Binary mode keeps CR bytes, so the split below sees them and the line-end style can be
    // detected.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        struct stat st;
        // Only a missing file counts as read, with no lines, so that a write can create it; any
        // other failure, such as a permission error, returns false.
        return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // These three leading bytes are dropped so a header on the first line still starts with '[';
    // writeLines does not put them back.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    // One CR LF anywhere is enough, so a rewrite ends every line with CR LF.
    out.crlf = text.find("\r\n") != std::string::npos;
    // Example: "a\nb" gives lines a and b with finalBreak false; "a\n" gives only a, because the
    // loop stops at the end and adds no empty line.
    out.finalBreak = text.empty() || text.back() == '\n';
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        // Only a trailing CR is removed, so the stored lines hold no line-end bytes.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.lines.push_back(std::move(line));
        pos = nl + 1;
    }
    return true;
}

// A section header's name, or false when the line is none.
bool sectionName(const std::string& line, std::string& name) {
    const std::string t = trim(line);
    // A header needs '[' and at least one more character. Without ']' the rest of the line is the
    // name, and text after ']' is ignored: "[Deploy] ; x" gives Deploy.
    if (t.size() < 2 || t.front() != '[')
        return false;
    const auto close = t.find(']');
    name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

bool isComment(const std::string& t) {
    return !t.empty() && (t.front() == ';' || t.front() == '#');
}

// A key line's key and value, or false for blanks, comments and lines without '='.
bool keyValue(const std::string& line, std::string& key, std::string& value) {
    const std::string t = trim(line);
    if (t.empty() || isComment(t))
        return false;
    // The first '=' splits the line, so "a = b=c" gives key a and value b=c.
    const auto eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return true;
}

// Index of the first header of `section`, or -1.
long findSection(const Lines& f, const std::string& section) {
    // Only the first header with this name counts; a later section with the same name is neither
    // read nor written.
    std::string name;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (sectionName(f.lines[i], name) && sameName(name, section))
            return long(i);
    }
    return -1;
}

// One past the last line of the section whose header is at `header`.
std::size_t sectionEnd(const Lines& f, std::size_t header) {
    std::string name;
    std::size_t i = header + 1;
    // A section runs to the next header or to the end of the file, so comments and blank lines
    // before the next header belong to it.
    while (i < f.lines.size() && !sectionName(f.lines[i], name))
        ++i;
    return i;
}

// Cuts `s` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(const std::string& s, std::size_t limit) {
    if (s.size() <= limit)
        return s;
    std::size_t n = limit;
    // Step back over continuation bytes to the start of the sequence that does not fit.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

bool writeLines(const std::string& path, const Lines& f) {
    const std::string eol = f.crlf ? "\r\n" : "\n";
    std::string text;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        text += f.lines[i];
        // The last line gets a line end only when the file had one, so the file keeps its ending.
        if (i + 1 < f.lines.size() || f.finalBreak)
            text += eol;
    }

    struct stat st;
    mode_t mode = 0;
    if (::stat(path.c_str(), &st) == 0) {
        // An existing file keeps its permission bits.
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is put back at once; under umask 022 a new
        // file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string tmp = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600, hence the fchmod. Being in the same folder as path
    // lets rename replace the file in one step.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false; // the folder is missing or not writable
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text.data(), text.size());
    // fsync and close run even after a failed write, so the descriptor is always closed, and the
    // data reaches the disk before rename makes it the file.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace

std::string readProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t room,
                              const std::string& path) {
    // With no room there is no space even for a terminator, and room - 1 below would wrap around.
    if (room == 0)
        return std::string();
    std::string result = defaultValue;
    Lines f;
    if (readLines(path, f)) {
        const long header = findSection(f, section);
        if (header >= 0) {
            const std::size_t end = sectionEnd(f, std::size_t(header));
            std::string k, v;
            for (std::size_t i = std::size_t(header) + 1; i < end; ++i) {
                if (keyValue(f.lines[i], k, v) && sameName(k, key)) {
                    // One pair of matching quotes is removed: 'x' gives x, while a lone quote or a
                    // mismatched pair stays.
                    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
                        v.back() == v.front())
                        v = v.substr(1, v.size() - 2);
                    result = v;
                    break;
                }
            }
        }
    }
    // The default is cut to the room as well.
    return cut(result, room - 1);
}

int readProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path) {
    // A room of 64 keeps up to 63 bytes; an empty value, whether the key is present or not, gives
    // the default.
    const std::string v = readProfileString(section, key, std::string(), 64, path);
    if (v.empty())
        return defaultValue;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // strtol reads leading digits, so "12px" gives 12 and "px" gives the default; a value outside
    // the 32-bit range also gives the default.
    if (end == v.c_str() || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        return defaultValue;
    return int(n);
}

bool writeProfileString(const std::string& section, const char* key, const char* value,
                        const std::string& path) {
    // A line break would end the line early and let the rest pass for sections and keys of
    // its own.
    const auto breaksLine = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (breaksLine(section) || (key && breaksLine(key)) || (value && breaksLine(value)))
        return false;
    Lines f;
    if (!readLines(path, f))
        return false;
    const long header = findSection(f, section);
    // A null key deletes everything from the header to the next header, comments and trailing
    // blank lines included; a missing section needs no write.
    if (!key) {
        if (header < 0)
            return true;
        const std::size_t end = sectionEnd(f, std::size_t(header));
        f.lines.erase(f.lines.begin() + header, f.lines.begin() + long(end));
        return writeLines(path, f);
    }
    const std::string line = std::string(key) + "=" + (value ? value : "");
    if (header < 0) {
        if (!value)
            return true;
        // A blank line separates the new section from earlier text, unless the file already ends
        // with one.
        if (!f.lines.empty() && !trim(f.lines.back()).empty())
            f.lines.emplace_back();
        f.lines.push_back("[" + section + "]");
        f.lines.push_back(line);
        // The appended lines end the file, so the file gets a final line end.
        f.finalBreak = true;
        return writeLines(path, f);
    }
    const std::size_t end = sectionEnd(f, std::size_t(header));
    std::string k, v;
    for (std::size_t i = std::size_t(header) + 1; i < end; ++i) {
        if (keyValue(f.lines[i], k, v) && sameName(k, key)) {
            // The key keeps its spelling from the file, but its indentation and the blanks around
            // '=' are dropped.
            if (value)
                f.lines[i] = k + "=" + value;
            else
                f.lines.erase(f.lines.begin() + long(i));
            return writeLines(path, f);
        }
    }
    if (!value)
        return true;
    // A new key goes after the section's last non-blank line.
    std::size_t at = end;
    // Example: for "[A]", "x=1", "", "[B]", end is 3 and at steps back to 2, so y=2 goes after x=1
    // and the blank line stays before [B].
    while (at > std::size_t(header) + 1 && trim(f.lines[at - 1]).empty())
        --at;
    f.lines.insert(f.lines.begin() + long(at), line);
    // When the new line is last, the old last line gets a line end anyway, and this gives the new
    // line one too: "[A]\nx=1" becomes "[A]\nx=1\ny=2\n".
    if (at == f.lines.size() - 1)
        f.finalBreak = true;
    return writeLines(path, f);
}

std::string programFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink adds no terminator and cuts its result without error. A result that fills the
        // buffer may have been cut, so the buffer doubles and the call repeats.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return ".";
        if (std::size_t(n) < buf.size()) {
            std::string exe(buf.data(), std::size_t(n));
            const auto slash = exe.rfind('/');
            if (slash == std::string::npos)
                return ".";
            // An executable at "/prog" gives "/" rather than an empty text.
            return slash == 0 ? "/" : exe.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string deploySetting(const std::string& key, const std::string& defaultValue,
                          const std::string& folder) {
    const std::string dir = folder.empty() ? programFolder() : folder;
    // A room of 1024 keeps up to 1023 bytes.
    return readProfileString("Deploy", key, defaultValue, 1024, dir + "/deploy.ini");
}

} // namespace osplat
