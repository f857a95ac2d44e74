#include "app/core/ExportWriter.h"

#include "app/core/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace core {

std::string liveContactLine(const std::string& name, const char* label, const char* value) {
    return exportField(name) + "(" + (label ? label : "") +
           ") : " + exportField(value ? value : "");
}

std::string recoveredContactLine(const std::string& name, const std::string& number) {
    return exportField(name) + " : " + exportField(number);
}

Utf16FileSink::~Utf16FileSink() {
    close();
}

bool Utf16FileSink::writeLine(const std::string& utf8) {
    if (lineEnds_.empty())
        heldSince_ = std::chrono::steady_clock::now();
    TkTxtFile::AppendLineBytes(block_, utf8ToUtf16(utf8));
    lineEnds_.push_back(block_.size());
    if (block_.size() >= kBlockBytes || std::chrono::steady_clock::now() - heldSince_ >= kHoldLimit)
        writeOut();
    return true;
}

void Utf16FileSink::writeOut() {
    if (lineEnds_.empty())
        return;
    const std::size_t lines = lineEnds_.size();
    std::size_t written = 0, mark = 0;
    if (fd_ < 0) {
        bool created = false;
        fd_ = TkTxtFile::OpenForLines(path_, created);
        if (fd_ >= 0 && created) {
            block_.insert(0, TkTxtFile::kByteOrderMark, 2);
            mark = 2;
        }
    }
    if (fd_ >= 0) {
        const char* p = block_.data();
        std::size_t left = block_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= std::size_t(n);
            written += std::size_t(n);
        }
    }
    // Lines whose every byte reached the file count as written; a line cut short is lost.
    std::size_t whole = 0;
    if (fd_ >= 0) {
        while (whole < lines && lineEnds_[whole] + mark <= written)
            ++whole;
    }
    lastWritten_ = int(whole);
    lost_ += int(lines - whole);
    block_.clear();
    lineEnds_.clear();
}

int Utf16FileSink::flush() {
    writeOut();
    const int lost = lost_;
    lost_ = 0;
    return lost;
}

int Utf16FileSink::close() {
    writeOut();
    if (fd_ >= 0) {
        if (::close(fd_) != 0)
            lost_ += lastWritten_; // the last block may not have reached the disk
        fd_ = -1;
    }
    lastWritten_ = 0;
    const int lost = lost_;
    lost_ = 0;
    return lost;
}

} // namespace core
