// The export's line format and where its lines go. The format is a set of pure functions; a
// LineSink takes the finished lines, so the same writer fills the UTF-16 contacts file or,
// in tests, a memory sink or one that fails.
#pragma once

#include "app/core/TkTxtFile.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace core {

// The separator line between live and recovered contacts (66 hyphens).
inline constexpr const char* kExportSeparator =
    "------------------------------------------------------------------";
inline constexpr const char* kExportLiveHeading = "Contacts:";
inline constexpr const char* kExportRecoveredHeading = "Deleted:";
inline constexpr const char* kExportFileName = "contacts.txt";

// The fields of a line are cleaned by exportField (Text.h): a control character is written as
// a space and a bidirectional control is dropped, so one record is always one line. The
// separator " : " is not escaped; a name holding it reads the same as before.
//
// A live contact's row: name + "(" + label + ") : " + value; a null label or value is empty.
std::string liveContactLine(const std::string& name, const char* label, const char* value);
// A recovered contact: name + " : " + number.
std::string recoveredContactLine(const std::string& name, const std::string& number);

class LineSink {
public:
    virtual ~LineSink() = default;
    // Appends one line; false when the line is already known not to reach its destination.
    // A sink that holds lines back may find later that some were lost: flush tells.
    virtual bool writeLine(const std::string& utf8) = 0;
    // Puts every line written so far where it goes. Returns how many lines were lost since
    // the previous flush (lines writeLine refused are not counted again).
    virtual int flush() { return 0; }
    // Where the lines go, as the user is told when a line is lost (a file's path).
    virtual std::string where() const = 0;
};

// A file that takes lines in blocks. The file stays open while the sink lives; lines are
// gathered and written in blocks, at the latest 100 ms after the oldest one waiting came, and
// whenever flush is called. A file that cannot be opened is tried again at every write-out,
// and its lines are lost meanwhile.
class FileSink : public LineSink {
public:
    enum class Encoding {
        // UTF-16 little-endian with a byte-order mark (only when the file is new; an existing
        // file is appended to), every line ended by CR LF: the text files of the export.
        Utf16Lines,
        // UTF-8 records written as given (their format ends its own lines); the file is made
        // anew when first opened: the vCard files.
        Utf8Records,
        // The same, starting with the UTF-8 byte-order mark, by which spreadsheets tell the
        // encoding of a CSV file: the CSV files.
        Utf8RecordsMarked,
    };
    // The largest block held back, in bytes.
    static constexpr std::size_t kBlockBytes = 1 << 20;
    static constexpr std::chrono::milliseconds kHoldLimit{100};

    FileSink(std::string path, Encoding encoding) : path_(std::move(path)), encoding_(encoding) {}
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool writeLine(const std::string& utf8) override;
    int flush() override;
    // Flushes and closes the file; a later line opens it again for appending. Returns the
    // lines lost since the previous flush, counting the last block when closing fails.
    int close();
    std::string where() const override { return path_; }

private:
    void writeOut();
    int open(bool& created);

    std::string path_;
    Encoding encoding_;
    int fd_ = -1;
    bool opened_ = false;               // the file was made (a UTF-8 file is then appended to)
    std::string block_;                 // the bytes of the lines held back
    std::vector<std::size_t> lineEnds_; // where each held line ends in block_
    std::vector<int> lineWeights_;      // the lines each held record counts for
    std::chrono::steady_clock::time_point heldSince_;
    int lost_ = 0;        // lines lost at write-outs since the previous flush
    int lastWritten_ = 0; // lines of the last write-out that reached the file
};

// The contacts and messages text files.
class Utf16FileSink : public FileSink {
public:
    explicit Utf16FileSink(std::string path) : FileSink(std::move(path), Encoding::Utf16Lines) {}
};

// The vCard files: each record is handed over whole, its line ends included.
class Utf8FileSink : public FileSink {
public:
    explicit Utf8FileSink(std::string path) : FileSink(std::move(path), Encoding::Utf8Records) {}
};

// The CSV files: as the vCard files, after a byte-order mark.
class CsvFileSink : public FileSink {
public:
    explicit CsvFileSink(std::string path)
        : FileSink(std::move(path), Encoding::Utf8RecordsMarked) {}
};

// Keeps the lines in memory.
class MemorySink : public LineSink {
public:
    bool writeLine(const std::string& utf8) override {
        lines.push_back(utf8);
        return true;
    }
    std::string where() const override { return "memory"; }
    std::vector<std::string> lines;
};

} // namespace core
