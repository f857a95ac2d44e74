// The folder the phone's databases are copied into, and the paths of the copies in it. One
// value is made at start-up and handed to everything that reads or writes the copies.
#pragma once

#include "engine/SqliteFiles.h"

#include <string>

namespace core {

class CopyFolder {
public:
    // The per-user copy folder: $XDG_CACHE_HOME/Kavri, or ~/.cache/Kavri.
    static CopyFolder forUser();

    CopyFolder() = default;
    explicit CopyFolder(std::string path);

    const std::string& path() const { return path_; }
    std::string contactsCopy() const { return path_ + "/contacts2.db"; }
    std::string messagesCopy() const { return path_ + "/mmssms.db"; }
    std::string callLogCopy() const { return path_ + "/calllog.db"; }
    // Where a query of the phone's providers writes its output while it runs.
    std::string queryOutput() const { return path_ + "/content-query.part"; }
    // Where a pull writes before the copy is known to be whole.
    std::string partialOf(const std::string& copy) const { return copy + ".part"; }

    // Creates the folder (and its parents) when missing, the folder itself with mode 0700, and
    // tightens an existing one to 0700; false when it cannot be made.
    bool create() const;
    // Whether either copy exists (the acquisition's success test).
    bool anyCopy() const;
    // The files SQLite keeps beside a database, which a copy may have with it.
    static constexpr const char* kSideSuffixes[] = {kestrova::engine::kWalSuffix,
                                                    kestrova::engine::kJournalSuffix};
    // The rows a copy cut short still holds, rewritten whole for the contacts reader.
    std::string intactRowsOf(const std::string& copy) const { return copy + "-intact"; }
    // Deletes the copies, the files beside them (the intact rows included) and any partial
    // copy, ignoring errors.
    void deleteCopies() const;

private:
    std::string path_;
};

} // namespace core
