// The export's line format and where its lines go. The format is a set of pure functions; a
// LineSink takes the finished lines, so the same writer fills the UTF-16 contacts file or,
// in tests, a memory sink or one that fails.
#pragma once

#include "app/core/TkTxtFile.h"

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
    // Appends one line; false when the line did not reach its destination whole.
    virtual bool writeLine(const std::string& utf8) = 0;
    // Where the lines go, as the user is told when a line is lost (a file's path).
    virtual std::string where() const = 0;
};

// The contacts file: UTF-16 little-endian with a byte-order mark, lines ended by CR LF,
// opened and closed for every line.
class Utf16FileSink : public LineSink {
public:
    explicit Utf16FileSink(std::string path) : file_(std::move(path)) {}
    bool writeLine(const std::string& utf8) override;
    std::string where() const override { return file_.filePath; }

private:
    TkTxtFile file_;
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
