// Copies the phone's databases with the bridge client `adb_help` of the program folder into
// the copy folder, after an initial pause, and judges the outcome by whether a copy exists
// afterwards. The phone is left as it was: nothing is written on it and no file's mode is
// changed (making the databases readable to every app would leave them so after the phone is
// unplugged, and would change the evidence).
//
// First a probe finds the way in (app/core/PhoneProbe.h). With root, each file streams with
// `adb exec-out` through the su that answered (`su -c 'cat PATH'`, `su 0 cat PATH`, or plain
// `cat` after `adb root`; before Android 5, which has no exec-out, through `adb shell` with
// the terminal's CR LF undone) into a temporary name beside its copy: contacts2.db and calllog.db
// from the contacts provider's folder and mmssms.db from the telephony provider's (under
// /data/data, or under /data/user_de/0 on Android 7-9 phones without file-based encryption),
// each with its -wal and -journal where the phone has them. The files of one database land
// together or not at all: only when every file of the set came whole are they renamed into
// place. A missing file is not a failure, except contacts2.db.
//
// Without root, the contacts provider is read through `content query` (app/core/ContentQuery.h)
// and stored as SQLite files of the same names (app/core/ProviderStore.h): the raw contacts
// with the ones marked deleted, all their data rows, the deletion log of the last 30 days,
// and, where the shell user may read them, the messages (Android 10 on) and the call log
// (Android 12 on).
//
// The bridge client has no time-out of its own: every command is ended once it makes no
// progress for the idle limit (a copy or a query output that still grows is progressing).
// The two su probes get five times the limit: a su may first ask on the phone's screen
// whether the shell may have root, and the user needs the time to answer.
// Ended or failed, a copy leaves nothing behind.
//
// Thread rules: run() blocks its thread (the acquisition worker); cancel() may be called
// from any thread and makes a running run() end its pause or command at once. The route,
// the facts and the results are read once run() has returned.
#pragma once

#include "app/core/CopyFolder.h"
#include "app/core/PhoneProbe.h"
#include "platform/os/ManualResetEvent.h"
#include "platform/os/Process.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace core {

inline constexpr const char* kContactsDbOnPhone =
    "/data/data/com.android.providers.contacts/databases/contacts2.db";
inline constexpr const char* kCallLogDbOnPhone =
    "/data/data/com.android.providers.contacts/databases/calllog.db";
inline constexpr const char* kMessagesDbOnPhone =
    "/data/data/com.android.providers.telephony/databases/mmssms.db";
inline constexpr const char* kMessagesDbOnPhoneDe =
    "/data/user_de/0/com.android.providers.telephony/databases/mmssms.db";

struct AcquisitionConfig {
    std::string programFolder; // holds adb_help
    CopyFolder copyFolder;     // receives the copies
    // The bridge client's environment (ADB_SERVER_SOCKET, HOME, ...); none: the program's.
    std::optional<std::vector<std::string>> environment;
    int initialDelayMs = 5000;
    int commandIdleLimitMs = 3000;
};

// What the contacts provider of an unrooted phone gave, for the notice that says what such
// a phone gives and what needs root.
struct ProviderFacts {
    int rawContacts = 0;
    int markedDeleted = 0; // raw contacts the provider still lists as deleted
    // Contacts the phone logged as deleted in the last 30 days; -1 when the log was not read.
    int deletedLogged = -1;
    bool messagesRead = false; // the shell user may read them from Android 10
    bool callsRead = false;    // from Android 12
};

// What the results of an unrooted phone hold and what only a rooted one gives, as the user is
// told once they are listed.
std::string providerNotice(const ProviderFacts& facts);

class Acquisition {
public:
    explicit Acquisition(AcquisitionConfig config);

    const CopyFolder& copyFolder() const { return config_.copyFolder; }
    std::string bridgeProgram() const { return config_.programFolder + "/adb_help"; }

    // Which of the listed paths a listing names, one path a line; error lines of the shell
    // ("ls: ...: No such file or directory") name none.
    static std::vector<std::string> existingPaths(const std::string& listing,
                                                  const std::vector<std::string>& asked);

    // Pauses, probes, copies, and returns whether a copy exists afterwards. Ends early, with
    // no new copy, when cancelled.
    bool run();
    void cancel();

    // The way the last run took, and its text ("root: magisk su", ...).
    AcquisitionRoute route() const { return route_; }
    std::string routeText() const { return core::routeText(route_); }
    // The phone's API level, or -1 when it did not say.
    int sdk() const { return sdk_; }
    // What the contacts provider gave (the unrooted route only).
    const ProviderFacts& providerFacts() const { return facts_; }
    // Why no contacts copy came, when it did not; empty otherwise.
    const std::string& failure() const { return failure_; }

    // What each bridge command did in the last run, in order (fewer when cancelled).
    const std::vector<osplat::ProcessResult>& lastResults() const { return results_; }

private:
    // One file to copy: where it is on the phone and where its copy goes.
    struct Pull {
        std::string remote;
        std::string copy;
    };
    // Runs a bridge command; `outputFile`: its standard output goes there, and its growing
    // counts as progress.
    // `idleLimitMs`: another limit than the configured one (0: the configured one).
    osplat::ProcessResult runCommand(const std::vector<std::string>& argv,
                                     const std::string& outputFile = std::string(),
                                     int idleLimitMs = 0);
    // A command line of the phone's shell, run through `adb shell`; its output.
    osplat::ProcessResult shell(const std::vector<std::string>& words, int idleLimitMs = 0);
    void probe();
    bool copyRooted();
    bool copyFromProvider();
    // Streams one file to its temporary name; true when it came whole.
    bool streamOne(const Pull& pull);
    // Copies a database and those of its side files the phone has, as one set.
    bool copySet(const std::string& remote, const std::string& copy,
                 const std::vector<std::string>& existing);
    // Renames every copied file of a set into place, or removes them all.
    void landTogether(const std::vector<Pull>& set, bool whole);

    AcquisitionConfig config_;
    std::atomic<int> cancelled_{0};
    osplat::ManualResetEvent cancelEvent_;
    std::vector<osplat::ProcessResult> results_;
    AcquisitionRoute route_ = AcquisitionRoute::NotProbed;
    int sdk_ = -1;
    bool terminal_ = false; // the phone's shell answers through a terminal (CR LF)
    bool madeRoot_ = false; // `adb root` was run by us: the daemon is put back after
    ProviderFacts facts_;
    std::string failure_;
};

} // namespace core
