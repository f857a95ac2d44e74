// The real bridge client (the program folder's adb_help) against the emulated phone on
// 127.0.0.1: every test points the client at its own phone through ADB_SERVER_SOCKET, with
// HOME in a temporary folder and no ANDROID_SERIAL, so no real device or server is reached.
#include "app/core/Acquisition.h"
#include "app/core/Text.h"
#include "platform/os/Process.h"
#include "tests/support/LoopbackPort.h"
#include "tests/unit/core/RecoveryPieces.h"
#include "tools/samplephone/ModernPhone.h"
#include "tools/samplephone/SamplePhone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the real acquisition and the headless program against the emulated phone, started as a
// child process on a loopback port, and checks the copies byte for byte against the databases the
// phone served, the route each run reports, the phone's request log and what is left in the copy
// folder after success, failure, stalls, signals and kills. EmuPhone starts the phone and reads
// its port. makeState builds an AcquireState whose child environment aims the bridge client at
// that port. acquire starts the worker, waits on the Reporter for the worker's end, joins it and
// asks whether any copy exists. One sample phone is generated per suite and shared by every test,
// while each test gets its own temporary folder, which TearDown removes after the state and the
// phone are gone. HeadlessRun and the /proc scans drive the headless program through signals and
// kills and check that no bridge client outlives it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The folder of the built programs, taken from the build's macro: kestrova-emuphone,
// kestrova-headless and adb_help are all looked up inside it.
const std::string kProgramDir = KESTROVA_PROGRAM_DIR;

// Counts every row of raw_contacts in a database opened read-only, and gives -1 when the open, the
// prepare or the step fails. Finalizing and closing also run after a failure, and both accept a
// null handle, so nothing leaks on any path.
int liveContactsIn(const std::string& path) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM raw_contacts", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, because
// the stream starts at its end.
std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What in the phone's request log could have changed the phone: a file sent to it, a
// daemon left running as root, or a shell command that is not a plain read (one line each).
std::string phoneChanges(const std::string& log) {
    // The first words that count as a plain read. Anything else asked through shell: or exec: is
    // reported as a possible change.
    static const std::set<std::string> kReads = {"getprop", "id", "ls", "cat", "content"};
    std::string out;
    bool root = false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Any file pushed to the phone is a change, whatever else the log holds.
        if (line.rfind("SEND ", 0) == 0)
            out += line + "\n";
        // Only the last of root: and unroot: counts, so a run that switches to root and back again
        // leaves nothing to report.
        if (line == "root:")
            root = true;
        if (line == "unroot:")
            root = false;
        std::string command;
        // Only shell and exec requests carry a command. Every other request line is skipped here,
        // after the SEND and root checks above.
        if (line.rfind("shell:", 0) == 0)
            command = line.substr(6);
        else if (line.rfind("exec:", 0) == 0)
            command = line.substr(5);
        else
            continue;
        // The words, without the shell's quotes and the su before the command.
        std::string plain;
        // Removing every single quote makes 'cat' and cat read as the same word.
        for (char c : command)
            if (c != '\'')
                plain += c;
        std::istringstream words(plain);
        std::string word;
        words >> word;
        // Skips su and the one word after it, so "su -c cat /x" and "su 0 ls /d" both come down to
        // the command word, cat or ls.
        if (word == "su") {
            words >> word; // -c, 0 or root
            words >> word;
        }
        // Reported when the first word is not a known read, when a '>' appears anywhere (a
        // redirect could write a file), or when content is used for anything but a query. For
        // example "content query --uri x" passes, while "content delete --uri x" and "cat a > b"
        // are reported.
        if (!kReads.count(word) || plain.find('>') != std::string::npos ||
            (word == "content" && plain.rfind("content query ", 0) != 0))
            out += line + "\n";
    }
    // Still set at the end only when the last root: had no later unroot:.
    if (root)
        out += "the daemon was left running as root\n";
    return out;
}

// The emulated phone as a child process on a free loopback port.
class EmuPhone {
public:
    // Spawns kestrova-emuphone with --port 0 and the given arguments, then reads its first stdout
    // line, "port N", to learn the port it bound. It is false when the pipe or the spawn fails, or
    // when no such line comes within 20 seconds. In that last case the child keeps running until
    // the destructor ends it.
    bool start(const std::vector<std::string>& args) {
        int fds[2];
        // O_CLOEXEC closes both pipe ends in the child at exec. The dup2 onto descriptor 1 does
        // not carry the flag over, so only the child's stdout stays open on the write end.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> argv = {kProgramDir + "/kestrova-emuphone", "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> ptrs;
        // The pointers point into argv's strings, so argv must live until posix_spawn has
        // returned.
        for (auto& a : argv)
            ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        const int rc = ::posix_spawn(&pid_, ptrs[0], &fa, nullptr, ptrs.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            // With no child, the destructor must not signal or wait.
            pid_ = -1;
            return false;
        }
        // "port N" on the first line.
        std::string line;
        const auto until = Clock::now() + 20s;
        // Collects bytes until a newline arrives or the deadline passes, polling in 100 ms steps
        // so that a silent child does not block the loop.
        while (line.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c[64];
                const ssize_t n = ::read(fds[0], c, sizeof c);
                // Zero is end of file (the child closed stdout or ended) and a negative value is
                // an error. Either way, no port line will follow.
                if (n <= 0)
                    break;
                line.append(c, std::size_t(n));
            }
        }
        ::close(fds[0]);
        // sscanf matches only when the line starts with "port " and a number, so any other first
        // line fails the start.
        return std::sscanf(line.c_str(), "port %d", &port_) == 1;
    }
    // SIGTERM, then a blocking wait, so no phone outlives its test or is left unreaped. A start
    // that failed before spawning left pid_ at -1 and skips this.
    ~EmuPhone() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Only workerDone matters to the tests. Progress and category reports are dropped.
class Reporter : public core::WorkerReporter {
public:
    void setProgress(int) override {}
    void setCategory(const std::string&, int) override {}
    void mainPassStarted() override {}
    // Records which worker ended, in the order of the calls, and wakes every wait. The lock is
    // needed because the worker thread makes this call while the test thread waits.
    void workerDone(core::Worker worker, int) override {
        std::lock_guard<std::mutex> lock(m_);
        messages.push_back(worker);
        cv_.notify_all();
    }
    // True once at least `count` ends have been recorded in total, false after `limit`. The count
    // runs across workers, so after an acquisition a scan's end is waited for with 2.
    bool wait(std::size_t count, std::chrono::milliseconds limit = 60s) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, limit, [&] { return messages.size() >= count; });
    }
    std::vector<core::Worker> messages;

private:
    std::mutex m_;
    std::condition_variable cv_;
};

// The acquisition and the scan on one worker, as the flow runs them, with the calls the tests
// below make.
struct AcquireState : RecoveryPieces {
    // Bases are initialized before members, so RecoveryPieces receives the unmoved programDir
    // before the member takes it by move. create() acts on the folder passed in, so the copy
    // folder exists before any run.
    AcquireState(const core::CopyFolder& copies, std::string programDir)
        : RecoveryPieces(copies, programDir), programDir(std::move(programDir)) {
        copies.create();
    }
    // Cancels and joins first: the worker's function captures this and a reporter, and must not
    // run on after either is gone.
    ~AcquireState() { stopAndJoin(); }

    // An environment for the child processes. It is left empty unless set, and is handed to every
    // later acquisition's config as it stands.
    void setChildEnvironment(std::vector<std::string> env) { environment = std::move(env); }
    void setCommandIdleLimitMs(int ms) { idleLimitMs = ms; }
    // False without starting anything while the worker is already busy. Otherwise builds a new
    // config from the current fields, so setters called after this have no effect on this run, and
    // replaces any earlier Acquisition. The reporter is held by reference and must outlive the
    // worker.
    bool startAcquisition(core::WorkerReporter& reporter, int delayMs) {
        if (worker.running())
            return false;
        core::AcquisitionConfig config;
        config.programFolder = programDir;
        config.copyFolder = copies;
        config.environment = environment;
        config.initialDelayMs = delayMs;
        config.commandIdleLimitMs = idleLimitMs;
        acquisition = std::make_unique<core::Acquisition>(std::move(config));
        // Reports the end only after run() returns, whatever it did. acquire counts on that one
        // message to know the worker has finished.
        return worker.start([this, &reporter] {
            acquisition->run();
            reporter.workerDone(core::Worker::Acquisition, 0);
        });
    }
    void joinWorker() { worker.join(); }
    void stopAndJoin() {
        // The callback cancels the running acquisition so a blocked command returns before the
        // join. The null check covers a state whose worker never ran an acquisition.
        worker.stopAndJoin([this] {
            if (acquisition)
                acquisition->cancel();
        });
    }
    void runEngines() { scanner.runEngines(); }
    const core::CopyFolder& copyFolder() const { return copies; }
    // Null until the first startAcquisition. The object stays after the run so tests can read its
    // route, results and failure.
    const core::Acquisition* lastAcquisition() const { return acquisition.get(); }

    std::string programDir;
    std::optional<std::vector<std::string>> environment;
    // Milliseconds a child command may go without output before it is ended; tests lower it to
    // make stalls end quickly.
    int idleLimitMs = 3000;
    std::unique_ptr<core::Acquisition> acquisition;
};

class Acquisition : public ::testing::Test {
protected:
    // Generates the sample phone once per suite in a folder made by mkdtemp, which replaces the
    // XXXXXX in place. The pointers are plain statics so every test reaches the same sample. An
    // ASSERT here only returns from this function.
    static void SetUpTestSuite() {
        sampleDir_ = new std::string((fs::temp_directory_path() / "acq-sample-XXXXXX").string());
        ASSERT_NE(::mkdtemp(sampleDir_->data()), nullptr);
        kestrova::samplephone::Options o;
        o.outDir = *sampleDir_;
        std::string error;
        sample_ = new kestrova::samplephone::Result;
        ASSERT_TRUE(kestrova::samplephone::generate(o, *sample_, error)) << error;
    }
    // Removes the sample folder and frees both statics once every test of the suite has run.
    static void TearDownTestSuite() {
        fs::remove_all(*sampleDir_);
        delete sampleDir_;
        delete sample_;
    }

    // A fresh folder per test, holding the home folder given to the bridge client and, later, the
    // copies and logs.
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "acq-XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
        fs::create_directories(dir_ + "/home");
    }
    // The state goes first: its destructor stops a worker that may still be talking to the phone.
    // Then the phone is ended, and only then is the folder removed.
    void TearDown() override {
        state_.reset();
        phone_.reset();
        fs::remove_all(dir_);
    }

    bool startPhone(const std::vector<std::string>& extra) {
        return startPhoneWith(sample_->contactsPath, sample_->smsPath, extra);
    }
    // Replaces any phone started before, which ends it. port_ changes only when the new phone
    // reported a port.
    bool startPhoneWith(const std::string& contacts, const std::string& sms,
                        const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--contacts", contacts, "--sms", sms};
        args.insert(args.end(), extra.begin(), extra.end());
        phone_ = std::make_unique<EmuPhone>();
        if (!phone_->start(args))
            return false;
        port_ = phone_->port();
        return true;
    }

    // A state whose bridge client talks to 127.0.0.1:port_ only.
    AcquireState& makeState(const std::string& programDir = kProgramDir) {
        // Replaces the state and builds its environment from the test's own: the bridge socket at
        // the test phone's port, HOME inside the test folder, and the two variables that would
        // choose another device or server passed a null value so they do not reach the client.
        // port_ must be set before the call.
        state_ = std::make_unique<AcquireState>(core::CopyFolder(dir_ + "/copies"), programDir);
        auto env = osplat::currentEnvironment();
        osplat::setEnvironmentEntry(env, "ADB_SERVER_SOCKET",
                                    ("tcp:127.0.0.1:" + std::to_string(port_)).c_str());
        osplat::setEnvironmentEntry(env, "HOME", (dir_ + "/home").c_str());
        osplat::setEnvironmentEntry(env, "ANDROID_SERIAL", nullptr);
        osplat::setEnvironmentEntry(env, "ANDROID_ADB_SERVER_PORT", nullptr);
        state_->setChildEnvironment(env);
        return *state_;
    }

    // Runs the acquisition worker as the window does; returns whether a copy exists.
    bool acquire(AcquireState& s, Reporter& r) {
        // A 10 ms delay keeps the run quick. These checks are EXPECTs so the join still happens
        // when one fails.
        EXPECT_TRUE(s.startAcquisition(r, 10));
        EXPECT_TRUE(r.wait(1));
        s.joinWorker();
        // at(0) throws rather than reading an empty vector when the wait above timed out.
        EXPECT_EQ(r.messages.at(0), core::Worker::Acquisition);
        return s.copyFolder().anyCopy();
    }

    static std::string* sampleDir_;
    static kestrova::samplephone::Result* sample_;
    std::string dir_;
    int port_ = 0;
    std::unique_ptr<EmuPhone> phone_;
    std::unique_ptr<AcquireState> state_;
};

// Null until SetUpTestSuite generates the sample.
std::string* Acquisition::sampleDir_ = nullptr;
kestrova::samplephone::Result* Acquisition::sample_ = nullptr;

TEST_F(Acquisition, WholeRunCopiesByteForByteAndFindsLiveAndDeletedContacts) {
    // The request log is what phoneChanges reads afterwards.
    ASSERT_TRUE(startPhone({"--log", dir_ + "/requests.log"}));
    auto& s = makeState();
    Reporter r;
    ASSERT_TRUE(acquire(s, r));
    EXPECT_EQ(readFile(s.copyFolder().contactsCopy()), readFile(sample_->contactsPath));
    // The sample phone has AOSP su, so that route is expected.
    EXPECT_EQ(s.lastAcquisition()->routeText(), "root: aosp su");
    EXPECT_EQ(phoneChanges(readFile(dir_ + "/requests.log")), "");
    // A finished pull leaves no .part file beside the copy it renamed into place.
    EXPECT_FALSE(fs::exists(s.copyFolder().contactsCopy() + ".part"));
    // An old-style phone: the telephony database comes too, and nothing lies beside either.
    EXPECT_EQ(readFile(s.copyFolder().messagesCopy()), readFile(sample_->smsPath));
    // The sample's databases are not in WAL mode, so neither copy may have a side file, whole or
    // partial.
    for (const char* side : {"-wal", "-journal", "-wal.part", "-journal.part"}) {
        EXPECT_FALSE(fs::exists(s.copyFolder().contactsCopy() + side)) << side;
        EXPECT_FALSE(fs::exists(s.copyFolder().messagesCopy() + side)) << side;
    }
    // The probe's su -c is refused by this phone's su; everything else succeeded.
    for (const auto& result : s.lastAcquisition()->lastResults())
        EXPECT_TRUE(result.succeeded()) << result.output;

    // The scan runs on the same worker after the acquisition has been joined. The wait is for 2
    // because the reporter already holds the acquisition's end.
    s.runEngines();
    ASSERT_TRUE(s.startScan(r));
    ASSERT_TRUE(r.wait(2));
    s.joinWorker();

    // Every contact on the linked list should match a row of the phone's raw_contacts, counted
    // from the sample itself.
    int live = 0;
    for (const ContactRecord* c = s.records.contactList; c; c = c->next)
        ++live;
    EXPECT_EQ(live, liveContactsIn(sample_->contactsPath));
    // Recovered contacts carry their text as the name, a tab and the number.
    std::set<std::string> recovered;
    for (const ContactRecord* c : s.records.recoveredContacts)
        recovered.insert(c->text);
    // Without this check an empty list of expected contacts would make the loop below pass with
    // nothing checked.
    ASSERT_FALSE(sample_->expectedContacts.empty());
    for (const auto& [name, number] : sample_->expectedContacts)
        EXPECT_TRUE(recovered.count(name + "\t" + number)) << name << " " << number;
    // The category's count is the live contacts plus the recovered ones, and all of them start
    // ticked.
    EXPECT_EQ(s.records.categoryText(),
              "Contacts (" + std::to_string(live + int(s.records.recoveredContacts.size())) + ")");
    EXPECT_EQ(s.records.countTicked(), live + int(s.records.recoveredContacts.size()));
}

// A phone of today: both databases in WAL mode, with frames never checkpointed. The phone's
// files are taken while a connection still holds them, as a running phone would leave them.
class ModernPhone : public Acquisition {
protected:
    // Builds both WAL databases in the test's phone folder. The contact insert adds a raw contact
    // named Wal Only and a name data row tied to it through the mimetype id of
    // vnd.android.cursor.item/name.
    void SetUp() override {
        Acquisition::SetUp();
        phoneDir_ = dir_ + "/phone";
        fs::create_directories(phoneDir_);
        contacts_ = phoneDir_ + "/contacts2.db";
        sms_ = phoneDir_ + "/mmssms.db";
        makeWal(sample_->contactsPath, contacts_,
                "INSERT INTO raw_contacts (display_name) VALUES ('Wal Only');"
                "INSERT INTO data (raw_contact_id, mimetype_id, data1) SELECT "
                "(SELECT max(_id) FROM raw_contacts), _id, 'Wal Only' FROM mimetypes "
                "WHERE mimetype = 'vnd.android.cursor.item/name';");
        // A message that lives only in the messages database's -wal.
        makeWal(sample_->smsPath, sms_,
                "INSERT INTO sms (address, date, type, body) VALUES "
                "('+15550001', 1700000000000, 1, 'only in the wal');");
        // An ASSERT inside makeWal returns only from makeWal, so SetUp checks for the -wal files
        // itself before any test relies on them.
        ASSERT_TRUE(fs::exists(contacts_ + "-wal"));
        ASSERT_TRUE(fs::exists(sms_ + "-wal"));
    }

    // Copies `from` to `to` in WAL mode, runs `sql` without a checkpoint, and leaves `to` and
    // its -wal as they were while the connection was open.
    static void makeWal(const std::string& from, const std::string& to, const std::string& sql) {
        // Overwrites any file of the same name, then opens the copy with a connection that stays
        // open while its files are taken.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(to.c_str(), &db), SQLITE_OK);
        // WAL mode with the automatic checkpoint turned off keeps the inserted rows in the -wal
        // frames rather than in the main file.
        ASSERT_EQ(sqlite3_exec(
                      db, ("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + sql).c_str(),
                      nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        // Closing the last connection checkpoints the WAL into the main file and deletes the -wal.
        // The copies taken while the connection is still open are what get put back once it has
        // closed.
        const std::string held = to + ".held";
        fs::copy_file(to, held);
        fs::copy_file(to + "-wal", held + "-wal");
        sqlite3_close(db);
        fs::rename(held, to);
        fs::rename(held + "-wal", to + "-wal");
        // Any -shm left behind is removed, so the phone folder holds only the database and its
        // -wal. Removing a missing file just returns false.
        fs::remove(to + "-shm");
    }

    bool startModernPhone(const std::vector<std::string>& extra) {
        return startPhoneWith(contacts_, sms_, extra);
    }

    std::string phoneDir_, contacts_, sms_;
};

TEST_F(ModernPhone, CopiesEachDatabaseWithItsWalAndReadsTheStateTheWalHolds) {
    ASSERT_TRUE(startModernPhone({}));
    auto& s = makeState();
    Reporter r;
    ASSERT_TRUE(acquire(s, r));
    const core::CopyFolder& copies = s.copyFolder();
    // Each database and its -wal must come over exactly as the phone served them, and no rollback
    // journal may appear beside them.
    for (const auto& [copy, original] : {std::pair{copies.contactsCopy(), contacts_},
                                         {copies.contactsCopy() + "-wal", contacts_ + "-wal"},
                                         {copies.messagesCopy(), sms_},
                                         {copies.messagesCopy() + "-wal", sms_ + "-wal"}})
        EXPECT_EQ(readFile(copy), readFile(original)) << copy;
    EXPECT_FALSE(fs::exists(copies.contactsCopy() + "-journal"));

    // A snapshot of every file and its bytes before the scan opens the copies.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(copies.path()))
        before[e.path().filename().string()] = readFile(e.path().string());

    s.runEngines();
    ASSERT_TRUE(s.startScan(r));
    ASSERT_TRUE(r.wait(2));
    s.joinWorker();
    bool walContact = false;
    int live = 0;
    // Counts the live contacts and looks for the one that exists only in the -wal frames. Its
    // presence shows the scan read the state the WAL holds.
    for (const ContactRecord* c = s.records.contactList; c; c = c->next, ++live)
        walContact = walContact || std::string(c->text).find("Wal Only") != std::string::npos;
    EXPECT_TRUE(walContact);
    // One more than the sample's rows: the contact inserted into the -wal.
    EXPECT_EQ(live, liveContactsIn(sample_->contactsPath) + 1);

    // The copies and their folder are as the pull left them.
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(copies.path()))
        after[e.path().filename().string()] = readFile(e.path().string());
    EXPECT_EQ(before, after);
}

TEST_F(ModernPhone, APullThatFailsOnTheWalLeavesNoHalfSet) {
    // In fail-wal mode the phone fails the pull of a -wal. No database may be kept without its
    // WAL, so the folder stays empty.
    ASSERT_TRUE(startModernPhone({"--mode", "fail-wal"}));
    auto& s = makeState();
    Reporter r;
    EXPECT_FALSE(acquire(s, r));
    EXPECT_TRUE(fs::is_empty(s.copyFolder().path()));
}

// ---- the routes: each kind of root, and none --------------------------------------------

// Runs `sql` on a database file (made when missing); false with the error printed.
bool execSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    char* error = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok)
        ADD_FAILURE() << path << ": " << (error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

// The rows a query gives, each row's values joined by '|' (NULL as the word <null>).
std::vector<std::string> rowsOf(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // Opened immutable and read-only through a URI, so reading takes no locks and writes nothing
    // beside the file.
    if (sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                // Values are joined with '|' in column order. For example _id 7, name Ann and a
                // NULL give "7|Ann|<null>".
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    if (c)
                        row += "|";
                    // The length comes from sqlite3_column_bytes, so a value with a zero byte
                    // inside is kept whole instead of being cut at it.
                    const auto* t = sqlite3_column_text(st, c);
                    row += t ? std::string(reinterpret_cast<const char*>(t),
                                           std::size_t(sqlite3_column_bytes(st, c)))
                             : "<null>";
                }
                rows.push_back(row);
            }
        } else {
            ADD_FAILURE() << path << ": " << sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// One kind of root the phone offers, with the route text the run must report for it.
struct RouteCase {
    const char* name;
    std::vector<std::string> phoneArgs;
    bool messagesInUserDe; // Android 7-9 without file-based encryption
    // The expected text of routeText().
    const char* route;
};

// Gives googletest the case's name when it prints the parameter.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// Built on ModernPhone, so both databases and their -wal files are ready before each case.
class RootedRoutes : public ModernPhone, public ::testing::WithParamInterface<RouteCase> {};

// Whatever root the phone has, every database comes byte for byte with its side files, and
// the phone is asked for nothing that changes it.
TEST_P(RootedRoutes, CopyEveryDatabaseByteForByteAndLeaveThePhoneUnchanged) {
    const RouteCase& c = GetParam();
    // A third database, for the call log, which the route must also copy.
    const std::string calllog = phoneDir_ + "/calllog.db";
    ASSERT_TRUE(execSql(calllog, "CREATE TABLE calls (_id INTEGER PRIMARY KEY, number TEXT, "
                                 "date INTEGER, duration INTEGER, type INTEGER, name TEXT);"
                                 "INSERT INTO calls VALUES (1, '+15550100', 1700000000000, 61, "
                                 "1, 'Ann'), (2, '+15550101', 1700000100000, 0, 3, NULL);"));
    // --sms-de places the messages database in the device-encrypted user folder instead of the
    // usual one.
    std::vector<std::string> args = {"--contacts",
                                     contacts_,
                                     "--calllog",
                                     calllog,
                                     c.messagesInUserDe ? "--sms-de" : "--sms",
                                     sms_,
                                     "--log",
                                     dir_ + "/requests.log"};
    args.insert(args.end(), c.phoneArgs.begin(), c.phoneArgs.end());
    phone_ = std::make_unique<EmuPhone>();
    ASSERT_TRUE(phone_->start(args));
    port_ = phone_->port();
    auto& s = makeState();
    Reporter r;
    ASSERT_TRUE(acquire(s, r));
    EXPECT_EQ(s.lastAcquisition()->routeText(), c.route);
    const core::CopyFolder& copies = s.copyFolder();
    // Five files, all required: both WAL databases with their -wal and the call log. A missing
    // file stops the case before the listing check.
    for (const auto& [copy, served] : {std::pair{copies.contactsCopy(), contacts_},
                                       {copies.contactsCopy() + "-wal", contacts_ + "-wal"},
                                       {copies.messagesCopy(), sms_},
                                       {copies.messagesCopy() + "-wal", sms_ + "-wal"},
                                       {copies.callLogCopy(), calllog}}) {
        ASSERT_TRUE(fs::exists(copy)) << copy;
        EXPECT_TRUE(readFile(copy) == readFile(served)) << copy << " differs from " << served;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(copies.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The exact set of names, so a -shm, a journal, a .part or any other extra file fails the
    // case.
    EXPECT_EQ(left, (std::vector<std::string>{"calllog.db", "contacts2.db", "contacts2.db-wal",
                                              "mmssms.db", "mmssms.db-wal"}));
    const std::string log = readFile(dir_ + "/requests.log");
    // A chmod would change the permissions of a file on the phone, so none may be asked for,
    // whatever route the phone takes.
    EXPECT_EQ(log.find("chmod"), std::string::npos);
    EXPECT_EQ(phoneChanges(log), "");
}

// Covers Magisk and AOSP su on old and new Android versions, with messages in each of the two
// folders, and a debuggable build that has adb root but no su.
INSTANTIATE_TEST_SUITE_P(
    Roots, RootedRoutes,
    ::testing::Values(
        RouteCase{"MagiskAndroid13", {"--su", "magisk", "--sdk", "33"}, false, "root: magisk su"},
        RouteCase{
            "MagiskAndroid8NoFbe", {"--su", "magisk", "--sdk", "26"}, true, "root: magisk su"},
        RouteCase{"AospAndroid51Terminal", {"--su", "aosp", "--sdk", "22"}, false, "root: aosp su"},
        RouteCase{"AospAndroid9NoFbe", {"--su", "aosp", "--sdk", "28"}, true, "root: aosp su"},
        RouteCase{"DebuggableBuild",
                  {"--su", "none", "--debuggable", "--sdk", "30"},
                  false,
                  "root: adb root"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values a phone may hold that would move another value into the wrong column if the
// output of `content query` were split on its separators.
class ProviderValues : public Acquisition, public ::testing::WithParamInterface<int> {};

TEST_P(ProviderValues, EveryValueLandsInItsOwnColumn) {
    // The Android SDK level the phone reports, which selects its behaviour.
    const int sdk = GetParam();
    const std::string served = dir_ + "/served.db";
    fs::copy_file(sample_->contactsPath, served);
    // The anchor of the third row, to be put inside the second one's name.
    const std::vector<std::string> keys =
        rowsOf(served, "SELECT _id, ifnull(contact_id, 'NULL'), deleted, display_name_source "
                       "FROM raw_contacts ORDER BY _id LIMIT 2 OFFSET 1");
    ASSERT_EQ(keys.size(), 2u);
    std::vector<std::string> k;
    std::istringstream split(keys[1]);
    for (std::string part; std::getline(split, part, '|');)
        k.push_back(part);
    // The third row's start as the provider's output would show it, numbered 2 when rows are
    // counted from zero. Putting this inside the second row's name tests whether a forged row
    // start is taken for a real one.
    const std::string anchor = "\nRow: 2 _id=" + k[0] + ", contact_id=" + k[1] +
                               ", deleted=" + k[2] + ", display_name_source=" + k[3] +
                               ", display_name=";
    // Thirteen values, each holding a comma, a key=value pair, a line break, a carriage return, a
    // row start, an error or empty-result message, a NULL or BLOB word, or nothing at all.
    const std::vector<std::string> hostile = {
        "Smith, John",
        "evil" + anchor + "forged", // in the row before the one it names
        "a=b, display_name_alt=c",
        "two\nlines",
        "NULL",
        "BLOB",
        "ends in CR\r",
        "CR LF\r\ninside",
        "x\nRow: 3 _id=1, contact_id=1, deleted=0",
        "Error while accessing provider:in a name",
        "",
        "ends in LF\n",
        "No result found.",
    };
    // One transaction, so either every change is made or none is.
    std::string sql = "BEGIN;";
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        std::string quoted;
        // Doubles every single quote so the value stays one SQL string literal.
        for (char ch : hostile[i])
            quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
        // The i-th value goes into the display name of the i-th raw contact and the data1 of the
        // i-th data row. For example, i = 1 puts the forged anchor into the second row, just
        // before the third row it names.
        sql += "UPDATE raw_contacts SET display_name = '" + quoted +
               "' WHERE _id = (SELECT _id FROM raw_contacts ORDER BY _id LIMIT 1 OFFSET " +
               std::to_string(i) + ");";
        sql += "UPDATE data SET data1 = '" + quoted +
               "' WHERE _id = (SELECT _id FROM data ORDER BY _id LIMIT 1 OFFSET " +
               std::to_string(i) + ");";
    }
    // A NULL, and a value the provider can only print as BLOB.
    sql += "UPDATE raw_contacts SET display_name = NULL WHERE _id = (SELECT _id FROM "
           "raw_contacts ORDER BY _id LIMIT 1 OFFSET 20);"
           "UPDATE raw_contacts SET display_name = x'00ff' WHERE _id = (SELECT _id FROM "
           "raw_contacts ORDER BY _id LIMIT 1 OFFSET 21);"
           "UPDATE data SET data3 = NULL, data4 = 'NULL' WHERE _id = (SELECT _id FROM data "
           "ORDER BY _id LIMIT 1 OFFSET 22);"
           "COMMIT;";
    ASSERT_TRUE(execSql(served, sql));
    // With no su, the acquisition must read the contacts through the provider's queries.
    ASSERT_TRUE(startPhoneWith(
        served, sample_->smsPath,
        {"--su", "none", "--sdk", std::to_string(sdk), "--log", dir_ + "/requests.log"}));
    auto& s = makeState();
    Reporter r;
    // On failure the message shows the acquisition's reason.
    ASSERT_TRUE(acquire(s, r)) << s.lastAcquisition()->failure();
    EXPECT_EQ(s.lastAcquisition()->routeText(), "no root: contacts provider");
    EXPECT_EQ(s.lastAcquisition()->failure(), "");

    // What the provider holds, a BLOB read as NULL, against what the store holds.
    const std::string store = s.copyFolder().contactsCopy();
    // Reads a column as text, and a blob as NULL, because the provider prints a blob as the word
    // BLOB and not as its bytes. The cast lets an integer in one file compare equal to the same
    // number in the other.
    const auto text = [](const std::string& col) {
        return "CASE typeof(" + col + ") WHEN 'blob' THEN NULL ELSE CAST(" + col + " AS TEXT) END";
    };
    std::string dataCols;
    // All fifteen data columns, data1 to data15.
    for (int n = 1; n <= 15; ++n)
        dataCols += ", " + text("data" + std::to_string(n));
    const std::string rawSql = "SELECT _id, " + text("display_name") + ", " +
                               text("display_name_alt") +
                               ", deleted FROM raw_contacts ORDER BY _id";
    const std::string dataSql =
        "SELECT d._id, d.raw_contact_id, m.mimetype" + dataCols +
        " FROM data d JOIN mimetypes m ON m._id = d.mimetype_id ORDER BY d._id";
    // The same queries on both files. Any value split apart or moved into another column shows as
    // a different row.
    const auto wantRaw = rowsOf(served, rawSql), gotRaw = rowsOf(store, rawSql);
    const auto wantData = rowsOf(served, dataSql), gotData = rowsOf(store, dataSql);
    ASSERT_EQ(gotRaw.size(), wantRaw.size());
    for (std::size_t i = 0; i < wantRaw.size(); ++i)
        EXPECT_EQ(gotRaw[i], wantRaw[i]) << "raw contact row " << i;
    ASSERT_EQ(gotData.size(), wantData.size());
    for (std::size_t i = 0; i < wantData.size(); ++i)
        EXPECT_EQ(gotData[i], wantData[i]) << "data row " << i;
    // The text NULL stays a text; the NULL stays a NULL.
    EXPECT_EQ(rowsOf(store, "SELECT count(*) FROM raw_contacts WHERE display_name = 'NULL'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rowsOf(store, "SELECT count(*) FROM raw_contacts WHERE display_name IS NULL"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(phoneChanges(readFile(dir_ + "/requests.log")), "");
}

// The provider route at SDK 22 and at SDK 30, with cases named Android22 and Android30.
INSTANTIATE_TEST_SUITE_P(Sdk, ProviderValues, ::testing::Values(22, 30),
                         [](const auto& info) { return "Android" + std::to_string(info.param); });

// How a provider query ends: whether a copy must exist and, if not, how the reason starts.
struct ProviderEnd {
    const char* name;
    std::vector<std::string> phoneArgs;
    bool copied;
    const char* failure; // the start of the reason, when nothing was copied
};

void PrintTo(const ProviderEnd& c, std::ostream* os) {
    *os << c.name;
}

class ProviderOutcome : public Acquisition, public ::testing::WithParamInterface<ProviderEnd> {};

// A provider that fails says so with exit status 0: the run reports it; an empty provider is
// an empty phone, not a failure; a query that stalls is ended by the idle rule.
TEST_P(ProviderOutcome, EndsAsThePhoneAnswers) {
    const ProviderEnd& c = GetParam();
    const std::string served = dir_ + "/served.db";
    fs::copy_file(sample_->contactsPath, served);
    // With every contact removed, a provider that works answers with no rows. An empty phone must
    // still make a copy.
    ASSERT_TRUE(execSql(served, "DELETE FROM data; DELETE FROM raw_contacts;"));
    std::vector<std::string> args = {"--su", "none"};
    args.insert(args.end(), c.phoneArgs.begin(), c.phoneArgs.end());
    ASSERT_TRUE(startPhoneWith(served, sample_->smsPath, args));
    auto& s = makeState();
    // A short idle limit, so a stalled query ends well inside the time limit checked below.
    s.setCommandIdleLimitMs(500);
    Reporter r;
    const auto start = Clock::now();
    EXPECT_EQ(acquire(s, r), c.copied);
    EXPECT_LT(Clock::now() - start, 20s);
    const core::Acquisition& a = *s.lastAcquisition();
    // Every case reaches the provider route, because the phone has no su.
    EXPECT_EQ(a.route(), core::AcquisitionRoute::ContactsProvider);
    if (c.copied)
        EXPECT_EQ(a.failure(), "");
    else
        EXPECT_EQ(a.failure().rfind(c.failure, 0), 0u) << a.failure();
    if (c.copied) {
        // The copy exists with no contacts in it, and the provider's count agrees.
        EXPECT_EQ(rowsOf(s.copyFolder().contactsCopy(), "SELECT count(*) FROM raw_contacts"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(a.providerFacts().rawContacts, 0);
    } else {
        EXPECT_TRUE(fs::is_empty(s.copyFolder().path()));
    }
}

// An empty answer, an error printed with exit status 0, and a query that never finishes.
INSTANTIATE_TEST_SUITE_P(
    Ends, ProviderOutcome,
    ::testing::Values(
        ProviderEnd{"NoResultFound", {}, true, ""},
        ProviderEnd{"ErrorWithStatusZero",
                    {"--mode", "provider-error"},
                    false,
                    "content://com.android.contacts/raw_contacts: Error while accessing "
                    "provider:com.android.contacts"},
        ProviderEnd{"QueryStalls",
                    {"--mode", "stall-content"},
                    false,
                    "content://com.android.contacts/raw_contacts: the query did not finish"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unrooted phone whose synced account marked contacts deleted: each comes back whole, as
// a vCard, through the headless program, and the run says which way it read the phone.
TEST_F(Acquisition, UnrootedPhoneGivesBackTheContactsItKeepsMarkedDeleted) {
    // A generated phone of the kind named marked, in the test's own folder.
    kestrova::samplephone::KindOptions o;
    o.outDir = dir_ + "/phone";
    o.kind = "marked";
    kestrova::samplephone::KindResult kind;
    std::string error;
    ASSERT_TRUE(kestrova::samplephone::generateKind(o, kind, error)) << error;
    // The provider's log of deletions: two of the last 30 days, one older.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string day = std::to_string(24LL * 3600 * 1000);
    // SQLite works out the sums: entries 1 and 3 days old and one 40 days old, so two fall in the
    // last 30 days.
    ASSERT_TRUE(
        execSql(kind.contactsPath, "CREATE TABLE deleted_contacts (contact_id INTEGER PRIMARY KEY, "
                                   "contact_deleted_timestamp INTEGER NOT NULL DEFAULT 0);"
                                   "INSERT INTO deleted_contacts VALUES (9001, " +
                                       std::to_string(nowMs) + " - " + day + "), (9002, " +
                                       std::to_string(nowMs) + " - 3 * " + day + "), (9003, " +
                                       std::to_string(nowMs) + " - 40 * " + day + ");"));
    // The contacts the generator marked deleted are the ones the run must give back.
    std::vector<const kestrova::samplephone::TruthContact*> marked;
    for (const auto& c : kind.contacts)
        if (c.state == "marked-deleted")
            marked.push_back(&c);
    ASSERT_FALSE(marked.empty());

    ASSERT_TRUE(startPhoneWith(kind.contactsPath, kind.smsPath,
                               {"--su", "none", "--sdk", "30", "--log", dir_ + "/requests.log"}));
    // The headless program with no delay, writing its output under out and its copy under copies.
    osplat::ProcessOptions p;
    p.argv = {kProgramDir + "/kestrova-headless",
              dir_ + "/out",
              "--copy-folder",
              dir_ + "/copies",
              "--delay-ms",
              "0"};
    auto env = osplat::currentEnvironment();
    osplat::setEnvironmentEntry(env, "ADB_SERVER_SOCKET",
                                ("tcp:127.0.0.1:" + std::to_string(port_)).c_str());
    osplat::setEnvironmentEntry(env, "HOME", (dir_ + "/home").c_str());
    osplat::setEnvironmentEntry(env, "ANDROID_SERIAL", nullptr);
    p.environment = env;
    // A one-minute idle limit for the whole headless run.
    p.idleLimitMs = 60000;
    const auto run = osplat::runProcess(p);
    ASSERT_TRUE(run.succeeded()) << run.output;
    EXPECT_NE(run.output.find("route: no root: contacts provider\n"), std::string::npos)
        << run.output;
    // The summary must name as many marked contacts as the generator made, and the two logged
    // within 30 days.
    EXPECT_NE(run.output.find(std::to_string(marked.size()) +
                              " marked deleted, 2 logged as deleted in the last 30 days"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(phoneChanges(readFile(dir_ + "/requests.log")), "");

    std::string vcf, csv;
    // The export's files may lie anywhere under the output folder, so the whole tree is searched.
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/out")) {
        if (e.path().filename() == "contacts.vcf")
            vcf = readFile(e.path().string());
        if (e.path().filename() == "contacts.csv")
            csv = readFile(e.path().string());
    }
    std::size_t cards = 0;
    // Counts the cards. Searching from one past the last match finds each BEGIN:VCARD once.
    for (auto at = vcf.find("BEGIN:VCARD"); at != std::string::npos;
         at = vcf.find("BEGIN:VCARD", at + 1))
        ++cards;
    EXPECT_EQ(cards, marked.size());
    // Each marked contact whole: its name, every number, every address, its company.
    for (const auto* c : marked) {
        // vCard lines end in CR LF, so a card is found by its full FN line. A contact without a
        // name is looked for under a question mark.
        const auto begin = vcf.find("FN:" + c->name.value_or("?") + "\r\n");
        ASSERT_NE(begin, std::string::npos) << c->name.value_or("?") << "\n" << vcf;
        // The card runs from its FN line to its END:VCARD. Numbers and addresses are looked for in
        // that card alone, so one card's values cannot vouch for another's.
        const std::string card = vcf.substr(begin, vcf.find("END:VCARD", begin) - begin);
        for (const auto& phone : c->phones)
            EXPECT_NE(card.find(":" + phone.number + "\r\n"), std::string::npos)
                << *c->name << " " << phone.number;
        for (const auto& email : c->emails)
            EXPECT_NE(card.find(":" + email.address + "\r\n"), std::string::npos)
                << *c->name << " " << email.address;
        if (c->organization && !c->organization->company.empty()) {
            EXPECT_NE(card.find("ORG:" + c->organization->company), std::string::npos) << *c->name;
        }
        // The CSV must hold the raw contact's id followed by a comma.
        EXPECT_NE(csv.find(std::to_string(c->rawContactId) + ","), std::string::npos);
    }
    // Where they were found, as the CSV says it.
    std::size_t fromProvider = 0;
    // Each marked contact's CSV line must say it was found through the contacts provider.
    for (auto at = csv.find(",marked-deleted,contacts provider"); at != std::string::npos;
         at = csv.find(",marked-deleted,contacts provider", at + 1))
        ++fromProvider;
    EXPECT_EQ(fromProvider, marked.size()) << csv;
}

TEST(AcquisitionListing, NamesOnlyTheAskedPathsTheListingShows) {
    const std::vector<std::string> asked = {"/d/a.db-wal", "/d/a.db-journal", "/d/b.db"};
    // Only asked paths that appear as whole lines count. The CR before a line feed is ignored, the
    // error line and the unasked /d/other are not, the second /d/b.db adds nothing, and the result
    // keeps the asked order.
    EXPECT_EQ(core::Acquisition::existingPaths("/d/a.db-wal\r\n"
                                               "ls: /d/a.db-journal: No such file or directory\n"
                                               "/d/b.db\n/d/other\n/d/b.db\n",
                                               asked),
              (std::vector<std::string>{"/d/a.db-wal", "/d/b.db"}));
    // A listing with no asked path, such as a missing su, names none.
    EXPECT_TRUE(core::Acquisition::existingPaths("/system/bin/sh: su: not found\n", asked).empty());
}

TEST_F(Acquisition, SlowPullThatKeepsGrowingIsNotCutOff) {
    // About three seconds for the copy, with an idle limit of one second.
    ASSERT_TRUE(startPhone({"--rate", "65536"}));
    auto& s = makeState();
    // The copy takes longer than the one-second idle limit, yet output keeps arriving, so the idle
    // rule must not end it.
    s.setCommandIdleLimitMs(1000);
    Reporter r;
    const auto start = Clock::now();
    ASSERT_TRUE(acquire(s, r));
    // Proof that the pull really was slow, and not finished before the limit could matter.
    EXPECT_GT(Clock::now() - start, 1500ms);
    EXPECT_EQ(readFile(s.copyFolder().contactsCopy()), readFile(sample_->contactsPath));
}

TEST_F(Acquisition, StalledShellIsEndedAndTheNextCommandStillRuns) {
    // In stall-shell mode no shell command on the phone ever answers.
    ASSERT_TRUE(startPhone({"--mode", "stall-shell"}));
    auto& s = makeState();
    s.setCommandIdleLimitMs(400);
    Reporter r;
    EXPECT_FALSE(acquire(s, r));
    // Every step of the probe was asked and ended in turn, then the provider's first query.
    const auto& results = s.lastAcquisition()->lastResults();
    // The probe's steps and the provider's first query all ran, and every one was ended by the
    // idle rule and not left hanging.
    ASSERT_GE(results.size(), 5u);
    for (const auto& result : results)
        EXPECT_TRUE(result.ended);
    // With no probe able to answer, the run fell back to the provider route, which also failed, so
    // nothing was copied.
    EXPECT_EQ(s.lastAcquisition()->route(), core::AcquisitionRoute::ContactsProvider);
    EXPECT_TRUE(fs::is_empty(s.copyFolder().path()));
}

struct FailureCase {
    const char* what;
    std::vector<std::string> phoneArgs; // empty: nobody listens on the port
    bool bridgeMissing;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class AcquisitionFailure : public Acquisition, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AcquisitionFailure, LeavesNoCopy) {
    const FailureCase& c = GetParam();
    // An empty argument list means no phone at all: the client is given a loopback port that
    // refuses connections.
    if (c.phoneArgs.empty())
        port_ = testsupport::refusedLoopbackPort();
    else
        ASSERT_TRUE(startPhone(c.phoneArgs));
    std::string programDir = kProgramDir;
    // An empty program folder, so the bridge client cannot be found.
    if (c.bridgeMissing) {
        programDir = dir_ + "/program";
        fs::create_directories(programDir);
    }
    auto& s = makeState(programDir);
    s.setCommandIdleLimitMs(500);
    Reporter r;
    const auto start = Clock::now();
    EXPECT_FALSE(acquire(s, r));
    // Each failure must be found quickly, well under the default limits.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(fs::exists(s.copyFolder().contactsCopy()));
    EXPECT_FALSE(fs::exists(s.copyFolder().contactsCopy() + ".part"));
    const auto& results = s.lastAcquisition()->lastResults();
    ASSERT_FALSE(results.empty());
    if (c.bridgeMissing) {
        // The very first command never started, because its program was not there.
        EXPECT_FALSE(results[0].started);
    }
    EXPECT_FALSE(s.lastAcquisition()->failure().empty());

    // The scan of a failed acquisition finds nothing and still reports its end.
    s.runEngines();
    ASSERT_TRUE(s.startScan(r));
    ASSERT_TRUE(r.wait(2));
    s.joinWorker();
    EXPECT_EQ(s.records.contactList, nullptr);
    EXPECT_FALSE(s.records.categoryHasData());
}

// The cases are named by index, because googletest names may hold only letters, digits and
// underscores, and `what` has spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcquisitionFailure,
    ::testing::Values(FailureCase{"no device listening", {}, false},
                      FailureCase{"no device attached", {"--mode", "refuse"}, false},
                      FailureCase{"no root, the provider fails",
                                  {"--su", "none", "--mode", "provider-error"},
                                  false},
                      FailureCase{"pull stalls half-way", {"--mode", "stall-pull"}, false},
                      FailureCase{"adb_help missing", {"--mode", "normal"}, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct HeadlessRoute {
    const char* name;
    std::vector<std::string> phoneArgs;
    const char* route;
};

void PrintTo(const HeadlessRoute& c, std::ostream* os) {
    *os << c.name;
}

class HeadlessRoutes : public Acquisition, public ::testing::WithParamInterface<HeadlessRoute> {};

TEST_P(HeadlessRoutes, HeadlessToolRecoversAndExportsEveryTickedRecord) {
    // Each case's phone offers one kind of root, and the headless run must report it as its route.
    ASSERT_TRUE(startPhone(GetParam().phoneArgs));
    osplat::ProcessOptions o;
    o.argv = {kProgramDir + "/kestrova-headless",
              dir_ + "/out",
              "--copy-folder",
              dir_ + "/copies",
              "--delay-ms",
              "0"};
    auto env = osplat::currentEnvironment();
    osplat::setEnvironmentEntry(env, "ADB_SERVER_SOCKET",
                                ("tcp:127.0.0.1:" + std::to_string(port_)).c_str());
    osplat::setEnvironmentEntry(env, "HOME", (dir_ + "/home").c_str());
    osplat::setEnvironmentEntry(env, "ANDROID_SERIAL", nullptr);
    o.environment = env;
    o.idleLimitMs = 60000;
    const auto r = osplat::runProcess(o);
    ASSERT_TRUE(r.succeeded()) << r.output;
    EXPECT_NE(r.output.find("route: " + std::string(GetParam().route) + "\n"), std::string::npos)
        << r.output;
    // The export goes into a Kestrova folder under the given output folder.
    EXPECT_NE(r.output.find("exported to " + dir_ + "/out/Kestrova"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  Contacts:\n"), std::string::npos) << r.output;
    // The copy is removed at the end, like the window removes it when it closes.
    EXPECT_FALSE(fs::exists(dir_ + "/copies/contacts2.db"));

    std::string file;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/out"))
        if (e.path().filename() == "contacts.txt")
            file = e.path().string();
    ASSERT_FALSE(file.empty());
    const std::string bytes = readFile(file);
    // FF FE is the UTF-16 little-endian byte order mark. The file must start with it.
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::u16string wide;
    // Each pair of bytes is read low byte first. A lone last byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        wide.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    const std::string text = core::utf16ToUtf8(wide);
    EXPECT_EQ(text.rfind("Contacts:\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nDeleted:\r\n"), std::string::npos);
    // Every deleted contact of the sample phone is among the exported lines.
    for (const auto& [name, number] : sample_->expectedContacts)
        EXPECT_NE(text.find("\r\n" + name + " : " + number + "\r\n"), std::string::npos)
            << name << " " << number;
}

// AOSP su, Magisk su on SDK 34, and adb root on a debuggable build.
INSTANTIATE_TEST_SUITE_P(
    Routes, HeadlessRoutes,
    ::testing::Values(HeadlessRoute{"Aosp", {"--su", "aosp"}, "root: aosp su"},
                      HeadlessRoute{"Magisk", {"--su", "magisk", "--sdk", "34"}, "root: magisk su"},
                      HeadlessRoute{"AdbRoot", {"--su", "none", "--debuggable"}, "root: adb root"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Acquisition, StopAndJoinEndsARunningAcquisitionAtOnce) {
    // The first shell command never answers, which keeps the acquisition busy inside it.
    ASSERT_TRUE(startPhone({"--mode", "stall-shell", "--log", dir_ + "/requests.log"}));
    auto& s = makeState();
    Reporter r;
    ASSERT_TRUE(s.startAcquisition(r, 10));
    // Inside the stalled first command: the phone has been asked for it.
    for (const auto until = Clock::now() + 20s;
         readFile(dir_ + "/requests.log").find("shell:") == std::string::npos &&
         Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(readFile(dir_ + "/requests.log").find("shell:"), std::string::npos);
    const auto start = Clock::now();
    // The cancel must end the blocked command at once, well under its idle limit.
    s.stopAndJoin();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(s.worker.running());
    EXPECT_FALSE(s.copyFolder().anyCopy());
}

} // namespace

// ---- signals and kills --------------------------------------------------------------------

namespace {

// The headless program as a child of the test, its output read line by line.
class HeadlessRun {
public:
    // Spawns kestrova-headless with the given arguments and an explicit environment, with stdout
    // and stderr both sent to one pipe so output arrives in the order it was written. Returns
    // whether the spawn succeeded.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> argv = {kProgramDir + "/kestrova-headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        // A copy, because posix_spawn needs non-const char pointers into the strings.
        std::vector<std::string> envTexts = env;
        // Pointers into the strings plus the closing null. The vectors must outlive the spawn.
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v)
                p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argp = pointers(argv);
        auto envp = pointers(envTexts);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        const int rc = ::posix_spawn(&pid_, argp[0], &fa, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The read end is made non-blocking, so drain stops when the pipe is empty instead of
        // waiting for more.
        out_ = fds[0];
        ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
        return rc == 0;
    }
    // A child still running is killed outright and reaped. wait() clears pid_ after reaping, so an
    // ended child is left alone.
    ~HeadlessRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    // Reads output until `text` has appeared or `limit` has passed.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 60s) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            if (output.find(text) != std::string::npos)
                return true;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                drain();
        }
        return output.find(text) != std::string::npos;
    }
    // Waits for the program to end; its wait status, or -1 after `limit`.
    int wait(std::chrono::milliseconds limit = 30s) {
        for (const auto until = Clock::now() + limit; Clock::now() < until;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drain();
                return status;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                drain();
        }
        return -1;
    }
    pid_t pid() const { return pid_; }
    std::string output;

private:
    // Reads until read returns 0 at end of file or -1 when the non-blocking pipe is empty.
    void drain() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0)
            output.append(buf, std::size_t(n));
    }
    pid_t pid_ = -1;
    int out_ = -1;
};

// The bridge clients that talk to the phone on `port`: the program folder's adb_help run
// with that phone's socket in its environment.
std::vector<pid_t> bridgeClientsOf(int port) {
    const std::string socket = "ADB_SERVER_SOCKET=tcp:127.0.0.1:" + std::to_string(port) + '\0';
    std::vector<pid_t> found;
    // Only all-digit names under /proc are processes.
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends during the scan gives empty strings and is skipped.
        const std::string cmdline = readFile(e.path().string() + "/cmdline");
        const std::string environ = readFile(e.path().string() + "/environ");
        // Any process whose command line holds adb_help and whose environment names this phone's
        // socket counts, except the test itself.
        if (cmdline.find("adb_help") != std::string::npos &&
            environ.find(socket) != std::string::npos && std::stoi(name) != ::getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

// Waits up to `limit` for no bridge client of the phone on `port`; the ones left.
std::vector<pid_t> waitForNoBridgeClient(int port, std::chrono::milliseconds limit = 10s) {
    auto left = bridgeClientsOf(port);
    for (const auto until = Clock::now() + limit; !left.empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        left = bridgeClientsOf(port);
    }
    return left;
}

// True only when the file exists with a size above zero. On an error file_size returns the largest
// value of its type, so the error must be checked too.
bool growing(const std::string& file) {
    std::error_code ec;
    return fs::file_size(file, ec) > 0 && !ec;
}

} // namespace

class HeadlessSignals : public Acquisition {
protected:
    // The same three settings makeState gives the bridge client, for the headless program.
    std::vector<std::string> environment() const {
        auto env = osplat::currentEnvironment();
        osplat::setEnvironmentEntry(env, "ADB_SERVER_SOCKET",
                                    ("tcp:127.0.0.1:" + std::to_string(port_)).c_str());
        osplat::setEnvironmentEntry(env, "HOME", (dir_ + "/home").c_str());
        osplat::setEnvironmentEntry(env, "ANDROID_SERIAL", nullptr);
        return env;
    }
    std::vector<std::string> args(std::vector<std::string> extra) const {
        // Output and copy folders in the test folder, with no delay before the acquisition.
        std::vector<std::string> a = {dir_ + "/out", "--copy-folder", copies(), "--delay-ms", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string copies() const { return dir_ + "/copies"; }
    // The file a pull writes before renaming it to the contacts copy.
    std::string partial() const { return copies() + "/contacts2.db.part"; }
    // Waits until the pull has written part of the copy.
    bool pullUnderway(HeadlessRun& run) {
        for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
            if (growing(partial()))
                return true;
            if (run.wait(20ms) != -1)
                return false; // ended before the pull
        }
        return false;
    }
    std::vector<std::string> copyFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(copies()))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// Where the signal arrives and which signal it is.
struct SignalCase {
    const char* step; // "pull", or a step of --hold-at
    int sig;
    const char* heldIn; // the flow state the run holds in before the signal
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.step << " " << c.sig;
}

class SignalAtEachStep : public HeadlessSignals,
                         public ::testing::WithParamInterface<SignalCase> {};

// A signal at any step takes the orderly way out: the bridge client is ended with the
// program, the copy folder is left empty, and the exit code says which signal it was.
TEST_P(SignalAtEachStep, EndsTheBridgeClientAndLeavesNoCopy) {
    const SignalCase& c = GetParam();
    // The pull case signals during a real pull. Every other case holds the run at a named step and
    // signals there.
    const bool pull = std::string(c.step) == "pull";
    // A slow cable keeps the pull running until the signal comes.
    ASSERT_TRUE(
        startPhone(pull ? std::vector<std::string>{"--rate", "8192"} : std::vector<std::string>{}));
    HeadlessRun run;
    ASSERT_TRUE(run.start(
        args(pull ? std::vector<std::string>{} : std::vector<std::string>{"--hold-at", c.step}),
        environment()));
    if (pull) {
        ASSERT_TRUE(pullUnderway(run)) << run.output;
        // A bridge client must exist before the signal, so its absence afterwards shows the signal
        // ended it.
        ASSERT_FALSE(bridgeClientsOf(port_).empty()) << "no bridge client copies";
    } else {
        // The run announces the step and the flow state it holds in before the signal.
        ASSERT_TRUE(
            run.waitForOutput("holding at " + std::string(c.step) + " (" + c.heldIn + ")\n"))
            << run.output;
    }
    ::kill(run.pid(), c.sig);
    const int status = run.wait();
    ASSERT_NE(status, -1) << "still running after the signal\n" << run.output;
    ASSERT_TRUE(WIFEXITED(status)) << run.output;
    // The exit code is 128 plus the signal number. For example, SIGTERM is 15 on Linux, so 143.
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << run.output;
    // A limit of 0 ms: the client must be gone by the time the program has exited.
    EXPECT_EQ(waitForNoBridgeClient(port_, 0ms), std::vector<pid_t>{});
    EXPECT_EQ(copyFolderEntries(), std::vector<std::string>{});
    // The copy folder stays, empty, with only the owner able to read, write and enter it.
    EXPECT_EQ(fs::status(copies()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Cases are named by step and signal number, such as pull_15.
INSTANTIATE_TEST_SUITE_P(Steps, SignalAtEachStep,
                         ::testing::Values(SignalCase{"pull", SIGTERM, ""},
                                           SignalCase{"pull", SIGINT, ""},
                                           SignalCase{"scan", SIGHUP, "scan paused"},
                                           SignalCase{"results", SIGTERM, "results"},
                                           SignalCase{"export", SIGINT, "export paused"}),
                         [](const auto& info) {
                             return std::string(info.param.step) + "_" +
                                    std::to_string(info.param.sig);
                         });

// Killed outright, the program cannot clean up: its bridge client still dies with it, and
// the next start deletes what the pull had written before anything else happens.
TEST_F(HeadlessSignals, KilledDuringAPullLeavesNoClientAndTheNextStartDeletesThePart) {
    // A slow pull, so the kill arrives while the partial copy is still being written.
    ASSERT_TRUE(startPhone({"--rate", "8192"}));
    {
        // The run is killed and reaped inside this block, so its destructor has nothing left to
        // do.
        HeadlessRun run;
        ASSERT_TRUE(run.start(args({}), environment()));
        ASSERT_TRUE(pullUnderway(run)) << run.output;
        ::kill(run.pid(), SIGKILL);
        ASSERT_NE(run.wait(), -1);
    }
    // The client must still die with the killed program, within 10 s.
    EXPECT_EQ(waitForNoBridgeClient(port_), std::vector<pid_t>{});
    // The kill leaves the partial copy behind, which the next start must delete.
    ASSERT_TRUE(fs::exists(partial()));

    // A long pause: the leftover must be gone while the new run still waits in it.
    HeadlessRun next;
    // A delay of 600000 ms (ten minutes) holds the new run in its pause, so the partial copy can
    // only have been removed at startup and not by a pull.
    ASSERT_TRUE(next.start({dir_ + "/out", "--copy-folder", copies(), "--delay-ms", "600000"},
                           environment()));
    ASSERT_TRUE(next.waitForOutput("acquiring")) << next.output;
    // Polls for up to 10 s for the leftover to go.
    for (const auto until = Clock::now() + 10s; fs::exists(partial()) && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(partial()));
    ::kill(next.pid(), SIGTERM);
    const int status = next.wait();
    // Ended by SIGTERM while paused, the run still takes the orderly way out.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << next.output;
}

// ---- copies that cannot be read -----------------------------------------------------------

struct CopyCase {
    const char* name;
    // Makes the contacts database the phone serves from the sample's bytes.
    std::function<std::string(const std::string& sample)> bytes; // from the sample's bytes
    // The exit status the run must end with.
    int exitCode;
    const char* says; // on the error output
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

class HeadlessCopies : public HeadlessSignals, public ::testing::WithParamInterface<CopyCase> {};

// The phone hands over a database that cannot be read: the run says why and fails, instead of
// exporting an empty phone; a truncated one exports what its readable part holds and says so.
TEST_P(HeadlessCopies, ExitWithTheReason) {
    const CopyCase& c = GetParam();
    const std::string served = dir_ + "/served.db";
    {
        // The stream closes at the end of the block, so every byte is on disk before the phone
        // reads the file.
        std::ofstream out(served, std::ios::binary);
        out << c.bytes(readFile(sample_->contactsPath));
    }
    // The phone serves the made file as its contacts database.
    ASSERT_TRUE(startPhone({"--contacts", served}));
    HeadlessRun run;
    ASSERT_TRUE(run.start(args({}), environment()));
    const int status = run.wait(60s);
    ASSERT_TRUE(WIFEXITED(status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // An unreadable copy must never be reported as a phone with nothing recovered.
    EXPECT_EQ(run.output.find("0 files have been recovered"), std::string::npos) << run.output;
    // Whatever the reason, nothing is left in the copy folder.
    EXPECT_EQ(copyFolderEntries(), std::vector<std::string>{});
}

// An empty file, the sample's bytes reversed so the header no longer starts the file, only the
// first 4096 bytes, and the first half. The first three end with 3. The half file ends with 4
// after exporting what its readable part holds.
INSTANTIATE_TEST_SUITE_P(
    Copies, HeadlessCopies,
    ::testing::Values(
        CopyCase{"ZeroBytes", [](const std::string&) { return std::string(); }, 3,
                 "could not be read: The copy is empty"},
        CopyCase{"NotSqlite",
                 [](const std::string& db) { return std::string(db.rbegin(), db.rend()); }, 3,
                 "could not be read: The copy is not an SQLite database."},
        CopyCase{"FirstPageOnly", [](const std::string& db) { return db.substr(0, 4096); }, 3,
                 "could not be read: The copy is truncated"},
        CopyCase{"CutAtHalf", [](const std::string& db) { return db.substr(0, db.size() / 2); }, 4,
                 "The copy is truncated: it ends before its last page. The copied database "
                 "is truncated"}),
    [](const auto& info) { return std::string(info.param.name); });
