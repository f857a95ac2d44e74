/*
 * Appends UTF-16LE lines to a file that is opened and closed per line, writing the byte-order mark
 * only when the open created the file.
 */
#include "app/core/TkTxtFile.h"

#include "platform/os/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int TkTxtFile::OpenForLines(const std::string& path, bool& created) {
    // A new file starts with the byte-order mark; an existing one is appended to.
    created = true;
    // O_EXCL makes the create fail with EEXIST when the file exists, so only the opener that
    // creates it writes the mark.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    return fd;
}

void TkTxtFile::AppendLineBytes(std::string& bytes, const std::u16string& text) {
    auto put = [&bytes](char16_t c) {
        // Low byte first: u'A' gives 41 00 on any machine.
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    };
    for (char16_t c : text) {
        if (c == u'\n')
            put(u'\r');
        put(c);
    }
    put(u'\r');
    put(u'\n');
}

int TkTxtFile::WriteLine(const std::u16string& text) {
    bool created = false;
    const int fd = OpenForLines(filePath, created);
    if (fd < 0)
        return 0;
    std::string bytes;
    // Two bytes per unit, plus the mark and CR LF (six bytes).
    bytes.reserve(2 * text.size() + 6);
    if (created)
        bytes.append(kByteOrderMark, 2);
    AppendLineBytes(bytes, text);

    bool ok = osplat::writeAll(fd, bytes.data(), bytes.size());
    // A failed close also fails the line.
    if (::close(fd) != 0)
        ok = false;
    return ok ? 1 : 0;
}
