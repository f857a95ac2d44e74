// Copies the phone's contacts database with the bridge client `adb_help` of the program
// folder: after an initial pause, two shell commands make the contacts and telephony
// databases readable, and a pull copies contacts2.db into the copy folder. The outcome is
// judged by whether a copy exists afterwards.
//
// A phone of today keeps its databases in WAL mode, so the newest contacts, edits and
// deletions lie in contacts2.db-wal until a checkpoint. After the three commands, one more
// shell command lists which of contacts2.db-wal, contacts2.db-journal, mmssms.db and
// mmssms.db-wal exist on the phone; each that does is made readable and pulled the same way.
// The files of one database land together or not at all: each is pulled to a temporary name,
// and only when every pull of the set succeeded are they renamed into place. A phone without
// a -wal is not a failure, and the outcome is judged as before.
//
// The bridge client has no time-out of its own and, ended mid-transfer, leaves a partial
// file behind. So every command is ended once it makes no progress for the idle limit (a
// pull whose file still grows is progressing), and the pull writes to a temporary name that
// becomes contacts2.db only when the client exits with success: a pull that fails or has to
// be ended leaves no copy.
//
// Thread rules: run() blocks its thread (the acquisition worker); cancel() may be called
// from any thread and makes a running run() end its pause or command at once.
#pragma once

#include "app/core/CopyFolder.h"
#include "platform/os/ManualResetEvent.h"
#include "platform/os/Process.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace core {

inline constexpr const char* kContactsDbOnPhone =
    "/data/data/com.android.providers.contacts/databases/contacts2.db";
inline constexpr const char* kMessagesDbOnPhone =
    "/data/data/com.android.providers.telephony/databases/mmssms.db";

struct AcquisitionConfig {
    std::string programFolder; // holds adb_help
    CopyFolder copyFolder;     // receives contacts2.db (and is where mmssms.db is looked for)
    // The bridge client's environment (ADB_SERVER_SOCKET, HOME, ...); none: the program's.
    std::optional<std::vector<std::string>> environment;
    int initialDelayMs = 5000;
    int commandIdleLimitMs = 3000;
};

class Acquisition {
public:
    explicit Acquisition(AcquisitionConfig config);

    const CopyFolder& copyFolder() const { return config_.copyFolder; }
    std::string bridgeProgram() const { return config_.programFolder + "/adb_help"; }
    // Where the pull writes before the copy is known to be whole.
    std::string partialCopyPath() const {
        return config_.copyFolder.partialOf(config_.copyFolder.contactsCopy());
    }

    // The three command lines as argument vectors, in the order they run.
    std::vector<std::vector<std::string>> commandLines() const;
    // The command that lists which of the files beside the databases exist on the phone.
    std::vector<std::string> existenceCommandLine() const;
    // Which of the listed paths a listing names, one path a line; error lines of the shell
    // ("ls: ...: No such file or directory") name none.
    static std::vector<std::string> existingPaths(const std::string& listing,
                                                  const std::vector<std::string>& asked);

    // Pauses, runs the three commands in order (each result ignored but the pull's) and
    // returns whether a copy exists afterwards. Ends early, with no new copy, when cancelled.
    bool run();
    void cancel();

    // What each command did in the last run, in order (fewer when cancelled): the three
    // commands first, then the listing, then a chmod and a pull for each further file.
    const std::vector<osplat::ProcessResult>& lastResults() const { return results_; }

private:
    // One file to pull: where it is on the phone and where its copy goes.
    struct Pull {
        std::string remote;
        std::string copy;
    };
    osplat::ProcessResult runCommand(const std::vector<std::string>& argv,
                                     const std::string& growingFile = std::string());
    // Makes a file readable and pulls it to its temporary name; true when the pull succeeded.
    bool pullOne(const Pull& pull, bool makeReadable);
    // Renames every pulled file of a set into place, or removes them all.
    void landTogether(const std::vector<Pull>& set, bool whole);

    AcquisitionConfig config_;
    std::atomic<int> cancelled_{0};
    osplat::ManualResetEvent cancelEvent_;
    std::vector<osplat::ProcessResult> results_;
};

} // namespace core
