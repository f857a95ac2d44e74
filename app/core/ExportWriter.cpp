/*
 * Implements the contact line formats and FileSink, which gathers lines into one block and writes
 * it with POSIX calls. writeLine appends each line's bytes to block_ and records where the line
 * ends and how many lines it counts for. writeOut opens the file when first needed, puts a
 * byte-order mark in front of a new file, writes the block, and counts as lost every held line
 * whose last byte did not reach the file. flush and close both write out first, then return the
 * loss count and reset it.
 */
#include "app/core/ExportWriter.h"

#include "app/core/Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace core {
namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

std::string liveContactLine(const std::string& name, const char* label, const char* value) {
    // A null label and value give an empty pair of brackets and an empty value, as in "Ann() : ".
    return exportField(name) + "(" + (label ? label : "") +
           ") : " + exportField(value ? value : "");
}

std::string recoveredContactLine(const std::string& name, const std::string& number) {
    return exportField(name) + " : " + exportField(number);
}

FileSink::~FileSink() {
    close();
}

bool FileSink::writeLine(const std::string& utf8) {
    // The hold timer starts with the first line of an empty block, so the 100 ms limit counts from
    // the oldest line waiting.
    if (lineEnds_.empty())
        heldSince_ = std::chrono::steady_clock::now();
    int weight = 1;
    if (encoding_ == Encoding::Utf16Lines) {
        TkTxtFile::AppendLineBytes(block_, utf8ToUtf16(utf8));
    } else {
        // A record that is lost counts as the lines it holds.
        block_ += utf8;
        // A vCard record holding five '\n' counts as 5 lines, and a record with no '\n' still
        // counts as 1.
        weight = std::max(1, int(std::count(utf8.begin(), utf8.end(), '\n')));
    }
    lineEnds_.push_back(block_.size());
    lineWeights_.push_back(weight);
    // The line is always accepted here. A loss only shows up in the count returned by a later
    // flush or close.
    if (block_.size() >= kBlockBytes || std::chrono::steady_clock::now() - heldSince_ >= kHoldLimit)
        writeOut();
    return true;
}

int FileSink::open(bool& created) {
    created = false;
    if (encoding_ == Encoding::Utf16Lines)
        return TkTxtFile::OpenForLines(path_, created);
    // The first open truncates the file. Once opened_ is set, a reopen after close appends, so
    // earlier blocks are kept.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (opened_ ? O_APPEND : O_TRUNC);
    const int fd = ::open(path_.c_str(), flags, 0644);
    created = fd >= 0 && !opened_;
    return fd;
}

void FileSink::writeOut() {
    if (lineEnds_.empty())
        return;
    std::size_t written = 0, mark = 0;
    if (fd_ < 0) {
        bool created = false;
        fd_ = open(created);
        if (fd_ >= 0) {
            opened_ = true;
            // A plain UTF-8 records file gets no mark. The mark goes in front of the held bytes,
            // so `mark` shifts every recorded line end when the written bytes are checked.
            if (created && encoding_ != Encoding::Utf8Records) {
                const bool utf8 = encoding_ == Encoding::Utf8RecordsMarked;
                block_.insert(0, utf8 ? kUtf8ByteOrderMark : TkTxtFile::kByteOrderMark,
                              utf8 ? 3 : 2);
                mark = utf8 ? 3 : 2;
            }
        }
    }
    if (fd_ >= 0) {
        const char* p = block_.data();
        std::size_t left = block_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            // An interrupted write is retried. A zero return or any other error ends the loop and
            // leaves the rest unwritten.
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
    int whole = 0, all = 0;
    for (std::size_t i = 0; i < lineEnds_.size(); ++i) {
        all += lineWeights_[i];
        // Example: lines end at 10 and 20, the mark is 2 bytes and 15 bytes were written. The
        // first line counts (12 <= 15) and the second is lost. With no file open, every line is
        // lost.
        if (fd_ >= 0 && lineEnds_[i] + mark <= written)
            whole += lineWeights_[i];
    }
    lastWritten_ = whole;
    lost_ += all - whole;
    block_.clear();
    lineEnds_.clear();
    lineWeights_.clear();
}

int FileSink::flush() {
    writeOut();
    const int lost = lost_;
    lost_ = 0;
    return lost;
}

int FileSink::close() {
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
